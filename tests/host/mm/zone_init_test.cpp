// Start-up of the page allocator: zone layouts for typical RAM sizes with and without
// "kernelcore"/"movablecore", the memory map, and the hand-over of free boot-time memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zantor/memblock.h>
#include <zantor/mmzone.h>

#include "panic_log.h"
#include "shim/shim.h"

namespace {

constexpr unsigned long MB = 256; // pages per MiB

struct layout_row {
	const char *name;
	unsigned long ram_end_pfn;
	const char *kernelcore, *movablecore;
	unsigned long normal_start, movable_start, low_end;
};

TEST(ZoneLayout, Rows)
{
	// QEMU maps: RAM up to 128 KiB below the size for -m 64M and 512M; beyond the low limit
	// for 1G and 4G.
	const layout_row rows[] = {
		{ "64M", 0x3FE0, nullptr, nullptr, 4096, 0x3FE0, 0x3FE0 },
		{ "512M", 0x1FFE0, nullptr, nullptr, 4096, 0x1FFE0, 0x1FFE0 },
		{ "1G", 0x3FFE0, nullptr, nullptr, 4096, 0x36800, 0x36800 },
		{ "4G", 0x140000, nullptr, nullptr, 4096, 0x36800, 0x36800 },
		{ "4G movablecore=256M", 0x140000, nullptr, "256M", 4096, 0x26800, 0x36800 },
		{ "1G kernelcore=512M", 0x3FFE0, "512M", nullptr, 4096, 0x20000, 0x36800 },
		{ "1G both: the larger Movable wins", 0x3FFE0, "512M", "64M", 4096, 0x20000, 0x36800 },
		{ "1G movablecore beyond half is clipped", 0x3FFE0, nullptr, "2G", 4096, 0x1B400, 0x36800 },
		{ "512M movablecore=102M rounds up to 4M", 0x1FFE0, nullptr, "102M", 4096, 0x19400, 0x1FFE0 },
		{ "64M movablecore=16M", 0x3FE0, nullptr, "16M", 4096, 0x2C00, 0x3FE0 },
		{ "mirror gives none", 0x3FFE0, "mirror", nullptr, 4096, 0x36800, 0x36800 },
		{ "zero gives none", 0x3FFE0, nullptr, "0", 4096, 0x36800, 0x36800 },
		{ "garbage gives none", 0x3FFE0, "lots", "x1", 4096, 0x36800, 0x36800 },
		{ "12M: all DMA", 0xC00, nullptr, "4M", 0xC00, 0xC00, 0xC00 },
	};
	for (const layout_row &r : rows) {
		unsigned long kc = 0, mc = 0;
		if (r.kernelcore) {
			ASSERT_EQ(zone_core_option_parse(r.kernelcore, &kc), 0) << r.name;
		}
		if (r.movablecore) {
			ASSERT_EQ(zone_core_option_parse(r.movablecore, &mc), 0) << r.name;
		}
		unsigned long low_end = low_end_pfn_compute(r.ram_end_pfn);
		EXPECT_EQ(low_end, r.low_end) << r.name;
		struct zone_layout l;
		zone_layout_compute(low_end, kc, mc, &l);
		EXPECT_EQ(l.start_pfn[ZONE_DMA], 0u) << r.name;
		EXPECT_EQ(l.end_pfn[ZONE_DMA], r.normal_start) << r.name;
		EXPECT_EQ(l.start_pfn[ZONE_NORMAL], r.normal_start) << r.name;
		EXPECT_EQ(l.end_pfn[ZONE_NORMAL], r.movable_start) << r.name;
		EXPECT_EQ(l.start_pfn[ZONE_MOVABLE], r.movable_start) << r.name;
		EXPECT_EQ(l.end_pfn[ZONE_MOVABLE], r.low_end) << r.name;
	}
	unsigned long pages;
	EXPECT_EQ(zone_core_option_parse(nullptr, &pages), -EINVAL);
}

// 24 MiB of fake RAM with the usual hole below 1 MiB.
constexpr unsigned long FAKE_PAGES = 24 * MB;
unsigned char *fake_memory()
{
	static unsigned char *mem = (unsigned char *)aligned_alloc(4096, FAKE_PAGES * PAGE_SIZE);
	return mem;
}

class ZoneInit : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		memblock_reset_for_test();
		memset(&contig_page_data, 0, sizeof(contig_page_data));
		atomic_long_set(&_totalram_pages, 0);
		mm_host_direct_map_base = (uintptr_t)fake_memory();
		init_on_alloc = init_on_free = false;
		page_checks_enabled = false;
		ASSERT_EQ(memblock_add(0, 0x9F000), 0);
		ASSERT_EQ(memblock_add(0x100000, FAKE_PAGES * PAGE_SIZE - 0x100000), 0);
		ASSERT_EQ(memblock_reserve(0, PAGE_SIZE), 0);
		ASSERT_EQ(memblock_reserve(0x1000000, 0x200000), 0); // an image at 16 MiB
	}
};

