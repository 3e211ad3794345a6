// Start-up test cases of warnings and fatal bugs: an initcall that leaves preemption and
// interrupts off, a warning that execution survives, a once-only site hit twice, and a fatal
// bug. Each prints report lines that the boot test expects, so "all" runs none of them.
#include <zantor/bug.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/start.h>

#include "boottest.h"

static int boottest_unbalanced_initcall(void)
{
	preempt_disable();
	local_irq_disable();
	return 0;
}

static void boottest_initcall_imbalance(const char *name)
{
	int count = preempt_count();

	local_irq_enable();
	if (initcall_run_one(boottest_unbalanced_initcall) != 0)
		boottest_fail(name, "the initcall's result was lost");
	else if (preempt_count() != count)
		boottest_fail(name, "preemption count %d, expected %d", preempt_count(), count);
	else if (irqs_disabled())
		boottest_fail(name, "interrupts still disabled");
	else
		boottest_pass(name);
}
BOOTTEST_CASE(initcall_imbalance, "initcall-imbalance", boottest_initcall_imbalance, 1);

static void boottest_warn(const char *name)
{
	volatile int broken = 1;
	unsigned int before = warn_count_get();

	if (!WARN_ON(broken))
		boottest_fail(name, "WARN_ON did not pass its condition on");
	else if (warn_count_get() != before + 1)
		boottest_fail(name, "warning count %u, expected %u", warn_count_get(), before + 1);
	else if (!test_taint(TAINT_WARN))
		boottest_fail(name, "no W taint after the warning");
	else
		boottest_pass(name);
}
BOOTTEST_CASE(warn, "warn", boottest_warn, 1);

// Not inlined: both calls must reach the one site.
static __noinline bool boottest_warn_once_site(int broken)
{
	return WARN_ON_ONCE(broken);
}

static void boottest_warn_once(const char *name)
{
	unsigned int before = warn_count_get();
	bool first = boottest_warn_once_site(1);
	bool second = boottest_warn_once_site(1);

	if (!first || !second)
		boottest_fail(name, "WARN_ON_ONCE did not pass its condition on");
	else if (warn_count_get() != before + 1)
		boottest_fail(name, "%u reports, expected 1", warn_count_get() - before);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(warn_once, "warn-once", boottest_warn_once, 1);

static void boottest_bug(const char *name)
{
	volatile int broken = 1;

	BUG_ON(broken);
	boottest_fail(name, "execution went on after BUG_ON");
}
BOOTTEST_CASE(bug, "bug", boottest_bug, 1);
