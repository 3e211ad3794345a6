// The oops report: header count, body by frame mode, the summary of the first oops, and a die
// notifier that stops the report so that it returns to its caller, tainted.
#include <gtest/gtest.h>

#include <asm/traps.h>
#include <zantor/notifier.h>
#include <zantor/preempt.h>
#include <zantor/taint.h>

#include "panic_log.h"
#include "shim/shim.h"

namespace {

int oops_events;

int stop_oops(struct notifier_entry *, unsigned long event, void *)
{
	if (event != DIE_OOPS)
		return NOTIFY_DONE;
	oops_events++;
	return NOTIFY_STOP;
}

struct notifier_entry stop_nb = { stop_oops, nullptr, 0 };

struct pt_regs frame(unsigned long ip, unsigned long cs, unsigned long ax)
{
	struct pt_regs r = {};
	r.ax = ax;
	r.ip = ip;
	r.cs = cs;
	r.ds = r.es = 0x7b;
	r.ss = 0x68;
	return r;
}

TEST(TrapsOops, StoppedReportsReturnAndSummariseTheFirst)
{
	ASSERT_EQ(0, register_die_notifier(&stop_nb));
	shim_printk_clear();

	// A user-mode frame: registers without control registers, and no call trace.
	struct pt_regs user = frame(0x1000, 0x73, 0xaaaa);
	die_report("first", &user, 0x10004);
	EXPECT_EQ(1, oops_events);
	EXPECT_TRUE(test_taint(TAINT_DIE));
	EXPECT_EQ(1u, log_count("Oops: first: 0004 [#1] SMP"));
	EXPECT_EQ(0u, log_count("Call Trace:"));
	// The body prints no control registers; the summary at the end does.
	EXPECT_EQ(1u, log_count("CR0: "));
	EXPECT_EQ(1u, log_count("---[ end trace 0000000000000000 ]---"));

	shim_printk_clear();
	struct pt_regs kernel = frame(0x2000, 0x60, 0xbbbb);
	die_report("second", &kernel, 0);
	EXPECT_EQ(2, oops_events);
	EXPECT_EQ(1u, log_count("Oops: second: 0000 [#2] SMP"));
	EXPECT_EQ(1u, log_count("Call Trace:"));
	auto lines = log_lines();
	size_t end = 0;
	for (size_t i = 0; i < lines.size(); i++)
		if (lines[i] == "---[ end trace 0000000000000000 ]---")
			end = i;
	ASSERT_GT(end, 0u);
	// After the end line: the first oops's registers.
	bool first_regs = false, second_regs = false;
	for (size_t i = end; i < lines.size(); i++) {
		first_regs |= lines[i].rfind("EAX: 0000aaaa", 0) == 0;
		second_regs |= lines[i].rfind("EAX: 0000bbbb", 0) == 0;
	}
	EXPECT_TRUE(first_regs);
	EXPECT_FALSE(second_regs);
	unregister_die_notifier(&stop_nb);
}

} // namespace

namespace {

// Unstopped: the task dies with SIGSEGV, or the kernel panics in interrupt context.
TEST(TrapsOops, UnstoppedReportsEndTheTaskOrPanic)
{
	struct {
		int irq_count;
		const char *line;
	} rows[] = {
		{ 0, "Kernel panic - not syncing: stack_rewind_and_die(11)" },
		{ HARDIRQ_OFFSET, "Kernel panic - not syncing: Fatal exception in interrupt" },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.line);
		shim_printk_clear();
		struct pt_regs kernel = frame(0x2000, 0x60, 0);
		preempt_count_add(row.irq_count);
		EXPECT_NE(0, panic_caught([&] { die_report("fatal", &kernel, 0); }));
		preempt_count_sub(row.irq_count);
		EXPECT_EQ(1u, log_count(row.line));
	}
}

} // namespace