TEST_F(ZoneInit, MemoryMapAndHandOver)
{
	struct zone_layout l;
	zone_layout_compute(FAKE_PAGES, 0, 4 * MB, &l);
	zones_setup(&l);
	ASSERT_EQ(memmap_alloc_init(FAKE_PAGES, &l), 0);
	EXPECT_EQ(max_mapnr, FAKE_PAGES);
	// 6,144 descriptors of 40 bytes.
	EXPECT_EQ(atomic_long_read(&nr_memmap_boot_pages), 60);
	const struct zone *dma = &contig_page_data.node_zones[ZONE_DMA];
	const struct zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	const struct zone *movable = &contig_page_data.node_zones[ZONE_MOVABLE];
	EXPECT_EQ(dma->spanned, 4096u);
	EXPECT_EQ(dma->present, 4096u - 97); // the hole [0x9F000, 1 MiB)
	EXPECT_EQ(normal->start_pfn, 4096u);
	EXPECT_EQ(normal->spanned, 1024u);
	EXPECT_EQ(movable->start_pfn, 5120u);
	EXPECT_EQ(movable->spanned, 1024u);
	EXPECT_EQ(page_zonenum(&mem_map[4095]), (unsigned)ZONE_DMA);
	EXPECT_EQ(page_zonenum(&mem_map[4096]), (unsigned)ZONE_NORMAL);
	EXPECT_EQ(page_zonenum(&mem_map[5120]), (unsigned)ZONE_MOVABLE);
	EXPECT_TRUE(page_flag_test(&mem_map[5000], PG_reserved));
	EXPECT_EQ(pageblock_migratetype_get(&mem_map[5500], 5500), MIGRATE_MOVABLE);

	u64 free_before = 0;
	{
		u64 i;
		phys_addr_t s, e;
		for_each_free_mem_range(i, MEMBLOCK_NONE, &s, &e)
			free_before += (e - s) >> PAGE_SHIFT;
	}
	unsigned long freed = memblock_free_all();
	EXPECT_EQ(freed, free_before);
	EXPECT_EQ((u64)atomic_long_read(&_totalram_pages), free_before);
	unsigned long sum = 0;
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		const struct zone *zone = &contig_page_data.node_zones[z];
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), zone_managed_pages(zone)) << z;
		sum += zone_managed_pages(zone);
		// Every free block lies in its zone, aligned to its order.
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
			const struct page_frame *p;
			list_for_each_entry(p, &zone->free_lists[o].free_list[MIGRATE_MOVABLE], links) {
				unsigned long pfn = page_to_pfn(p);
				EXPECT_EQ(pfn & ((1UL << o) - 1), 0u);
				EXPECT_TRUE(zone_spans_pfn(zone, pfn) && zone_spans_pfn(zone, pfn + (1UL << o) - 1));
			}
		}
	}
	EXPECT_EQ(sum, freed);
	// Reserved pages stay reserved and out of the lists.
	EXPECT_TRUE(page_flag_test(&mem_map[0], PG_reserved));
	EXPECT_TRUE(page_flag_test(&mem_map[0x1000], PG_reserved));
	EXPECT_FALSE(is_free_buddy_page(&mem_map[0x1100]));
	EXPECT_FALSE(is_free_buddy_page(&mem_map[0xA0]));
	EXPECT_TRUE(is_free_buddy_page(&mem_map[0x200]));
	EXPECT_FALSE(page_flag_test(&mem_map[0x200], PG_reserved));
	// The memory map's own pages stay reserved.
	unsigned long map_pfn = (unsigned long)(((uintptr_t)mem_map - mm_host_direct_map_base) >> PAGE_SHIFT);
	EXPECT_FALSE(is_free_buddy_page(&mem_map[map_pfn]));

	zonelists_build_all();
	EXPECT_EQ(log_count("Built 1 zonelists, mobility grouping on.  Total pages: " + std::to_string(freed)), 1u);
}

