// The vector matrix: allocation order and the choice of CPU, managed reservations with their
// undo, CPUs going off and on line, releases and system vectors.
#include <gtest/gtest.h>

#include <zantor/errno.h>
#include <zantor/irq_matrix.h>

#include "core_shim.h"
#include "shim.h"

namespace {

constexpr unsigned int kBits = 256, kStart = 0x20, kEnd = 0xec;

struct MatrixTest : ::testing::Test {
	irq_matrix *m = nullptr;

	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		shim_set_cpu_masks(0xf, 0xf, 0xf, 4);
		m = irq_alloc_matrix(kBits, kStart, kEnd);
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override
	{
		shim_set_cpu(0);
		shim_reset_cpus();
	}
	void online(unsigned int cpu)
	{
		shim_set_cpu(cpu);
		irq_matrix_online(m);
		shim_set_cpu(0);
	}
	void offline(unsigned int cpu)
	{
		shim_set_cpu(cpu);
		irq_matrix_offline(m);
		shim_set_cpu(0);
	}
	irq_matrix_cpu_counts cpu(unsigned int c)
	{
		irq_matrix_cpu_counts out;
		irq_matrix_read_cpu_counts(m, c, &out);
		return out;
	}
	irq_matrix_counts global()
	{
		irq_matrix_counts out;
		irq_matrix_read_counts(m, &out);
		return out;
	}
	// Takes vectors on cpu until its avl is left.
	void fill(unsigned int c, unsigned int left)
	{
		cpumask mask{{1UL << c}};
		unsigned int got;
		while (cpu(c).avl > left)
			ASSERT_GE(irq_matrix_alloc(m, &mask, false, &got), 0);
	}
};

TEST_F(MatrixTest, AllocationsTakeVectorsInAscendingOrder)
{
	online(0);
	cpumask mask{{1}};
	unsigned int got = 99;
	EXPECT_EQ(irq_matrix_alloc(m, &mask, false, &got), (int)kStart);
	EXPECT_EQ(got, 0u);
	EXPECT_EQ(irq_matrix_alloc(m, &mask, false, &got), (int)kStart + 1);
	irq_matrix_release_bit(m, 0, kStart, false);
	EXPECT_EQ(irq_matrix_alloc(m, &mask, false, &got), (int)kStart);
	EXPECT_EQ(cpu(0).avl, kEnd - kStart - 2);
	EXPECT_EQ(global().total_alloc, 2u);
}

TEST_F(MatrixTest, SystemVectorsAreSkippedAndCharged)
{
	irq_matrix_assign_system(m, kStart, false);
	irq_matrix_assign_system(m, 0x80, false);
	irq_matrix_assign_system(m, 0xfd, false);  // outside the range: not charged
	online(0);
	EXPECT_EQ(global().system_bits_in_alloc, 2u);
	EXPECT_EQ(cpu(0).avl, kEnd - kStart - 2);
	cpumask mask{{1}};
	unsigned int got;
	EXPECT_EQ(irq_matrix_alloc(m, &mask, false, &got), (int)kStart + 1);
}

TEST_F(MatrixTest, EqualAvailabilityGoesToTheLowerCpuAndEmptyCpusAreSkipped)
{
	online(0);
	online(1);
	fill(0, 10);
	fill(1, 10);
	cpumask both{{3}};
	unsigned int got = 99;
	ASSERT_GE(irq_matrix_alloc(m, &both, false, &got), 0);
	EXPECT_EQ(got, 0u);
	ASSERT_GE(irq_matrix_alloc(m, &both, false, &got), 0);
	EXPECT_EQ(got, 1u);  // CPU 1 now has more left

	fill(0, 0);
	for (int i = 0; i < 9; i++) {
		ASSERT_GE(irq_matrix_alloc(m, &both, false, &got), 0);
		EXPECT_EQ(got, 1u);
	}
	EXPECT_EQ(irq_matrix_alloc(m, &both, false, &got), -ENOSPC);
}

TEST_F(MatrixTest, EmptyMaskAndOfflineCpus)
{
	cpumask none{{0}}, cpu2{{4}};
	unsigned int got;
	online(0);
	EXPECT_EQ(irq_matrix_alloc(m, &none, false, &got), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &none, &got), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc(m, &cpu2, false, &got), -ENOSPC);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &cpu2, &got), -ENOSPC);
}

TEST_F(MatrixTest, EqualManagedAllocationsGoToTheHigherCpu)
{
	online(0);
	online(1);
	cpumask both{{3}};
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(irq_matrix_reserve_managed(m, &both), 0);
	unsigned int got = 99;
	// 0 and 0: the higher one; then each gets its turn while the other is ahead.
	ASSERT_GE(irq_matrix_alloc_managed(m, &both, &got), 0);
	EXPECT_EQ(got, 1u);
	ASSERT_GE(irq_matrix_alloc_managed(m, &both, &got), 0);
	EXPECT_EQ(got, 0u);
	ASSERT_GE(irq_matrix_alloc_managed(m, &both, &got), 0);
	EXPECT_EQ(got, 1u);
	ASSERT_GE(irq_matrix_alloc_managed(m, &both, &got), 0);
	EXPECT_EQ(got, 0u);
	// 2 and 2:
	int bit = irq_matrix_alloc_managed(m, &both, &got);
	EXPECT_EQ(got, 1u);
	EXPECT_EQ(bit, (int)kStart + 2);
	EXPECT_EQ(cpu(1).managed_alloc, 3u);
	// Managed allocations were charged at reservation.
	EXPECT_EQ(cpu(1).avl, kEnd - kStart - 3);
	EXPECT_EQ(irq_matrix_alloc_managed(m, cpumask_of(1), &got), -ENOSPC);
}

