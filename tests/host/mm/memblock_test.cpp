// The boot-time block allocator: merging, splitting, removal, trimming, top-down allocation
// under the limit, array doubling, the range walk with its skip rule, and "reserve_mem=".
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <zantor/errno.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>

#include "panic_log.h"
#include "shim/shim.h"

namespace {

constexpr u32 K = 1024, M = 1024 * K;

struct reg {
	u32 base, size, flags;
	bool operator==(const reg &o) const { return base == o.base && size == o.size && flags == o.flags; }
};
std::ostream &operator<<(std::ostream &os, const reg &r)
{
	return os << std::hex << "{0x" << r.base << ", 0x" << r.size << ", " << r.flags << "}";
}

std::vector<reg> regions(const struct memblock_type *t)
{
	std::vector<reg> out;
	for (unsigned long i = 0; i < t->cnt; i++)
		out.push_back({ t->regions[i].base, t->regions[i].size, t->regions[i].flags });
	return out;
}

// Sorted, non-overlapping, merged where adjacent with equal flags, totals in step.
void check_list(const struct memblock_type *t)
{
	u64 total = 0;
	for (unsigned long i = 0; i < t->cnt; i++) {
		const struct memblock_region *r = &t->regions[i];
		ASSERT_NE(r->size, 0u) << t->name << " entry " << i;
		total += r->size;
		if (i) {
			const struct memblock_region *p = &t->regions[i - 1];
			u64 pend = (u64)p->base + p->size;
			ASSERT_LE(pend, r->base) << t->name << " entry " << i;
			ASSERT_FALSE(pend == r->base && p->flags == r->flags) << t->name << " unmerged at " << i;
		}
	}
	ASSERT_LE(t->cnt, t->max);
	ASSERT_EQ(total, t->total_size) << t->name;
}

// 16 MiB of fake physical memory for allocations that are written through the direct map.
constexpr u32 FAKE_SIZE = 16 * M;
unsigned char *fake_memory()
{
	static unsigned char *mem = (unsigned char *)aligned_alloc(4096, FAKE_SIZE);
	return mem;
}

class Memblock : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		memblock_reset_for_test();
		mm_host_direct_map_base = (uintptr_t)fake_memory();
	}
};

TEST_F(Memblock, AddMergesAndFillsHoles)
{
	ASSERT_EQ(memblock_add(0x1000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x3000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x2000, 0x1000), 0);
	EXPECT_EQ(regions(&memblock_memory), (std::vector<reg>{ { 0x1000, 0x3000, 0 } }));
	// Overlapping adds cover only the holes; different flags stay apart.
	ASSERT_EQ(memblock_add(0x0, 0x8000), 0);
	ASSERT_EQ(memblock_add_flags(0x8000, 0x1000, MEMBLOCK_MIRROR), 0);
	EXPECT_EQ(regions(&memblock_memory), (std::vector<reg>{ { 0, 0x8000, 0 }, { 0x8000, 0x1000, MEMBLOCK_MIRROR } }));
	EXPECT_EQ(memblock_memory.total_size, 0x9000u);
	// A range that would pass the top of the address space is clipped to it.
	ASSERT_EQ(memblock_reserve(0xFFFFF000, 0x2000), 0);
	EXPECT_EQ(regions(&memblock_reserved), (std::vector<reg>{ { 0xFFFFF000, 0xFFF, 0 } }));
}

TEST_F(Memblock, RemoveSplitsEntries)
{
	ASSERT_EQ(memblock_add(0, 16 * M), 0);
	ASSERT_EQ(memblock_remove(4 * M, 1 * M), 0);
	EXPECT_EQ(regions(&memblock_memory), (std::vector<reg>{ { 0, 4 * M, 0 }, { 5 * M, 11 * M, 0 } }));
	ASSERT_EQ(memblock_remove(3 * M, 3 * M), 0);
	EXPECT_EQ(regions(&memblock_memory), (std::vector<reg>{ { 0, 3 * M, 0 }, { 6 * M, 10 * M, 0 } }));
	ASSERT_EQ(memblock_remove(0, 32 * M), 0);
	EXPECT_EQ(memblock_memory.cnt, 0u);
	EXPECT_EQ(memblock_memory.total_size, 0u);
}

