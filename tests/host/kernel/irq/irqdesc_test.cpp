// Interrupt descriptors: allocation in ranges, the state of a new line, lookup and freeing,
// handle_bad_irq, per-CPU partitions and the per-line counters.
#include <gtest/gtest.h>

#include <zantor/errno.h>
#include <zantor/irqdesc.h>

#include "internals.h"
#include "irq_fakes.h"
#include "shim.h"

namespace {

struct IrqDesc : ::testing::Test {
	void SetUp() override { fake_irq_reset(); }
};

TEST_F(IrqDesc, RangeAllocationGivesConsecutiveDisabledLines)
{
	int first = irq_alloc_descs(-1, 0, 3, 0);
	ASSERT_GE(first, 16);  // above the architecture's dynamic base
	for (int i = 0; i < 3; i++) {
		irq_descriptor *desc = irq_descriptor_lookup(first + i);
		ASSERT_NE(desc, nullptr);
		EXPECT_EQ(desc->depth, 1u);
		EXPECT_EQ(desc->irq_data.irq, (unsigned int)(first + i));
		EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
		EXPECT_EQ(desc->handle_irq, handle_bad_irq);
		EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
		EXPECT_TRUE(irqd_irq_masked(&desc->irq_data));
	}
	EXPECT_EQ(irq_descriptor_next(first + 1), (unsigned int)first + 1);
	// An exact number that is taken.
	EXPECT_EQ(irq_alloc_descs(first + 1, 0, 1, 0), -EEXIST);
	irq_free_descs(first, 3);
	EXPECT_EQ(irq_descriptor_lookup(first), nullptr);
	EXPECT_EQ(generic_handle_irq(first), -EINVAL);
}

TEST_F(IrqDesc, FreeingARangeThatEndsBeyondTheTableDoesNothing)
{
	int irq = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(irq, 0);
	irq_free_descs(irq, irq_get_nr_irqs());
	EXPECT_NE(irq_descriptor_lookup(irq), nullptr);
	irq_free_descs(irq, 1);
}

TEST_F(IrqDesc, FailedAllocationLeavesNothingBehind)
{
	int probe = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(probe, 0);
	irq_free_descs(probe, 1);
	shim_fail_alloc_after(3);  // the first descriptor, its counters, then the second fails
	EXPECT_EQ(irq_alloc_descs(-1, 0, 4, 0), -ENOMEM);
	shim_fail_alloc_after(-1);
	EXPECT_EQ(irq_descriptor_lookup(probe), nullptr);
	EXPECT_EQ(irq_descriptor_lookup(probe + 1), nullptr);
}

TEST_F(IrqDesc, AnEmptyAffinityFailsTheRange)
{
	irq_affinity_desc aff[2] = { { { { 1 } }, true }, { { { 0 } }, false } };
	EXPECT_EQ(__irq_alloc_descs(-1, 0, 2, 0, nullptr, aff), -EINVAL);
	aff[1].mask.bits[0] = 2;
	int irq = __irq_alloc_descs(-1, 0, 2, 0, nullptr, aff);
	ASSERT_GE(irq, 0);
	irq_data *d = irq_get_irq_data(irq);
	EXPECT_TRUE(irqd_test(d, IRQD_AFFINITY_SET | IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN));
	EXPECT_EQ(irq_data_get_affinity_mask(d)->bits[0], 1ul);
	EXPECT_FALSE(irqd_affinity_is_managed(irq_get_irq_data(irq + 1)));
	irq_free_descs(irq, 2);
}

TEST_F(IrqDesc, BadInterruptIsCountedAcknowledgedAndDumped)
{
	int irq = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(irq, 0);
	shim_printk_clear();
	EXPECT_EQ(generic_handle_irq(irq), 0);
	EXPECT_EQ(fake_bad_irq_acks, 1u);
	EXPECT_EQ(irq_count_total(irq), 1u);
	EXPECT_EQ(irq_count_on_cpu(irq, 0), 1u);
	EXPECT_EQ(log_count("irq " + std::to_string(irq) + ", desc: "), 1u);
	EXPECT_EQ(log_count("->handle_irq():  "), 1u);
	EXPECT_EQ(log_count("->action(): "), 1u);
	irq_free_descs(irq, 1);
}

TEST_F(IrqDesc, ContextEnforcedLineIsRefusedOutsideHardInterrupt)
{
	int irq = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(irq, 0);
	irqd_set(irq_get_irq_data(irq), IRQD_HANDLE_ENFORCE_IRQCTX);
	EXPECT_EQ(generic_handle_irq(irq), -EPERM);
	EXPECT_EQ(fake_bad_irq_acks, 0u);
	irq_free_descs(irq, 1);
}

TEST_F(IrqDesc, PercpuPartitionIsSetOnce)
{
	int irq = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(irq, 0);
	cpumask first{{0x1}}, second{{0x2}}, out{{0}};
	EXPECT_EQ(irq_get_percpu_devid_partition(irq, &out), -EINVAL);
	ASSERT_EQ(irq_set_percpu_devid_partition(irq, &first), 0);
	EXPECT_EQ(irq_set_percpu_devid_partition(irq, &second), -EINVAL);
	ASSERT_EQ(irq_get_percpu_devid_partition(irq, &out), 0);
	EXPECT_EQ(out.bits[0], 0x1ul);
	irq_descriptor *desc = irq_descriptor_lookup(irq);
	EXPECT_EQ(desc->status & 0x31600u, 0x31600u);
	EXPECT_TRUE(irqd_test(&desc->irq_data, IRQD_PER_CPU));
	// Kind checks of the lock by number.
	unsigned long flags;
	EXPECT_EQ(irq_descriptor_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL), nullptr);
	irq_descriptor *locked = irq_descriptor_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	ASSERT_EQ(locked, desc);
	irq_descriptor_unlock(locked, flags, false);
	irq_free_descs(irq, 1);
}

