// Flow handlers on a counting fake chip: the edge replay loop, one-shot masking until the
// thread finishes, EOI rules, lazy disable and replay, handler removal, software resend and
// managed start-up.
#include <gtest/gtest.h>

#include <zantor/bitops.h>
#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/sched.h>

#include "core_shim.h"
#include "internals.h"
#include "irq_fakes.h"
#include "shim.h"

namespace {

struct Flow : ::testing::Test {
	unsigned int irq = 0;
	void SetUp() override { fake_irq_reset(); }
	void TearDown() override
	{
		if (irq)
			fake_irq_drop(irq);
		shim_reset_cpus();
	}
	irq_descriptor *desc() { return irq_descriptor_lookup(irq); }
};

unsigned int handler_runs;
unsigned int nested_edges;  // edges to raise from inside the handler
irqreturn_t result = IRQ_HANDLED;

irqreturn_t counting_handler(int irq, void *dev_id)
{
	(void)dev_id;
	handler_runs++;
	if (nested_edges) {
		nested_edges--;
		// Another CPU takes the next edge while this one runs the handlers.
		handle_edge_irq(irq_descriptor_lookup(irq));
	}
	return result;
}

void reset_handler()
{
	handler_runs = 0;
	nested_edges = 0;
	result = IRQ_HANDLED;
}

TEST_F(Flow, EdgeArrivingWhileHandlersRunIsReplayedByTheRunningCpu)
{
	reset_handler();
	irq = fake_irq_line(&fake_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, counting_handler, IRQF_TRIGGER_RISING, "edge", &handler_runs), 0);
	fake_calls = fake_chip_calls{};
	nested_edges = 1;
	handle_edge_irq(desc());
	EXPECT_EQ(handler_runs, 2u);
	EXPECT_EQ(fake_calls.ack, 2u);     // the first edge, and the second one's mask-and-ack
	EXPECT_EQ(fake_calls.mask, 1u);    // masked by the CPU that found the line busy
	EXPECT_EQ(fake_calls.unmask, 1u);  // unmasked by the running CPU before the replay
	EXPECT_FALSE(irqd_irq_masked(&desc()->irq_data));
	EXPECT_EQ(desc()->istate & IRQS_PENDING, 0u);
	EXPECT_EQ(irq_count_total(irq), 1u);
}

TEST_F(Flow, OneshotLevelLineStaysMaskedUntilItsThreadFinishes)
{
	reset_handler();
	result = IRQ_WAKE_THREAD;
	irq = fake_irq_line(&fake_chip, handle_level_irq);
	ASSERT_EQ(request_irq(irq, counting_handler, IRQF_ONESHOT | IRQF_TRIGGER_HIGH, "oneshot", &handler_runs),
		  0);
	irq_descriptor *d = desc();
	EXPECT_TRUE(d->istate & IRQS_ONESHOT);
	// Handler threads come with kernel threads; the test stands in for the thread.
	irq_handler_action *action = d->action;
	static task_struct fake_thread;
	action->thread = &fake_thread;
	action->thread_fn = [](int, void *) -> irqreturn_t { return IRQ_HANDLED; };

	fake_calls = fake_chip_calls{};
	handle_level_irq(d);
	EXPECT_EQ(handler_runs, 1u);
	EXPECT_TRUE(irqd_irq_masked(&d->irq_data));
	EXPECT_EQ(fake_calls.unmask, 0u);
	EXPECT_EQ(d->threads_oneshot, action->thread_mask);
	EXPECT_EQ(atomic_read(&d->threads_active), 1);

	irq_thread_run_once(d, action);
	EXPECT_FALSE(irqd_irq_masked(&d->irq_data));
	EXPECT_EQ(fake_calls.unmask, 1u);
	EXPECT_EQ(d->threads_oneshot, 0ul);
	EXPECT_EQ(atomic_read(&d->threads_active), 0);
	EXPECT_EQ(atomic_read(&d->threads_handled), 1);
	action->thread = nullptr;
}

unsigned int thread_runs;
irqreturn_t thread_result = IRQ_HANDLED;

irqreturn_t counting_thread(int, void *)
{
	thread_runs++;
	return thread_result;
}

// A threaded request on a level line: the flow handler kicks the thread once and leaves the
// line masked; synchronize_irq waits for the run, which unmasks it and wakes the waiters.
TEST_F(Flow, ThreadedOneshotRunsOnceAndSynchronizeWaitsForIt)
{
	reset_handler();
	thread_runs = 0;
	thread_result = IRQ_HANDLED;
	irq = fake_irq_line(&fake_chip, handle_level_irq);
	ASSERT_EQ(request_threaded_irq(irq, nullptr, counting_thread, IRQF_ONESHOT | IRQF_TRIGGER_HIGH, "thr",
				       &thread_runs),
		  0);
	irq_descriptor *d = desc();
	fake_calls = fake_chip_calls{};
	handle_level_irq(d);
	handle_level_irq(d);  // masked and still marked to run: no second kick
	EXPECT_EQ(fake_threads.kicks, 1u);
	EXPECT_TRUE(irqd_irq_masked(&d->irq_data));
	EXPECT_EQ(thread_runs, 0u);

	synchronize_irq(irq);
	EXPECT_EQ(thread_runs, 1u);
	EXPECT_EQ(fake_threads.waits, 1u);
	EXPECT_EQ(fake_threads.wakes, 1u);
	EXPECT_FALSE(irqd_irq_masked(&d->irq_data));
	EXPECT_EQ(atomic_read(&d->threads_handled), 1);
	// Nothing pending: no sleep at all.
	synchronize_irq(irq);
	EXPECT_EQ(fake_threads.waits, 1u);
}

