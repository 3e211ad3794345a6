// Cache information: leaf-4 and leaf-2 sizes and IDs, the extended-leaf fallback, the
// synthesised AMD leaves and the population of the per-CPU leaves.
#include <gtest/gtest.h>
#include <zantor/errno.h>

#include "cpu_test_util.h"

class CacheInfo : public ::testing::Test {
protected:
	void SetUp() override { cpu_test_reset(); }
	// An Intel CPU with the given highest leaf; its record is CPU 0's.
	static cpu_info_record *intel_cpu(s32 level, u32 apicid = 0)
	{
		boot_cpu_data.vendor = X86_VENDOR_INTEL;
		boot_cpu_data.family = 6;
		boot_cpu_data.cpuid_level = level;
		boot_cpu_data.topo.apicid = apicid;
		boot_cpu_data.topo.llc_id = BAD_APICID;
		boot_cpu_data.topo.l2c_id = BAD_APICID;
		this_cpu_dev = x86_cpu_devs[0];
		return &boot_cpu_data;
	}
	static void amd_boot_cpu(u32 l3_edx)
	{
		boot_cpu_data.vendor = X86_VENDOR_AMD;
		boot_cpu_data.family = 0x10;
		boot_cpu_data.extended_cpuid_level = 0x80000008;
		boot_cpu_data.cache_size = 512;
		fake_cpuid_load({
			{ 0x80000005, 0, 0, 0, 0x40020140, 0x40020140 },  // L1: 64 KB, 2-way, 64-byte lines
			{ 0x80000006, 0, 0, 0, 0x02006140, l3_edx },      // L2: 512 KB, 8-way
		});
		per_cpu(cpu_info, 0) = boot_cpu_data;
		__cpu_online_mask.bits[0] = 1;
	}
};

// Leaf-4 rows: L1 data 32 KB, L1 instruction 32 KB, L2 256 KB (2 sharing), L3 8 MB (16 sharing).
static const fake_cpuid_row leaf4_l1d = { 4, 0, 0x121, 0x1c0003f, 0x3f, 0 };
static const fake_cpuid_row leaf4_l1i = { 4, 1, 0x122, 0x1c0003f, 0x3f, 0 };
static const fake_cpuid_row leaf4_l2 = { 4, 2, 0x4143, 0x1c0003f, 0x1ff, 0 };
static const fake_cpuid_row leaf4_l3 = { 4, 3, 0x3c163, 0x3c0003f, 0x1fff, 0 };

TEST_F(CacheInfo, Leaf4SizesAndCacheIds)
{
	fake_cpuid_load({ leaf4_l1d, leaf4_l1i, leaf4_l2, leaf4_l3 });
	cpu_info_record *c = intel_cpu(4, 0x13);
	intel_cacheinfo_init(c);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 0).num_leaves, 4u);
	EXPECT_EQ(c->cache_size, 8192u);
	EXPECT_EQ(c->topo.l2c_id, 0x12u);   // 2 sharing: one bit cleared
	EXPECT_EQ(c->topo.llc_id, 0x10u);   // 16 sharing: four bits cleared
}

TEST_F(CacheInfo, L3WithoutL2FallsBackToExtendedLeaves)
{
	struct row {
		u32 l2_kb;
		u32 cache_size;
	} rows[] = { { 256, 256 }, { 0, 64 } };
	for (const row &r : rows) {
		cpu_test_reset();
		fake_cpuid_load({ leaf4_l1d, leaf4_l1i, { 4, 2, 0x3c163, 0x3c0003f, 0x1fff, 0 } });
		fake_cpuid_load({
			{ 0x80000005, 0, 0, 0, 32u << 24, 32u << 24 },
			{ 0x80000006, 0, 0, 0, r.l2_kb << 16, 0 },
		});
		cpu_info_record *c = intel_cpu(4);
		c->extended_cpuid_level = 0x80000008;
		intel_cacheinfo_init(c);
		EXPECT_EQ(c->cache_size, r.cache_size);
		EXPECT_EQ(c->topo.l2c_id, BAD_APICID);
		EXPECT_EQ(c->topo.llc_id, 0u);
	}
}