TEST_F(IrqDesc, StatTotalSumsPerCpuCountsOnlyForPerCpuLines)
{
	unsigned int plain = fake_irq_line(&fake_chip, handle_percpu_irq);
	unsigned int percpu = fake_irq_line(&fake_chip, handle_percpu_irq);
	irq_set_status_flags(percpu, IRQ_PER_CPU);
	EXPECT_EQ(generic_handle_irq(plain), 0);
	EXPECT_EQ(generic_handle_irq(percpu), 0);
	EXPECT_EQ(generic_handle_irq(percpu), 0);
	EXPECT_EQ(irq_count_on_cpu(plain, 0), 1u);
	EXPECT_EQ(irq_count_total(plain), 0u);
	EXPECT_EQ(irq_count_total(percpu), 2u);
	irq_count_increment_this_cpu(plain);
	EXPECT_EQ(irq_count_total(plain), 1u);
	fake_irq_drop(plain);
	fake_irq_drop(percpu);
}

TEST_F(IrqDesc, EarlyInitPreallocatesTheLegacyLines)
{
	shim_printk_clear();
	irq_descriptors_init();
	EXPECT_EQ(log_count("NR_IRQS: 2304, nr_irqs: " + std::to_string(irq_get_nr_irqs()) + ", preallocated irqs: 16"),
		  1u);
	for (unsigned int i = 0; i < 16; i++) {
		irq_descriptor *desc = irq_descriptor_lookup(i);
		ASSERT_NE(desc, nullptr) << i;
		EXPECT_EQ(desc->depth, 1u);
		EXPECT_TRUE(cpumask_equal(irq_data_get_affinity_mask(&desc->irq_data), &irq_default_affinity));
	}
	EXPECT_EQ(irq_descriptor_next(0), 0u);
	// Dynamic numbers stay above the legacy ones.
	int irq = irq_alloc_descs(-1, 0, 1, 0);
	EXPECT_GE(irq, 16);
	irq_free_descs(irq, 1);
	irq_free_descs(0, 16);
}

}  // namespace