TEST_F(Memblock, TrimKeepsWholePages)
{
	ASSERT_EQ(memblock_add(0x800, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x10800, 0x2000), 0);
	ASSERT_EQ(memblock_add(0x20000, 0x1800), 0);
	memblock_trim_memory(PAGE_SIZE);
	EXPECT_EQ(regions(&memblock_memory), (std::vector<reg>{ { 0x11000, 0x1000, 0 }, { 0x20000, 0x1000, 0 } }));
	EXPECT_EQ(memblock_memory.total_size, 0x2000u);
}

// Random adds, reserves, removes and frees against a byte map of a 64 KiB space.
TEST_F(Memblock, RandomOperationsMatchAByteMap)
{
	constexpr u32 SPACE = 64 * K, GRAIN = 256;
	std::mt19937 rng(7);
	std::vector<int> mem(SPACE / GRAIN, -1), res(SPACE / GRAIN, 0);
	for (int step = 0; step < 2000; step++) {
		u32 a = rng() % (SPACE / GRAIN), n = 1 + rng() % 16;
		if (a + n > SPACE / GRAIN)
			n = SPACE / GRAIN - a;
		u32 flags = (rng() % 4 == 0) ? MEMBLOCK_MIRROR : 0;
		int op = rng() % 4;
		switch (op) {
		case 0:
			ASSERT_EQ(memblock_add_flags(a * GRAIN, n * GRAIN, flags), 0);
			for (u32 i = a; i < a + n; i++)
				if (mem[i] < 0)
					mem[i] = (int)flags;
			break;
		case 1:
			ASSERT_EQ(memblock_remove(a * GRAIN, n * GRAIN), 0);
			for (u32 i = a; i < a + n; i++)
				mem[i] = -1;
			break;
		case 2:
			ASSERT_EQ(memblock_reserve(a * GRAIN, n * GRAIN), 0);
			for (u32 i = a; i < a + n; i++)
				res[i] = 1;
			break;
		default:
			ASSERT_EQ(memblock_phys_free(a * GRAIN, n * GRAIN), 0);
			for (u32 i = a; i < a + n; i++)
				res[i] = 0;
			break;
		}
		check_list(&memblock_memory);
		check_list(&memblock_reserved);
		std::vector<int> got_mem(SPACE / GRAIN, -1), got_res(SPACE / GRAIN, 0);
		for (const reg &r : regions(&memblock_memory))
			for (u32 i = r.base / GRAIN; i < (r.base + r.size) / GRAIN; i++)
				got_mem[i] = (int)r.flags;
		for (const reg &r : regions(&memblock_reserved))
			for (u32 i = r.base / GRAIN; i < (r.base + r.size) / GRAIN; i++)
				got_res[i] = 1;
		ASSERT_EQ(got_mem, mem) << "step " << step << " op " << op;
		ASSERT_EQ(got_res, res) << "step " << step << " op " << op;
	}
}