TEST_F(CacheInfo, DescriptorLeafOnly)
{
	fake_cpuid_set({ 2, 0, 0x7d302c01, 0, 0, 0 });
	cpu_info_record *c = intel_cpu(2, 6);
	c->topo.pkg_id = 3;
	intel_cacheinfo_init(c);
	EXPECT_EQ(c->cache_size, 2048u);
	EXPECT_EQ(c->topo.llc_id, 3u);

	// Registers with bit 31 set, and an AL other than 1, carry no descriptors.
	cpu_test_reset();
	fake_cpuid_set({ 2, 0, 0x7d302c01, 0x80000045, 0, 0 });
	c = intel_cpu(3);
	intel_cacheinfo_init(c);
	EXPECT_EQ(c->cache_size, 2048u);
	cpu_test_reset();
	fake_cpuid_set({ 2, 0, 0x7d302c02, 0, 0, 0 });
	c = intel_cpu(3);
	intel_cacheinfo_init(c);
	EXPECT_EQ(c->cache_size, 0u);
}

TEST_F(CacheInfo, CachesizeOptionOverridesL2)
{
	fake_cpuid_load({ leaf4_l1d, leaf4_l1i });
	fake_cpuid_load({
		{ 0x80000005, 0, 0, 0, 32u << 24, 32u << 24 },
		{ 0x80000006, 0, 0, 0, 256u << 16, 0 },
	});
	cachesize_override = 512;
	cpu_info_record *c = intel_cpu(4);
	c->extended_cpuid_level = 0x80000006;
	intel_cacheinfo_init(c);
	EXPECT_EQ(c->cache_size, 512u);
}

TEST_F(CacheInfo, AmdLegacyLeafCountFollowsL3Associativity)
{
	struct row {
		u32 l3_edx;
		u32 leaves;
		int populate;
	} rows[] = {
		{ 0x00000000, 3, 0 },
		{ 0x00409140, 4, -EIO },   // code 9: the synthesised leaf 3 is empty
		{ 0x00408140, 4, 0 },
	};
	for (const row &r : rows) {
		cpu_test_reset();
		amd_boot_cpu(r.l3_edx);
		amd_cacheinfo_init(&boot_cpu_data);
		EXPECT_EQ(per_cpu(cpu_cache_leaves, 0).num_leaves, r.leaves) << std::hex << r.l3_edx;
		EXPECT_EQ(cache_leaves_populate(0), r.populate) << std::hex << r.l3_edx;
	}
	const cacheinfo &l2 = per_cpu(cpu_cache_leaves, 0).leaves[2];
	EXPECT_EQ(l2.level, 2);
	EXPECT_EQ(l2.type, CACHE_TYPE_UNIFIED);
	EXPECT_EQ(l2.size, 512u * 1024);
	EXPECT_EQ(l2.ways_of_associativity, 8u);
	EXPECT_EQ(l2.coherency_line_size, 64u);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 0).leaves[0].type, CACHE_TYPE_DATA);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 0).leaves[1].type, CACHE_TYPE_INST);
}

TEST_F(CacheInfo, AmdLegacyL3IsHalvedAcrossNodes)
{
	amd_boot_cpu(0x00408140);   // 16 x 512 KB, 16-way
	cache_leaf_regs l;
	ASSERT_EQ(amd_cache_leaf(&boot_cpu_data, 3, &l), 0);
	EXPECT_EQ(l.size, 8192u * 1024);
	EXPECT_EQ(cache_leaf_ways(&l), 16u);
	feature_set(&boot_cpu_data, X86_FEATURE_AMD_DCM);
	ASSERT_EQ(amd_cache_leaf(&boot_cpu_data, 3, &l), 0);
	EXPECT_EQ(l.size, 4096u * 1024);
	EXPECT_EQ(cache_leaf_ways(&l), 8u);
	EXPECT_EQ(cache_leaf_level(&l), 3u);
	EXPECT_EQ(cache_leaf_sets(&l), 4096u * 1024 / 64 / 8);
}

