// The queued locks' surroundings for host tests that do not bring their own: the spin-wait
// hint yields the thread, and contended locks wait by test-and-set. Such tests run many
// threads under one CPU number, which would share that CPU's queue nodes; the lock tests,
// which give each thread its own CPU, supply the hint themselves and steer the key.
#include <sched.h>

#include <zantor/atomic.h>
#include <zantor/jump_label.h>
#include <zantor/qspinlock.h>

void lock_spin_hint(void)
{
	sched_yield();
}

// Before main, so the count is set directly: the switching call warns until the key code
// counts as initialised, which each test does for itself.
__attribute__((constructor)) static void lock_shim_fallback_on(void)
{
	atomic_set(&hypervisor_spin_fallback_key.key.enabled, 1);
}