TEST_F(Memblock, TopDownAlignedAllocationUnderTheLimit)
{
	ASSERT_EQ(memblock_add(0, 0x9F000), 0);
	ASSERT_EQ(memblock_add(1 * M, 15 * M), 0);
	ASSERT_EQ(memblock_reserve(0, PAGE_SIZE), 0);
	memblock_set_current_limit(1 * M);
	struct row {
		u32 size, align, low, high, want;
	};
	const row rows[] = {
		{ 0x1000, 0x1000, 0, MEMBLOCK_ALLOC_ACCESSIBLE, 0x9E000 },
		{ 0x1000, 0x4000, 0, MEMBLOCK_ALLOC_ACCESSIBLE, 0x9C000 },
		{ 0x2000, 0x1000, 0, MEMBLOCK_ALLOC_ACCESSIBLE, 0x9A000 }, // below both pages taken
		{ 0x1000, 0x1000, 0, 0x50000, 0x4F000 },
		{ 0x1000, 0x1000, 0x9D000, MEMBLOCK_ALLOC_ACCESSIBLE, 0x9D000 },
		{ 0x1000, 0x1000, 0x9D000, MEMBLOCK_ALLOC_ACCESSIBLE, 0 },        // nothing left there
		{ 0x100000, 0x1000, 0, MEMBLOCK_ALLOC_ACCESSIBLE, 0 },            // larger than any gap
		{ 0x1000, 0x1000, 0, MEMBLOCK_ALLOC_ANYWHERE, 16 * M - 0x1000 },
		{ 0x1000, 0x3000, 0, MEMBLOCK_ALLOC_ANYWHERE, 0 },                // not a power of two
		{ 0x1000, 0x1000, 0, 0x1000, 0 },                                 // page 0 is never given
	};
	for (const row &r : rows) {
		EXPECT_EQ(memblock_phys_alloc_range(r.size, r.align, r.low, r.high), r.want)
			<< std::hex << r.size << " " << r.align << " " << r.low << " " << r.high;
		check_list(&memblock_reserved);
	}
	EXPECT_TRUE(memblock_is_region_reserved(0x9C000, 0x1000));
	EXPECT_FALSE(memblock_is_region_reserved(0x99000, 0x1000));
}

TEST_F(Memblock, AllocationIsZeroedAndFreedBack)
{
	ASSERT_EQ(memblock_add(1 * M, 1 * M), 0);
	memset(fake_memory() + 1 * M, 0xAA, 1 * M);
	void *p = memblock_alloc(100, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned char *)p - fake_memory(), (ptrdiff_t)(2 * M - 104));
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(((unsigned char *)p)[i], 0);
	memblock_free(p, 100);
	EXPECT_EQ(memblock_reserved.cnt, 0u);
	EXPECT_EQ(memblock_alloc(2 * M, 8), nullptr);
}

TEST_F(Memblock, AllocOrPanicReportsTheCaller)
{
	ASSERT_EQ(memblock_add(1 * M, 1 * M), 0);
	EXPECT_NE(panic_caught([] { (void)memblock_alloc_or_panic_from(4 * M, 8, "setup_thing"); }), 0);
	EXPECT_EQ(log_count("Kernel panic - not syncing: setup_thing: Failed to allocate 0x00400000 bytes"), 1u);
}

TEST_F(Memblock, ArraysDoubleAtEntry129FromTheAllocator)
{
	ASSERT_EQ(memblock_add(0, FAKE_SIZE), 0);
	// Without permission the 129th entry does not fit.
	for (u32 i = 0; i < MEMBLOCK_INIT_REGIONS; i++)
		ASSERT_EQ(memblock_reserve(i * 0x2000, 0x1000), 0);
	EXPECT_EQ(memblock_reserve(MEMBLOCK_INIT_REGIONS * 0x2000, 0x1000), -ENOMEM);
	EXPECT_EQ(memblock_reserved.cnt, MEMBLOCK_INIT_REGIONS);

	memblock_allow_resize();
	ASSERT_EQ(memblock_reserve(MEMBLOCK_INIT_REGIONS * 0x2000, 0x1000), 0);
	EXPECT_EQ(memblock_reserved.max, 2 * MEMBLOCK_INIT_REGIONS);
	// 129 entries plus the new array, reserved at the top of memory.
	EXPECT_EQ(memblock_reserved.cnt, MEMBLOCK_INIT_REGIONS + 2);
	const reg top = regions(&memblock_reserved).back();
	EXPECT_EQ(top, (reg{ FAKE_SIZE - 0x1000, 0xC00, 0 }));
	EXPECT_EQ((uintptr_t)memblock_reserved.regions, mm_host_direct_map_base + FAKE_SIZE - 0x1000);
	EXPECT_EQ(log_count("memblock: reserved is doubled to 256 at [0x00fff000-0x00fffbff]"), 1u);
	check_list(&memblock_reserved);

	// The memory list doubles too; its array is reserved below the first one.
	memblock_set_current_limit(FAKE_SIZE);
	for (u32 i = 0; i < MEMBLOCK_INIT_REGIONS; i++)
		ASSERT_EQ(memblock_add(FAKE_SIZE + 0x1000 + i * 0x2000, 0x1000), 0);
	EXPECT_EQ(memblock_memory.max, 2 * MEMBLOCK_INIT_REGIONS);
	EXPECT_EQ(log_count("memblock: memory is doubled to 256 at [0x00ffe000-0x00ffebff]"), 1u);
	check_list(&memblock_memory);
	// A second doubling gives the first allocated array back.
	for (u32 i = MEMBLOCK_INIT_REGIONS + 1; i < 2 * MEMBLOCK_INIT_REGIONS; i++)
		ASSERT_EQ(memblock_reserve(i * 0x2000, 0x1000), 0);
	EXPECT_EQ(memblock_reserved.max, 4 * MEMBLOCK_INIT_REGIONS);
	EXPECT_FALSE(memblock_is_region_reserved(FAKE_SIZE - 0x1000, 0xC00));
	EXPECT_EQ(log_count("memblock: reserved is doubled to 512 at [0x00ffc000-0x00ffd7ff]"), 1u);
	check_list(&memblock_reserved);
}