TEST_F(CacheInfo, AmdFullyAssociativeL1AndEmptyRegisters)
{
	amd_boot_cpu(0);
	fake_cpuid_set({ 0x80000005, 0, 0, 0, 0, 0x40ff0140 });
	cache_leaf_regs l;
	EXPECT_EQ(amd_cache_leaf(&boot_cpu_data, 0, &l), -EIO);   // L1 data register 0
	ASSERT_EQ(amd_cache_leaf(&boot_cpu_data, 1, &l), 0);
	EXPECT_TRUE(l.eax & (1u << 9));
	EXPECT_EQ(cache_leaf_ways(&l), 1023u);
	// An associativity code that maps to no ways gives an empty leaf, never a division by 0.
	fake_cpuid_set({ 0x80000006, 0, 0, 0, 0x02007140, 0 });
	EXPECT_EQ(amd_cache_leaf(&boot_cpu_data, 2, &l), -EIO);
}

TEST_F(CacheInfo, Leaf4WalkStopsAtAnEmptyLeaf)
{
	fake_cpuid_load({ leaf4_l1d, leaf4_l1i, leaf4_l2 });
	per_cpu(cpu_cache_leaves, 0).num_leaves = 4;
	__cpu_online_mask.bits[0] = 1;
	EXPECT_EQ(cache_leaves_populate(0), -EIO);
	EXPECT_FALSE(per_cpu(cpu_cache_leaves, 0).populated);
	EXPECT_EQ(cache_level_init(1), -ENOENT);
}

TEST_F(CacheInfo, SharedMapsOfLeaf4)
{
	fake_cpuid_load({ leaf4_l1d, leaf4_l1i, leaf4_l2, leaf4_l3 });
	__cpu_online_mask.bits[0] = 0x7;
	const u32 apicids[] = { 0, 1, 2 };
	for (unsigned int cpu = 0; cpu < 3; cpu++) {
		per_cpu(cpu_info, cpu).topo.apicid = apicids[cpu];
		per_cpu(cpu_cache_leaves, cpu).num_leaves = 4;
	}
	for (unsigned int cpu = 0; cpu < 3; cpu++)
		ASSERT_EQ(cache_leaves_populate(cpu), 0);
	// L1: private; L2: pairs of APIC IDs; L3: all three.
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 0).leaves[0].shared_cpu_map.bits[0], 0x1u);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 0).leaves[2].shared_cpu_map.bits[0], 0x3u);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 2).leaves[2].shared_cpu_map.bits[0], 0x4u);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 1).leaves[3].shared_cpu_map.bits[0], 0x7u);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 2).leaves[2].id, 1u);
	EXPECT_EQ(per_cpu(cpu_cache_leaves, 2).leaves[3].attributes, CACHE_ID);
	EXPECT_TRUE(per_cpu(cpu_cache_leaves, 2).populated);
}

TEST_F(CacheInfo, AmdAndHygonLastLevelCacheIds)
{
	struct row {
		u8 vendor, family, model;
		u32 l3_edx;
		u32 llc_id;
	} rows[] = {
		{ X86_VENDOR_AMD, 0x16, 0x00, 0x00408140, 7 },      // the die ID
		{ X86_VENDOR_AMD, 0x17, 0x10, 0x00408140, 0x5 },    // APIC ID 0x2b >> 3
		{ X86_VENDOR_AMD, 0x19, 0x21, 0x00408140, 0x2 },    // 16 threads share the last leaf
		{ X86_VENDOR_AMD, 0x19, 0x21, 0, BAD_APICID },      // no L3
		{ X86_VENDOR_HYGON, 0x18, 0x01, 0x00408140, 0x5 },
	};
	for (const row &r : rows) {
		cpu_test_reset();
		boot_cpu_data.vendor = r.vendor;
		boot_cpu_data.family = r.family;
		boot_cpu_data.model = r.model;
		boot_cpu_data.topo.apicid = 0x2b;
		boot_cpu_data.topo.llc_id = BAD_APICID;
		feature_set(&boot_cpu_data, X86_FEATURE_TOPOEXT);
		fake_cpuid_load({
			{ 0x80000006, 0, 0, 0, 0x02006140, r.l3_edx },
			{ 0x8000001d, 0, 0x121, 0x1c0003f, 0x3f, 0 },
			{ 0x8000001d, 1, 0x3c163, 0x3c0003f, 0x1fff, 0 },
		});
		if (r.vendor == X86_VENDOR_HYGON)
			hygon_llc_id_init(&boot_cpu_data);
		else
			amd_llc_id_init(&boot_cpu_data, 7);
		EXPECT_EQ(boot_cpu_data.topo.llc_id, r.llc_id) << std::hex << (int)r.family;
	}
}