TEST_F(MatrixTest, FailedManagedReservationGivesBackWhatItTook)
{
	for (unsigned int c = 0; c < 4; c++)
		online(c);
	fill(2, 0);
	irq_matrix_counts before = global();
	cpumask four{{0xf}};
	EXPECT_EQ(irq_matrix_reserve_managed(m, &four), -ENOSPC);
	for (unsigned int c : {0u, 1u, 3u}) {
		EXPECT_EQ(cpu(c).managed, 0u) << c;
		EXPECT_EQ(cpu(c).avl, kEnd - kStart) << c;
	}
	EXPECT_EQ(global().global_avl, before.global_avl);
	// The vectors given back can be allocated again in order.
	unsigned int got;
	EXPECT_EQ(irq_matrix_alloc(m, cpumask_of(0), false, &got), (int)kStart);
}

TEST_F(MatrixTest, OfflineThenOnlineKeepsAvailability)
{
	online(0);
	online(1);
	fill(1, 100);
	unsigned int total = global().global_avl;
	offline(1);
	EXPECT_EQ(global().global_avl, total - 100);
	EXPECT_EQ(global().online_maps, 1u);
	online(1);
	EXPECT_EQ(cpu(1).avl, 100u);
	EXPECT_EQ(global().global_avl, total);
}

TEST_F(MatrixTest, ReleaseOnAnOfflineCpuChangesOnlyItsOwnCount)
{
	online(0);
	online(1);
	unsigned int got;
	int bit = irq_matrix_alloc(m, cpumask_of(1), false, &got);
	ASSERT_GE(bit, 0);
	offline(1);
	irq_matrix_counts before = global();
	unsigned int avl = cpu(1).avl;
	irq_matrix_release_bit(m, 1, (unsigned int)bit, false);
	EXPECT_EQ(cpu(1).avl, avl + 1);
	EXPECT_EQ(cpu(1).alloc, 0u);
	EXPECT_EQ(global().global_avl, before.global_avl);
	EXPECT_EQ(global().total_alloc, before.total_alloc);
}

TEST_F(MatrixTest, SystemVectorWithReplaceTakesBackAnAllocation)
{
	online(0);
	irq_matrix_assign(m, 0x30);
	irq_matrix_counts before = global();
	EXPECT_EQ(cpu(0).alloc, 1u);
	irq_matrix_assign_system(m, 0x30, true);
	EXPECT_EQ(cpu(0).alloc, 0u);
	EXPECT_EQ(global().total_alloc, before.total_alloc - 1);
	EXPECT_EQ(global().system_bits_in_alloc, 1u);
	EXPECT_FALSE(irq_matrix_bit_allocated(m, 0, 0x30));
}

TEST_F(MatrixTest, MisuseWarnsAndChangesNothing)
{
	online(0);
	irq_matrix_assign(m, 0x30);
	irq_matrix_counts before = global();
	irq_matrix_assign(m, 0x30);   // already allocated
	irq_matrix_assign(m, 0x10);   // below the range
	irq_matrix_release_bit(m, 0, 0x31, false);  // not allocated
	irq_matrix_remove_managed(m, cpumask_of(0));  // nothing reserved
	EXPECT_EQ(global().total_alloc, before.total_alloc);
	EXPECT_EQ(global().global_avl, before.global_avl);
	EXPECT_EQ(cpu(0).alloc, 1u);
	EXPECT_GE(shim_warnings().size(), 2u);
}

TEST_F(MatrixTest, ReservationBeyondAvailableWarnsEachTime)
{
	online(0);
	fill(0, 1);
	shim_printk_clear();
	irq_matrix_reserve(m);
	EXPECT_EQ(shim_printk_text().find("exceeds"), std::string::npos);
	irq_matrix_reserve(m);  // reserved now equals available
	irq_matrix_remove_reserved(m);
	irq_matrix_reserve(m);
	std::string text = shim_printk_text();
	size_t first = text.find("Interrupt reservation exceeds available resources");
	ASSERT_NE(first, std::string::npos);
	EXPECT_NE(text.find("Interrupt reservation exceeds available resources", first + 1), std::string::npos);
	irq_matrix_reserve(m);
	EXPECT_EQ(irq_matrix_vectors_reserved(m), 3u);
	unsigned int got;
	ASSERT_GE(irq_matrix_alloc(m, cpumask_of(0), true, &got), 0);
	EXPECT_EQ(irq_matrix_vectors_reserved(m), 2u);
	irq_matrix_remove_reserved(m);
	EXPECT_EQ(irq_matrix_vectors_reserved(m), 1u);
}

TEST_F(MatrixTest, QueriesForAGoingDownCpu)
{
	online(0);
	online(1);
	cpumask both{{3}};
	ASSERT_EQ(irq_matrix_reserve_managed(m, &both), 0);
	unsigned int got;
	ASSERT_GE(irq_matrix_alloc_managed(m, cpumask_of(1), &got), 0);
	ASSERT_GE(irq_matrix_alloc(m, cpumask_of(1), false, &got), 0);
	ASSERT_GE(irq_matrix_alloc(m, cpumask_of(1), false, &got), 0);
	shim_set_cpu(1);
	EXPECT_EQ(irq_matrix_vectors_allocated(m), 2u);
	EXPECT_EQ(irq_matrix_vectors_available(m, true), cpu(0).avl);
	EXPECT_EQ(irq_matrix_vectors_available(m, false), cpu(0).avl + cpu(1).avl);
	shim_set_cpu(0);
}

}  // namespace
