// CPU masks: spreading over the online CPUs and per-CPU round-robin distribution.
#include <zantor/cpumask.h>

#include "core_shim.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
class Cpumask : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
	}
	void TearDown() override { shim_reset_cpus(); }
};
struct cpumask mask_of(unsigned long bits)
{
	struct cpumask m = { { bits } };
	return m;
}
}  // namespace

TEST_F(Cpumask, LocalSpread)
{
	shim_set_cpu_masks(0xf, 0xf, 0xf, 4);
	EXPECT_EQ(cpumask_local_spread(5, -1), 1u);
	EXPECT_EQ(cpumask_local_spread(0, 0), 0u);
	shim_set_cpu_masks(0xff, 0xff, 0xa4, 8);  // online {2, 5, 7}
	EXPECT_EQ(cpumask_local_spread(1, 0), 5u);
	EXPECT_EQ(cpumask_local_spread(5, 0), 7u);
}

TEST_F(Cpumask, DistributeRoundRobinPerCpu)
{
	shim_set_cpu_masks(0xff, 0xff, 0xff, 8);
	struct cpumask m = mask_of(0x26);  // {1, 2, 5}
	unsigned int want[] = { 1, 2, 5, 1, 2 };
	std::thread([&] {
		shim_set_cpu(3);
		for (unsigned int w : want)
			EXPECT_EQ(cpumask_any_distribute(&m), w);
		struct cpumask other = mask_of(0x18);
		EXPECT_EQ(cpumask_any_and_distribute(&m, &other), 8u);  // empty: prev kept
		EXPECT_EQ(cpumask_any_distribute(&m), 5u);
		struct cpumask all = mask_of(0xff);
		EXPECT_EQ(cpumask_any_and_distribute(&all, &m), 1u);
	}).join();
	// Another CPU keeps its own position.
	std::thread([&] {
		shim_set_cpu(4);
		EXPECT_EQ(cpumask_any_distribute(&m), 1u);
	}).join();
	// A pick at or above nr_cpu_ids is returned but not remembered.
	shim_set_cpu_masks(0xff, 0xff, 0xff, 4);
	std::thread([&] {
		shim_set_cpu(6);
		struct cpumask high = mask_of(0x30);
		EXPECT_EQ(cpumask_any_distribute(&high), 4u);
		EXPECT_EQ(cpumask_any_distribute(&high), 4u);
	}).join();
}

TEST_F(Cpumask, MaskOperationsScanEightBits)
{
	struct cpumask m = mask_of(0x100 | 0x81);  // bit 8 lies beyond the mask
	EXPECT_EQ(cpumask_weight(&m), 2u);
	EXPECT_EQ(cpumask_next(0, &m), 7u);
	EXPECT_EQ(cpumask_next(7, &m), 8u);
	EXPECT_EQ(cpumask_last(&m), 7u);
	struct cpumask none = mask_of(0);
	EXPECT_EQ(cpumask_first(&none), 8u);
	unsigned int cpu, n = 0;
	for_each_cpu(cpu, &m)
		n++;
	EXPECT_EQ(n, 2u);
	EXPECT_FALSE(cpumask_test_cpu(8, &m));
	EXPECT_TRUE(cpumask_equal(&m, cpumask_of(7)) == false);
	EXPECT_EQ(cpumask_first(cpumask_of(6)), 6u);
}

#include <zantor/group_cpus.h>
#include <zantor/slab.h>

namespace {
std::vector<unsigned long> groups_of(unsigned int n, unsigned int *nmasks)
{
	std::vector<unsigned long> out;
	struct cpumask *m = group_cpus_evenly(n, nmasks);
	if (!m)
		return out;
	for (unsigned int i = 0; i < n; i++)
		out.push_back(m[i].bits[0]);
	kfree(m);
	return out;
}
}  // namespace

TEST_F(Cpumask, GroupCpusEvenly)
{
	unsigned int n = 0;
	shim_set_cpu_masks(0xff, 0xff, 0xff, 8);
	for (unsigned int cpu = 0; cpu < 4; cpu++) {  // siblings {0,4}, {1,5}, {2,6}, {3,7}
		shim_set_siblings(cpu, (1UL << cpu) | (1UL << (cpu + 4)));
		shim_set_siblings(cpu + 4, (1UL << cpu) | (1UL << (cpu + 4)));
	}
	EXPECT_EQ(groups_of(4, &n), std::vector<unsigned long>({ 0x11, 0x22, 0x44, 0x88 }));
	EXPECT_EQ(n, 4u);
	shim_reset_cpus();

	shim_set_cpu_masks(0x3f, 0x3f, 0x3f, 6);
	EXPECT_EQ(groups_of(4, &n), std::vector<unsigned long>({ 0x3, 0xc, 0x10, 0x20 }));
	EXPECT_EQ(n, 4u);

	shim_set_cpu_masks(0x7, 0x7, 0x7, 3);
	EXPECT_EQ(groups_of(5, &n), std::vector<unsigned long>({ 0x1, 0x2, 0x4, 0, 0 }));
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(groups_of(1, &n), std::vector<unsigned long>({ 0x7 }));
	EXPECT_EQ(n, 1u);

	// Possible but absent CPUs come after the present ones.
	shim_set_cpu_masks(0xf, 0x3, 0x3, 4);
	EXPECT_EQ(groups_of(4, &n), std::vector<unsigned long>({ 0x1, 0x2, 0x4, 0x8 }));
	EXPECT_EQ(n, 4u);

	EXPECT_EQ(group_cpus_evenly(0, &n), nullptr);
	for (long fail_at = 0; fail_at < 2; fail_at++) {  // the array, then the node record
		shim_fail_alloc_after(fail_at);
		EXPECT_EQ(group_cpus_evenly(4, &n), nullptr);
		shim_fail_alloc_after(-1);
	}
	EXPECT_EQ(shim_alloc_live(), 0);
}
