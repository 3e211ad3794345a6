// The unhandled-interrupt detector: a stuck line is disabled at the end of its window, an
// almost-stuck one only resets, far-apart unclaimed interrupts never add up, bogus results
// are reported within a budget, and a thread that claims its interrupts keeps a line healthy.
#include <gtest/gtest.h>

#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/jiffies.h>
#include <zantor/sched.h>

#include "internals.h"
#include "irq_fakes.h"
#include "shim.h"

namespace {

unsigned int unclaimed_left;  // interrupts to leave unclaimed before claiming
irqreturn_t fixed_result;
bool use_fixed;

irqreturn_t detector_handler(int, void *)
{
	if (use_fixed)
		return fixed_result;
	if (unclaimed_left) {
		unclaimed_left--;
		return IRQ_NONE;
	}
	return IRQ_HANDLED;
}

int dev;

struct Spurious : ::testing::Test {
	unsigned int irq = 0;
	void SetUp() override
	{
		fake_irq_reset();
		use_fixed = false;
		unclaimed_left = 0;
		irq = fake_irq_line(&fake_chip, handle_fasteoi_irq);
		ASSERT_EQ(request_irq(irq, detector_handler, 0, "detect", &dev), 0);
		shim_printk_clear();
	}
	void TearDown() override { fake_irq_drop(irq); }
	irq_descriptor *desc() { return irq_descriptor_lookup(irq); }
	void fire(unsigned int times)
	{
		for (unsigned int i = 0; i < times; i++)
			ASSERT_EQ(generic_handle_irq(irq), 0);
	}
};

TEST_F(Spurious, WindowEndDecidesOnTheUnclaimedCount)
{
	struct Row {
		unsigned int unclaimed;
		bool disabled;
	} rows[] = { { 99901, true }, { 99900, false } };
	for (const Row &row : rows) {
		irq_descriptor *d = desc();
		if (d->depth) {
			d->istate &= ~IRQS_SPURIOUS_DISABLED;
			enable_irq(irq);
		}
		shim_printk_clear();
		unclaimed_left = row.unclaimed;
		fire(100000);
		std::string n = std::to_string(irq);
		EXPECT_EQ(bool(d->istate & IRQS_SPURIOUS_DISABLED), row.disabled) << row.unclaimed;
		EXPECT_EQ(irqd_irq_disabled(&d->irq_data), row.disabled) << row.unclaimed;
		EXPECT_EQ(log_count("irq " + n + ": nobody cared (try booting with the \"irqpoll\" option)"),
			  row.disabled ? 1u : 0u);
		EXPECT_EQ(log_count("handlers:"), row.disabled ? 1u : 0u);
		EXPECT_EQ(log_count("Disabling IRQ #" + n), row.disabled ? 1u : 0u);
		EXPECT_EQ(d->depth, row.disabled ? 1u : 0u);
		EXPECT_EQ(d->unhandled, 0u);
		EXPECT_EQ(d->count, 0u);
	}
}

TEST_F(Spurious, UnclaimedInterruptsFarApartNeverAccumulate)
{
	use_fixed = true;
	fixed_result = IRQ_NONE;
	for (int i = 0; i < 5; i++) {
		jiffies = jiffies + 101;
		fire(1);
		EXPECT_EQ(desc()->unhandled, 1u);
	}
	fire(3);  // close together: they add up
	EXPECT_EQ(desc()->unhandled, 4u);
}

TEST_F(Spurious, BogusResultsAreReportedWithinABudget)
{
	use_fixed = true;
	fixed_result = 4;
	fire(1);
	EXPECT_EQ(log_count("irq event " + std::to_string(irq) + ": bogus return value 4"), 1u);
	EXPECT_EQ(desc()->unhandled, 0u);
	EXPECT_EQ(desc()->count, 0u);
	fire(150);
	EXPECT_EQ(log_count("bogus return value"), 100u);
	EXPECT_EQ(log_count("nobody cared"), 0u);
}

TEST_F(Spurious, ThreadThatClaimsEveryInterruptKeepsTheLineHealthy)
{
	struct Row {
		irqreturn_t thread_result;
		bool unclaimed;
	} rows[] = { { IRQ_HANDLED, false }, { IRQ_NONE, true } };
	for (const Row &row : rows) {
		use_fixed = true;
		fixed_result = IRQ_WAKE_THREAD;
		irq_descriptor *d = desc();
		irq_handler_action *action = d->action;
		static task_struct fake_thread;
		static irqreturn_t thread_result;
		thread_result = row.thread_result;
		action->thread = &fake_thread;
		action->thread_fn = [](int, void *) -> irqreturn_t { return thread_result; };
		d->unhandled = 0;
		for (int i = 0; i < 1000; i++) {
			fire(1);
			irq_thread_run_once(d, action);
		}
		EXPECT_EQ(d->unhandled != 0, row.unclaimed) << row.thread_result;
		action->thread = nullptr;
		action->thread_fn = nullptr;
	}
}

TEST_F(Spurious, PollPassClaimsForADisabledSharedLine)
{
	unsigned int shared = fake_irq_line(&fake_chip, handle_fasteoi_irq);
	static unsigned int runs;
	runs = 0;
	ASSERT_EQ(request_irq(shared, [](int, void *) -> irqreturn_t { runs++; return IRQ_HANDLED; }, IRQF_SHARED,
			      "shared", &runs),
		  0);
	irq_descriptor *d = irq_descriptor_lookup(shared);
	d->istate |= IRQS_SPURIOUS_DISABLED;
	ASSERT_EQ(disable_irq_nosync(shared), 0);
	poll_spurious_irqs();
	EXPECT_EQ(runs, 1u);  // the disabled state is ignored by the poll
	EXPECT_FALSE(d->istate & IRQS_POLL_INPROGRESS);
	// An unshared line is never tried.
	EXPECT_FALSE(try_one_irq(desc(), true));
	fake_irq_drop(shared);
}

TEST_F(Spurious, IrqpollRunsSharedNonTimerLinesOnLineZero)
{
	ASSERT_EQ(irq_alloc_descs(0, 0, 1, 0), 0);
	irq_set_chip_and_handler(0, &fake_chip, handle_fasteoi_irq);
	static int dev0;
	ASSERT_EQ(request_irq(0, [](int, void *) -> irqreturn_t { return IRQ_HANDLED; }, 0, "line0", &dev0), 0);
	static unsigned int shared_runs, timer_runs;
	shared_runs = timer_runs = 0;
	unsigned int shared = fake_irq_line(&fake_chip, handle_fasteoi_irq);
	unsigned int timer = fake_irq_line(&fake_chip, handle_fasteoi_irq);
	ASSERT_EQ(request_irq(shared, [](int, void *) -> irqreturn_t { shared_runs++; return IRQ_NONE; }, IRQF_SHARED,
			      "shared", &shared_runs),
		  0);
	ASSERT_EQ(request_irq(timer, [](int, void *) -> irqreturn_t { timer_runs++; return IRQ_NONE; },
			      IRQF_SHARED | IRQF_TIMER, "timer", &timer_runs),
		  0);
	irqfixup = 2;
	ASSERT_EQ(generic_handle_irq(0), 0);
	irqfixup = 0;
	EXPECT_EQ(shared_runs, 1u);
	EXPECT_EQ(timer_runs, 0u);
	// Without the option nothing else runs.
	ASSERT_EQ(generic_handle_irq(0), 0);
	EXPECT_EQ(shared_runs, 1u);
	fake_irq_drop(timer);
	fake_irq_drop(shared);
	fake_irq_drop(0);
}

}  // namespace