// Under "threadirqs" a handler with both parts: the forced primary runs in the first thread,
// and its wake-thread result wakes the secondary thread, which runs the threaded part. A run
// still pending when the handler is freed ends before its thread is stopped.
TEST_F(Flow, ForcedPrimaryWakesTheSecondaryThread)
{
	reset_handler();
	result = IRQ_WAKE_THREAD;
	thread_runs = 0;
	thread_result = IRQ_HANDLED;
	irq = fake_irq_line(&fake_chip, handle_level_irq);
	force_irqthreads = true;
	int ret = request_threaded_irq(irq, counting_handler, counting_thread, IRQF_TRIGGER_HIGH, "both", &handler_runs);
	force_irqthreads = false;
	ASSERT_EQ(ret, 0);
	irq_handler_action *primary = desc()->action;
	ASSERT_NE(primary->secondary, nullptr);
	handle_level_irq(desc());
	EXPECT_EQ(handler_runs, 0u);
	force_irqthreads = true;
	irq_thread_run_once(desc(), primary);
	force_irqthreads = false;
	EXPECT_EQ(handler_runs, 1u);
	EXPECT_TRUE(test_bit(IRQTF_RUNTHREAD, &primary->secondary->thread_flags));
	EXPECT_EQ(atomic_read(&desc()->threads_active), 1);
	EXPECT_STREQ((const char *)free_irq(irq, &handler_runs), "both");
	EXPECT_EQ(thread_runs, 1u);
	EXPECT_EQ(fake_threads.stopped, 2u);
}

TEST_F(Flow, FastEoiOnADisabledLine)
{
	struct Row {
		const irq_chip *chip;
		unsigned int eois;
	} rows[] = { { &fake_chip, 1 }, { &fake_chip_eoi_if_handled, 0 } };
	for (const Row &row : rows) {
		reset_handler();
		fake_calls = fake_chip_calls{};
		irq = fake_irq_line(row.chip, handle_fasteoi_irq);
		ASSERT_EQ(request_irq(irq, counting_handler, 0, "eoi", &handler_runs), 0);
		ASSERT_EQ(disable_irq_nosync(irq), 0);
		fake_calls.eoi = 0;
		handle_fasteoi_irq(desc());
		EXPECT_EQ(handler_runs, 0u);
		EXPECT_EQ(fake_calls.eoi, row.eois) << row.chip->flags;
		EXPECT_TRUE(irqd_irq_masked(&desc()->irq_data));  // lazily masked now
		EXPECT_TRUE(desc()->istate & IRQS_PENDING);
		fake_irq_drop(irq);
	}
	irq = 0;
}

TEST_F(Flow, EnableReplaysAnEdgeLostWhileDisabled)
{
	reset_handler();
	irq = fake_irq_line(&fake_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, counting_handler, IRQF_TRIGGER_RISING, "lazy", &handler_runs), 0);
	ASSERT_EQ(disable_irq_nosync(irq), 0);
	handle_edge_irq(desc());
	EXPECT_EQ(handler_runs, 0u);
	// The chip cannot re-raise it: the software resend runs the flow handler.
	fake_calls.retrigger = 0;
	enable_irq(irq);
	EXPECT_EQ(fake_calls.retrigger, 1u);
	EXPECT_TRUE(desc()->istate & IRQS_REPLAY);
	irq_resend_run();
	EXPECT_EQ(handler_runs, 1u);
	EXPECT_FALSE(desc()->istate & IRQS_REPLAY);
}

TEST_F(Flow, CheckResendRefusesLevelLinesAndSecondResends)
{
	irq = fake_irq_line(&fake_chip, handle_fasteoi_irq);
	irq_descriptor *d = desc();
	fake_calls.retrigger_result = 1;  // the chip re-raises it
	raw_spin_lock(&d->lock);
	d->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(d, false), 0);
	EXPECT_TRUE(d->istate & IRQS_REPLAY);
	d->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(d, false), -EBUSY);
	d->istate &= ~IRQS_REPLAY;
	d->status |= IRQ_LEVEL;
	EXPECT_EQ(check_irq_resend(d, true), -EINVAL);
	EXPECT_FALSE(d->istate & IRQS_PENDING);
	EXPECT_EQ(fake_calls.retrigger, 1u);
	raw_spin_unlock(&d->lock);
}

