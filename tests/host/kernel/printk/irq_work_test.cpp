// irq_work items: claiming, running once per claim, re-queueing from the item's own
// function, newest-first draining, and the refusal of other CPUs.
#include <vector>

#include <zantor/irq_work.h>
#include <zantor/irqflags.h>

#include "core_shim.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

namespace {

std::vector<irq_work *> ran;
int requeues_left;

void record_run(irq_work *work)
{
	ran.push_back(work);
}

void requeue_self(irq_work *work)
{
	ran.push_back(work);
	if (requeues_left-- > 0) {
		EXPECT_TRUE(irq_work_queue(work));
	}
}

void run_pending(void)
{
	local_irq_disable();
	irq_work_run();
	local_irq_enable();
}

struct irq_work_items : ::testing::Test {
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		ran.clear();
	}
};

TEST_F(irq_work_items, QueueTwiceRunsOnce)
{
	irq_work w = IRQ_WORK_INIT(record_run);
	EXPECT_TRUE(irq_work_queue(&w));
	EXPECT_FALSE(irq_work_queue(&w));
	EXPECT_TRUE(irq_work_is_pending(&w));
	run_pending();
	EXPECT_EQ(ran, std::vector<irq_work *>{&w});
	EXPECT_FALSE(irq_work_is_busy(&w));
	run_pending();
	EXPECT_EQ(ran.size(), 1u);
}

TEST_F(irq_work_items, RequeueFromItsOwnFunctionKeepsBusy)
{
	irq_work w = IRQ_WORK_INIT(requeue_self);
	requeues_left = 1;
	EXPECT_TRUE(irq_work_queue(&w));
	run_pending();
	EXPECT_EQ(ran.size(), 1u);
	EXPECT_TRUE(irq_work_is_busy(&w));
	EXPECT_TRUE(irq_work_is_pending(&w));
	run_pending();
	EXPECT_EQ(ran.size(), 2u);
	EXPECT_FALSE(irq_work_is_busy(&w));
	irq_work_sync(&w);
}

TEST_F(irq_work_items, ItemsRunNewestFirst)
{
	irq_work a = IRQ_WORK_INIT(record_run), b = IRQ_WORK_INIT(record_run),
		 c = IRQ_WORK_INIT_LAZY(record_run), d = IRQ_WORK_INIT(record_run);
	irq_work_queue(&a);
	irq_work_queue(&b);
	irq_work_queue(&c);
	irq_work_queue(&d);
	EXPECT_TRUE(irq_work_pending_on_cpu());
	run_pending();
	// The raised list first (newest first), then the lazy one.
	EXPECT_EQ(ran, (std::vector<irq_work *>{&d, &b, &a, &c}));
	EXPECT_FALSE(irq_work_pending_on_cpu());
}

TEST_F(irq_work_items, OtherCpusAreRefusedBeforeClaiming)
{
	irq_work w = IRQ_WORK_INIT(record_run);
	EXPECT_FALSE(irq_work_queue_to_cpu(&w, 1));
	EXPECT_FALSE(irq_work_is_busy(&w));
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_TRUE(irq_work_queue_to_cpu(&w, 0));
	run_pending();
	EXPECT_EQ(ran.size(), 1u);
}

} // namespace