TEST_F(ZoneInit, HandOverStopsAtTheLimit)
{
	struct zone_layout l;
	zone_layout_compute(FAKE_PAGES, 0, 0, &l);
	zones_setup(&l);
	ASSERT_EQ(memmap_alloc_init(FAKE_PAGES, &l), 0);
	memblock_set_current_limit(8 * 1024 * 1024);
	unsigned long freed = memblock_free_all();
	EXPECT_EQ(freed, (0x9FUL - 1) + (8 * MB - 256));
	EXPECT_FALSE(is_free_buddy_page(&mem_map[8 * MB]));
}

TEST_F(ZoneInit, InitOnFreeZeroesHandedOverPages)
{
	struct zone_layout l;
	zone_layout_compute(FAKE_PAGES, 0, 0, &l);
	zones_setup(&l);
	ASSERT_EQ(memmap_alloc_init(FAKE_PAGES, &l), 0);
	memset(fake_memory() + 0x300000, 0xEE, 0x1000);
	init_on_free = true;
	mem_auto_init_report();
	EXPECT_TRUE(page_checks_enabled);
	EXPECT_EQ(log_count("mem auto-init: stack:all(zero), heap alloc:off, heap free:on"), 1u);
	EXPECT_EQ(log_count("mem auto-init: clearing system memory may take some time..."), 1u);
	(void)memblock_free_all();
	EXPECT_EQ(fake_memory()[0x300000], 0);
	EXPECT_EQ(log_count("BUG: Bad page state"), 0u);
	init_on_free = false;
	page_checks_enabled = false;
}

TEST_F(ZoneInit, ReservedAreasGoBackToTheAllocator)
{
	struct zone_layout l;
	zone_layout_compute(FAKE_PAGES, 0, 0, &l);
	zones_setup(&l);
	std::string arg = "2M:4096:trace";
	ASSERT_EQ(reserve_mem_parse(arg.data()), 1);
	ASSERT_EQ(memmap_alloc_init(FAKE_PAGES, &l), 0);
	unsigned long freed = memblock_free_all();
	phys_addr_t start, size;
	ASSERT_EQ(reserve_mem_find_by_name("trace", &start, &size), 1);
	EXPECT_FALSE(is_free_buddy_page(&mem_map[start >> PAGE_SHIFT]));
	memset(fake_memory() + start, 0x77, size);

	EXPECT_EQ(reserve_mem_release("trace"), 1);
	EXPECT_EQ(log_count("Freeing reserve_mem:trace memory: 2048K"), 1u);
	EXPECT_EQ((unsigned long)atomic_long_read(&_totalram_pages), freed + 512);
	EXPECT_TRUE(is_free_buddy_page(&mem_map[start >> PAGE_SHIFT]));
	EXPECT_EQ(fake_memory()[start], 0);
	EXPECT_EQ(fake_memory()[start + size - 1], 0);
	EXPECT_EQ(reserve_mem_release("trace"), 0);
	EXPECT_EQ(reserve_mem_find_by_name("trace", &start, &size), 0);

	// Poison -1 leaves the memory alone; 0xCC fills each page first; less than a page after
	// rounding frees nothing and prints nothing.
	unsigned char *a = fake_memory() + 0x1000000; // the image at 16 MiB, still reserved
	memset(a, 0x11, 0x3000);
	shim_printk_clear();
	EXPECT_EQ(reserved_area_free(a, a + 0x1000, -1, "initmem"), 1u);
	EXPECT_EQ(a[0], 0x11);
	EXPECT_EQ(log_count("Freeing initmem memory: 4K"), 1u);
	EXPECT_EQ(reserved_area_free(a + 0x1000, a + 0x2000, 0xCC, nullptr), 1u);
	EXPECT_EQ(a[0x1000], 0xCC);
	EXPECT_EQ(a[0x1FFF], 0xCC);
	EXPECT_EQ(reserved_area_free(a + 0x2001, a + 0x3FFF, 0xCC, "tiny"), 0u);
	EXPECT_EQ(a[0x2001], 0x11);
	EXPECT_EQ(log_count("Freeing tiny"), 0u);
}

} // namespace