TEST_F(Flow, InstallingTheBadHandlerDisablesTheLine)
{
	reset_handler();
	irq = fake_irq_line(&fake_chip, handle_level_irq);
	ASSERT_EQ(request_irq(irq, counting_handler, 0, "bad", &handler_runs), 0);
	EXPECT_EQ(desc()->depth, 0u);
	__irq_set_handler(irq, handle_bad_irq, false, nullptr);
	EXPECT_EQ(desc()->depth, 1u);
	EXPECT_TRUE(irqd_irq_disabled(&desc()->irq_data));
	EXPECT_TRUE(irqd_irq_masked(&desc()->irq_data));
	EXPECT_EQ(desc()->handle_irq, handle_bad_irq);
}

TEST_F(Flow, ManagedLineWithNoOnlineCpuIsNotStarted)
{
	reset_handler();
	irq_affinity_desc aff = { { { 0x2 } }, true };  // CPU 1, offline
	int n = __irq_alloc_descs(-1, 0, 1, 0, nullptr, &aff);
	ASSERT_GE(n, 0);
	irq = (unsigned int)n;
	irq_set_chip_and_handler(irq, &fake_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, counting_handler, 0, "managed", &handler_runs), 0);
	irq_descriptor *d = desc();
	EXPECT_EQ(fake_calls.startup, 0u);
	EXPECT_EQ(d->depth, 1u);
	EXPECT_TRUE(irqd_test(&d->irq_data, IRQD_MANAGED_SHUTDOWN));
	EXPECT_FALSE(irqd_is_started(&d->irq_data));

	shim_set_cpu_masks(0x3, 0x3, 0x3, 2);
	raw_spin_lock(&d->lock);
	irq_startup_managed(d);
	raw_spin_unlock(&d->lock);
	EXPECT_EQ(fake_calls.startup, 1u);
	EXPECT_EQ(d->depth, 0u);
	EXPECT_TRUE(irqd_is_started(&d->irq_data));
}

TEST_F(Flow, TriggerTypeIsProgrammedOrItsFailureReported)
{
	irq = fake_irq_line(&fake_chip, handle_edge_irq);
	ASSERT_EQ(irq_set_irq_type(irq, IRQ_TYPE_LEVEL_LOW), 0);
	EXPECT_EQ(fake_calls.last_type, IRQ_TYPE_LEVEL_LOW);
	EXPECT_TRUE(desc()->status & IRQ_LEVEL);
	EXPECT_TRUE(irqd_is_level_type(&desc()->irq_data));
	EXPECT_EQ(irqd_get_trigger_type(&desc()->irq_data), IRQ_TYPE_LEVEL_LOW);

	shim_printk_clear();
	fake_calls.set_type_result = -EINVAL;
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_EDGE_RISING), -EINVAL);
	EXPECT_EQ(irqd_get_trigger_type(&desc()->irq_data), IRQ_TYPE_LEVEL_LOW);
	EXPECT_EQ(log_count("genirq: Setting trigger mode 1 for irq " + std::to_string(irq) + " failed"), 1u);
}

TEST_F(Flow, WakeThreadWithoutThreadFunctionWarnsOnce)
{
	reset_handler();
	result = IRQ_WAKE_THREAD;
	irq = fake_irq_line(&fake_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, counting_handler, 0, "nothread", &handler_runs), 0);
	shim_printk_clear();
	handle_edge_irq(desc());
	handle_edge_irq(desc());
	EXPECT_EQ(log_count("IRQ " + std::to_string(irq) +
			    " device nothread returned IRQ_WAKE_THREAD but no thread function available."),
		  1u);
}

TEST_F(Flow, LongHandlerIsReportedOnceTheDurationCheckIsOn)
{
	shim_printk_clear();
	EXPECT_EQ(irqhandler_duration_parse("0"), 1);
	EXPECT_EQ(log_count("Invalid irqhandler.duration_warn_us setting, must be > 0"), 1u);
	EXPECT_EQ(irqhandler_duration_parse("soon"), 1);
	EXPECT_EQ(log_count("Unable to parse irqhandler.duration_warn_us setting: ret=-22"), 1u);

	irq = fake_irq_line(&fake_chip, handle_simple_irq);
	ASSERT_EQ(request_irq(irq, [](int, void *) -> irqreturn_t { fake_clock_ns += 250000; return IRQ_HANDLED; }, 0,
			      "slow", &handler_runs),
		  0);
	ASSERT_EQ(generic_handle_irq(irq), 0);
	EXPECT_EQ(log_count("long duration"), 0u);  // the check is still off
	EXPECT_EQ(irqhandler_duration_parse("100"), 1);
	ASSERT_EQ(generic_handle_irq(irq), 0);
	EXPECT_EQ(log_count("[CPU0] long duration of IRQ[" + std::to_string(irq) + ":"), 1u);
	EXPECT_EQ(log_count(", took: 250 us"), 1u);
}

}  // namespace