struct walk_row {
	const char *name;
	u32 flags;
	std::vector<std::pair<u32, u32>> want;
};

TEST_F(Memblock, FreeRangeWalkAndSkipRule)
{
	ASSERT_EQ(memblock_add(0, 0x10000), 0);
	ASSERT_EQ(memblock_add_flags(0x10000, 0x10000, MEMBLOCK_MIRROR), 0);
	ASSERT_EQ(memblock_add_flags(0x20000, 0x10000, MEMBLOCK_NOMAP), 0);
	ASSERT_EQ(memblock_add_flags(0x30000, 0x10000, MEMBLOCK_SCRATCH), 0);
	ASSERT_EQ(memblock_reserve(0, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x4000, 0x2000), 0);
	ASSERT_EQ(memblock_reserve(0xF000, 0x2000), 0);
	const walk_row rows[] = {
		{ "plain", 0, { { 0x1000, 0x4000 }, { 0x6000, 0xF000 }, { 0x11000, 0x20000 }, { 0x30000, 0x40000 } } },
		{ "mirror only", MEMBLOCK_MIRROR, { { 0x11000, 0x20000 } } },
		{ "nomap allowed", MEMBLOCK_NOMAP,
		  { { 0x1000, 0x4000 }, { 0x6000, 0xF000 }, { 0x11000, 0x20000 }, { 0x20000, 0x30000 }, { 0x30000, 0x40000 } } },
		{ "scratch only", MEMBLOCK_SCRATCH, { { 0x30000, 0x40000 } } },
	};
	for (const walk_row &row : rows) {
		std::vector<std::pair<u32, u32>> got;
		u64 i;
		phys_addr_t s, e;
		for_each_free_mem_range(i, row.flags, &s, &e)
			got.push_back({ s, e });
		EXPECT_EQ(got, row.want) << row.name;
	}
	// The reserved list is never skipped, and walking it alone yields its entries.
	EXPECT_FALSE(memblock_region_skip(&memblock_reserved, &memblock_memory.regions[2], 0, MEMBLOCK_MIRROR));
	u64 idx = 0;
	phys_addr_t s, e;
	memblock_range_next(&idx, 0, MEMBLOCK_MIRROR, &memblock_reserved, nullptr, &s, &e, nullptr);
	EXPECT_EQ(s, 0u);
	EXPECT_EQ(e, 0x1000u);
}

struct reserve_mem_row {
	const char *arg;
	int ret;
};

