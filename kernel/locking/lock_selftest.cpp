// Start-up self-check of the queued locks in the kernel (test image only): the entry points'
// preemption and interrupt bookkeeping with the real flags, trylock on free and held words, and
// the lock text bounds; a test case for the hypervisor fall-back switch, which is set by an
// initcall after the self-checks ran.
#include <asm/cpufeature.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/qrwlock.h>
#include <zantor/qspinlock.h>
#include <zantor/selftest.h>
#include <zantor/spinlock_api.h>

#include "../boottest/boottest.h"

namespace {

void report(bool ok, const char *name, const char *why)
{
	if (ok)
		_printk("ok - locks: %s\n", name);
	else
		_printk("not ok - locks: %s: %s\n", name, why);
}

queued_spin_lock test_spin = QUEUED_SPIN_LOCK_UNLOCKED;
queued_rw_lock test_rw = QUEUED_RW_LOCK_UNLOCKED;

struct pair_row {
	void (*lock)(unsigned long *flags);
	void (*unlock)(unsigned long flags);
	int held;       // count added while held
	bool irqs_off;  // interrupts off while held
};

#define PAIR(kind, obj, sfx, held, off)                                                  \
	{ [](unsigned long *) { _raw_##kind##_lock##sfx(&obj); },                      \
	  [](unsigned long) { _raw_##kind##_unlock##sfx(&obj); }, held, off }
#define PAIR_SAVE(kind, obj)                                                             \
	{ [](unsigned long *f) { *f = _raw_##kind##_lock_irqsave(&obj); },             \
	  [](unsigned long f) { _raw_##kind##_unlock_irqrestore(&obj, f); }, 1, true }

const pair_row pair_rows[] = {
	PAIR(spin, test_spin, , 1, false), PAIR(spin, test_spin, _bh, 0x201, false),
	PAIR(spin, test_spin, _irq, 1, true), PAIR_SAVE(spin, test_spin),
	PAIR(read, test_rw, , 1, false), PAIR(read, test_rw, _bh, 0x201, false),
	PAIR(read, test_rw, _irq, 1, true), PAIR_SAVE(read, test_rw),
	PAIR(write, test_rw, , 1, false), PAIR(write, test_rw, _bh, 0x201, false),
	PAIR(write, test_rw, _irq, 1, true), PAIR_SAVE(write, test_rw),
};

void entry_count_check(void)
{
	unsigned long saved;
	local_irq_save(saved);
	local_irq_enable();
	int base = preempt_count();
	bool ok = true;
	for (const pair_row &r : pair_rows) {
		for (int i = 0; i < 1000 && ok; i++) {
			unsigned long flags = 0;
			r.lock(&flags);
			ok = preempt_count() == base + r.held && irqs_disabled() == r.irqs_off;
			r.unlock(flags);
			ok = ok && preempt_count() == base && !irqs_disabled();
		}
	}
	ok = ok && test_spin.val == 0 && test_rw.cnts == 0 && test_rw.wait_lock.val == 0;
	local_irq_restore(saved);
	report(ok, "entry point counts", "1,000 pairs of each form leave count and interrupts as they were");

	local_irq_save(saved);
	local_irq_disable();
	unsigned long flags = _raw_spin_lock_irqsave(&test_spin);
	_raw_spin_unlock_irqrestore(&test_spin, flags);
	ok = irqs_disabled() && (flags & X86_EFLAGS_IF) == 0;
	local_irq_restore(saved);
	report(ok, "irqrestore keeps interrupts off", "saved flags without IF");
}

void trylock_check(void)
{
	int base = preempt_count();
	bool ok = _raw_spin_trylock(&test_spin) == 1 && test_spin.val == Q_LOCKED_VAL &&
		  preempt_count() == base + 1;
	ok = ok && _raw_spin_trylock(&test_spin) == 0 && test_spin.val == Q_LOCKED_VAL &&
	     preempt_count() == base + 1;
	_raw_spin_unlock(&test_spin);
	ok = ok && test_spin.val == 0 && preempt_count() == base;
	report(ok, "trylock", "free word taken as 1, held word and count untouched");
}

void lock_text_check(void)
{
	void (*spin_lock)(queued_spin_lock *) = _raw_spin_lock;
	bool ok = in_lock_functions((unsigned long)spin_lock) &&
		  in_lock_functions((unsigned long)&queued_write_lock_slowpath) &&
		  !in_lock_functions((unsigned long)&lock_text_check);
	report(ok, "lock text", "entry points and slow paths inside, other code outside");
}

void lock_selftest(void)
{
	entry_count_check();
	trylock_check();
	lock_text_check();
}

void boottest_locks_fallback(const char *name)
{
	bool hv = boot_cpu_has(X86_FEATURE_HYPERVISOR);
	if (static_key_enabled(&hypervisor_spin_fallback_key.key) == hv)
		boottest_pass(name);
	else
		boottest_fail(name, "fall-back key %s with the hypervisor flag %s",
			      hv ? "off" : "on", hv ? "set" : "clear");
}

}  // namespace

ZANTOR_SELFTEST(lock_selftest);
BOOTTEST_CASE(locks_fallback, "locks-fallback", boottest_locks_fallback, 0);
