// Context tracking: the tracking word RCU reads and the nesting counts through idle, interrupts
// taken from idle or from kernel code, and nested NMIs.
#include <gtest/gtest.h>

#include <zantor/entry_common.h>
#include <zantor/smp.h>

#include "shim/core_shim.h"

// RCU's storage of the word (kernel/rcu in the kernel); every CPU starts watching.
unsigned long ct_state_word[NR_CPUS] = { 4, 4, 4, 4, 4, 4, 4, 4 };

// RCU's hook before a CPU stops being watched: counted here, it must run while still watched.
static int deferred_qs_reports, deferred_qs_unwatched;
void rcu_report_deferred_qs(void)
{
	deferred_qs_reports++;
	if (!(ct_state_word[1] & CT_WATCHING))
		deferred_qs_unwatched++;
}

namespace {

struct step {
	void (*op)(void);
	const char *what;
	unsigned long word;  // tracking word after the step
	long process_nest, nmi_nest;
};

TEST(ContextTracking, IdleInterruptsAndNmis)
{
	shim_set_cpu(1);
	const step steps[] = {
		{ ct_idle_enter, "idle enter", 9, 0, 0 },            // idle, not watching
		{ ct_interrupt_enter, "irq from idle", 13, 0, 1 },   // watching again
		{ ct_nmi_enter, "nested NMI", 13, 0, 3 },
		{ ct_nmi_exit, "NMI exit", 13, 0, 1 },
		{ ct_interrupt_exit, "irq exit", 17, 0, 0 },         // not watching, still idle
		{ ct_idle_exit, "idle exit", 20, 1, CT_NMI_NEST_KERNEL },
		{ ct_interrupt_enter, "irq from kernel", 20, 1, CT_NMI_NEST_KERNEL + 2 },
		{ ct_interrupt_exit, "irq exit", 20, 1, CT_NMI_NEST_KERNEL },
	};
	for (const step &s : steps) {
		s.op();
		EXPECT_EQ(ct_state_word[1], s.word) << s.what;
		EXPECT_EQ((ct_state_word[1] & CT_WATCHING) != 0,
			  s.nmi_nest != 0 || s.process_nest != 0) << s.what;
		struct ct_nesting n = ct_nesting_get();
		EXPECT_EQ(n.process_nest, s.process_nest) << s.what;
		EXPECT_EQ(n.nmi_nest, s.nmi_nest) << s.what;
	}
	// Only the outermost idle entry reports the task's deferred quiescent state, while watched.
	EXPECT_EQ(deferred_qs_reports, 1);
	EXPECT_EQ(deferred_qs_unwatched, 0);
	// Other CPUs' words never moved.
	EXPECT_EQ(ct_state_word[0], 4u);
	EXPECT_EQ(ct_state_word[2], 4u);
}

} // namespace