TEST_F(Memblock, ReserveMemOption)
{
	ASSERT_EQ(memblock_add(0, FAKE_SIZE), 0);
	memblock_set_current_limit(1 * M); // the option allocates anywhere
	const reserve_mem_row rows[] = {
		{ "2M:4096:trace", 1 },
		{ "1M:4096:trace", -EBUSY },
		{ "4K::empty_align", 1 },
		{ "4K:64:0123456789abcde", 1 },
		{ "4K:64:0123456789abcdef", -EINVAL },
		{ "4K:64:   ", -EINVAL },
		{ "4K:64:", -EINVAL },
		{ "0:64:zero", -EINVAL },
		{ "4K", -EINVAL },
		{ "4K:64", -EINVAL },
		{ "64M:4096:huge", -ENOMEM },
		{ "4K:64:e", 1 },
		{ "4K:64:f", 1 },
		{ "4K:64:g", 1 },
		{ "4K:64:h", 1 },
		{ "4K:64:i", 1 },
		{ "4K:64:ninth", -EBUSY },
	};
	for (const reserve_mem_row &row : rows) {
		std::string arg = row.arg;
		EXPECT_EQ(reserve_mem_parse(arg.data()), row.ret) << row.arg;
	}
	EXPECT_EQ(reserve_mem_parse(nullptr), -EINVAL);
	phys_addr_t start, size;
	ASSERT_EQ(reserve_mem_find_by_name("trace", &start, &size), 1);
	EXPECT_EQ(size, 2 * M);
	EXPECT_EQ(start % 4096, 0u);
	EXPECT_GE(start, 1 * M);
	EXPECT_TRUE(memblock_is_region_reserved(start, size));
	ASSERT_EQ(reserve_mem_find_by_name("empty_align", &start, &size), 1);
	EXPECT_EQ(start % 64, 0u);
	EXPECT_EQ(reserve_mem_find_by_name("0123456789abcde", &start, &size), 1);
	EXPECT_EQ(reserve_mem_find_by_name("missing", &start, &size), 0);
}

// The option is read before the firmware map fills the "memory" list: the request waits and
// is reserved once memory is known; one that no longer fits is dropped with a line.
TEST_F(Memblock, ReserveMemBeforeMemoryWaitsForApply)
{
	std::string trace = "2M:4096:trace", big = "64M:4096:big", dup = "1M:64:trace";
	EXPECT_EQ(reserve_mem_parse(trace.data()), 1);
	EXPECT_EQ(reserve_mem_parse(big.data()), 1);
	EXPECT_EQ(reserve_mem_parse(dup.data()), -EBUSY);
	phys_addr_t start, size;
	EXPECT_EQ(reserve_mem_find_by_name("trace", &start, &size), 0);
	ASSERT_EQ(memblock_add(0, FAKE_SIZE), 0);
	reserve_mem_apply();
	ASSERT_EQ(reserve_mem_find_by_name("trace", &start, &size), 1);
	EXPECT_EQ(size, 2 * M);
	EXPECT_EQ(start % 4096, 0u);
	EXPECT_TRUE(memblock_is_region_reserved(start, size));
	EXPECT_EQ(reserve_mem_find_by_name("big", &start, &size), 0);
	EXPECT_EQ(log_count("reserve_mem: cannot reserve 0x04000000 bytes for big"), 1u) << shim_printk_text();
}

TEST_F(Memblock, DebugDumpListsBothTypes)
{
	ASSERT_EQ(memblock_add(0x1000, 0x9E000), 0);
	ASSERT_EQ(memblock_reserve(0x2000, 0x1000), 0);
	memblock_dump_all();
	EXPECT_EQ(log_count("MEMBLOCK configuration:"), 0u); // only with "memblock=debug"
	memblock_debug = true;
	memblock_dump_all();
	EXPECT_EQ(log_count("MEMBLOCK configuration:"), 1u);
	EXPECT_EQ(log_count(" memory size = 0x9e000 reserved size = 0x1000"), 1u);
	EXPECT_EQ(log_count(" memory[0x0]\t[0x00001000-0x0009efff], 0x0009e000 bytes flags: 0x0"), 1u) << shim_printk_text();
	EXPECT_EQ(log_count(" reserved[0x0]\t[0x00002000-0x00002fff], 0x00001000 bytes flags: 0x0"), 1u);
	EXPECT_TRUE(shim_printk_text().find("\0017 memory.cnt  = 0x1") != std::string::npos);
}

} // namespace
