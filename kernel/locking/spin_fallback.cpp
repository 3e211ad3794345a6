// Under a hypervisor a queued waiter's virtual CPU may be descheduled while the lock is passed
// to it, stalling everyone behind: the queued slow paths then wait by test-and-set instead.
#include <asm/cpufeature.h>
#include <zantor/init.h>
#include <zantor/qspinlock.h>

static int __init hypervisor_spin_fallback_setup(void)
{
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		static_branch_enable(&hypervisor_spin_fallback_key);
	return 0;
}
early_initcall(hypervisor_spin_fallback_setup);
