// Cross-CPU calls: the drain order of a CPU's queue, the call forms on the current and on an
// offline CPU, and the interrupts a many-CPU call raises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpuhp_fakes.h"
#include "shim/core_shim.h"
#include "shim/shim.h"

#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/irq_work.h>
#include <zantor/irqflags.h>
#include <zantor/smp.h>

namespace {

std::vector<std::string> ran;

struct named_call {
	struct csd_record csd;
	const char *name;
	u32 flags_seen;
};

void record_call(void *info)
{
	auto *call = (named_call *)info;
	call->flags_seen = __atomic_load_n(&call->csd.flags, __ATOMIC_RELAXED);
	ran.push_back(call->name);
}

struct named_work {
	struct irq_work work;
	const char *name;
};

void record_work(struct irq_work *work)
{
	ran.push_back(((named_work *)work)->name);
}

class Smp : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		shim_set_cpu_masks(0x3, 0x3, 0x1, 2);
		cpuhp_fake_reset();
		ran.clear();
		ASSERT_EQ(cfd_prepare_cpu(0), 0);
	}
	void TearDown() override
	{
		(void)cfd_dead_cpu(0);
		shim_reset_cpus();
	}
};

void call_init(named_call *call, const char *name, u32 kind)
{
	call->csd = { nullptr, CSD_LOCKED | kind, record_call, call };
	call->name = name;
	call->flags_seen = 0xdead;
}

TEST_F(Smp, DrainRunsSyncFirstThenOthersInOrderAndWakeupsLast)
{
	named_call a, s1, b, s2;
	named_work w{ IRQ_WORK_INIT(record_work), "irqwork" };
	struct csd_record wake1 = { nullptr, CSD_KIND_WAKEUP, nullptr, nullptr };
	struct csd_record wake2 = { nullptr, CSD_KIND_WAKEUP, nullptr, nullptr };
	call_init(&a, "a", CSD_KIND_ASYNC);
	call_init(&s1, "s1", CSD_KIND_SYNC);
	call_init(&b, "b", CSD_KIND_ASYNC);
	call_init(&s2, "s2", CSD_KIND_SYNC);
	w.work.flags = IRQ_WORK_CLAIMED | IRQ_WORK_NODE_TYPE;

	csd_enqueue_and_kick(0, &a.csd);
	csd_enqueue_and_kick(0, &wake1);
	csd_enqueue_and_kick(0, &s1.csd);
	csd_enqueue_and_kick(0, (struct csd_record *)&w.work);
	csd_enqueue_and_kick(0, &b.csd);
	csd_enqueue_and_kick(0, &wake2);
	csd_enqueue_and_kick(0, &s2.csd);
	// Only the push onto the empty queue raised the interrupt.
	EXPECT_EQ(fake_single_ipis, (std::vector<unsigned int>{ 0 }));

	unsigned long flags;
	local_irq_save(flags);
	call_function_ipi_handler();
	local_irq_restore(flags);

	EXPECT_EQ(ran, (std::vector<std::string>{ "s1", "s2", "a", "irqwork", "b" }));
	EXPECT_EQ(fake_wakeups, (std::vector<struct csd_record *>{ &wake1, &wake2 }));
	// Waiters are released after their function, async records before it.
	EXPECT_EQ(s1.flags_seen, CSD_LOCKED | CSD_KIND_SYNC);
	EXPECT_EQ(a.flags_seen, 0u);
	EXPECT_EQ(s1.csd.flags, 0u);
	EXPECT_EQ(a.csd.flags, 0u);
	EXPECT_FALSE(irq_work_is_busy(&w.work));
}

bool irqs_were_off;
void note_irqs(void *info)
{
	irqs_were_off = irqs_disabled();
	(*(int *)info)++;
}

TEST_F(Smp, SingleCallsRunHereWithInterruptsOffAndRefuseOfflineCpus)
{
	int count = 0;

	for (bool wait : { true, false }) {
		irqs_were_off = false;
		EXPECT_EQ(smp_call_function_single(0, note_irqs, &count, wait), 0);
		EXPECT_TRUE(irqs_were_off);
		EXPECT_EQ(smp_call_function_single(1, note_irqs, &count, wait), -ENXIO);
		EXPECT_EQ(smp_call_function_single(9, note_irqs, &count, wait), -ENXIO);
	}
	EXPECT_EQ(count, 2);
	EXPECT_TRUE(fake_single_ipis.empty());

	struct csd_record async = { nullptr, 0, note_irqs, &count };
	EXPECT_EQ(smp_call_function_single_async(0, &async), 0);
	EXPECT_EQ(count, 3);
	EXPECT_EQ(async.flags, 0u);
	async.flags = CSD_LOCKED;
	EXPECT_EQ(smp_call_function_single_async(0, &async), -EBUSY);
	EXPECT_EQ(count, 3);
}

int add_one(void *count)
{
	return ++*(int *)count;
}

TEST_F(Smp, CallOnCpuRunsOnOnlineCpusOnly)
{
	int count = 0;

	EXPECT_EQ(smp_call_on_cpu(0, add_one, &count, false), 1);
	EXPECT_EQ(smp_call_on_cpu(1, add_one, &count, true), -ENXIO);
	EXPECT_EQ(smp_call_on_cpu(NR_CPUS, add_one, &count, false), -ENXIO);
	EXPECT_EQ(count, 1);
}

bool never(int, void *)
{
	return false;
}

TEST_F(Smp, ManyCpuCallsRaiseOneInterruptPerTargetKind)
{
	int count = 0;

	shim_set_cpu_masks(0xf, 0xf, 0xf, 4);
	// Targets' queues are never drained here: the calls do not wait.
	smp_call_function_many(cpu_online_mask, note_irqs, &count, false);
	EXPECT_EQ(fake_mask_ipis, (std::vector<unsigned long>{ 0xe }));
	EXPECT_EQ(count, 0);

	// A mask of only this CPU without CALL_LOCAL_TOO does nothing; the condition false for
	// every CPU raises nothing either.
	fake_mask_ipis.clear();
	smp_call_function_many(cpumask_of(0), note_irqs, &count, true);
	on_each_cpu_cond_mask(never, note_irqs, &count, true, cpu_online_mask);
	EXPECT_TRUE(fake_mask_ipis.empty());
	EXPECT_EQ(count, 0);
}

} // namespace
