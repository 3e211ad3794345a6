// Start-up cases of the page allocator on the live node (test image only): "mm-pages" (every
// order to failure and back, DMA placement, the per-CPU lists, exact sizes, the permitted
// mask), "mm-zones" (zone spans and Movable placement), "mm-exhaust" (allocation until
// failure ends in null), "mm-reserve-mem" (a named reservation found and released), "mm-bad-page" and "mm-order11" (their reports; not part of "all").
#include <zantor/gfp.h>
#include <zantor/memblock.h>
#include <zantor/mm.h>
#include <zantor/mmzone.h>
#include <zantor/smp.h>
#include <zantor/taint.h>
#include <zantor/vmstat.h>

#include "../kernel/boottest/boottest.h"
#include "mm_page.h"

namespace {

struct zone_counts {
	unsigned long blocks[MAX_NR_ZONES][NR_PAGE_ORDERS];
	long free[MAX_NR_ZONES];
};

// Both read after draining this CPU's lists and folding its counter differences.
void zone_counts_read(struct zone_counts *c)
{
	pcp_drain_local(nullptr);
	(void)vmstat_fold_local(false);
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
			c->blocks[z][o] = zone->free_lists[o].block_count;
		c->free[z] = atomic_long_read(&zone->vm_stat[NR_FREE_PAGES]);
	}
}

bool zone_counts_equal(const struct zone_counts *a, const struct zone_counts *b)
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		if (a->free[z] != b->free[z])
			return false;
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
			if (a->blocks[z][o] != b->blocks[z][o])
				return false;
	}
	return true;
}

bool free_count_matches_lists(const struct zone_counts *c)
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		long sum = 0;
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
			sum += (long)(c->blocks[z][o] << o);
		if (sum != c->free[z])
			return false;
	}
	return true;
}

// Allocates blocks of one order until the allocator says no, chaining them through their own
// links; returns the number taken.
unsigned long take_until_failure(gfp_t gfp, unsigned int order, struct list_head *taken)
{
	unsigned long n = 0;
	for (;;) {
		struct page_frame *page = alloc_pages(gfp, order);
		if (!page)
			return n;
		list_add(&page->links, taken);
		n++;
	}
}

void give_back(struct list_head *taken, unsigned int order)
{
	while (!list_empty(taken)) {
		struct page_frame *page = list_first_entry(taken, struct page_frame, links);
		list_del(&page->links);
		__free_pages(page, order);
	}
}

void check(const char *name, bool ok, const char *why)
{
	if (ok)
		boottest_pass(name);
	else
		boottest_fail(name, "%s", why);
}

void boottest_mm_pages(const char *)
{
	struct zone_counts before, after;
	zone_counts_read(&before);
	check("mm/free-count-is-list-sum", free_count_matches_lists(&before), "nr_free_pages differs from the lists");
	bool ok = true;
	for (unsigned int order = 0; order <= MAX_PAGE_ORDER && ok; order++) {
		LIST_HEAD(taken);
		unsigned long n = take_until_failure(GFP_KERNEL | __GFP_NOWARN, order, &taken);
		give_back(&taken, order);
		zone_counts_read(&after);
		if (!n || !zone_counts_equal(&before, &after)) {
			boottest_fail("mm/every-order-to-failure", "order %u: %lu blocks, counts differ", order, n);
			ok = false;
		}
	}
	if (ok)
		boottest_pass("mm/every-order-to-failure");

	ok = true;
	for (unsigned int i = 0; i < 16; i++) {
		struct page_frame *page = alloc_pages(GFP_KERNEL | GFP_DMA, i & 3);
		if (!page || page_to_pfn(page) + (1UL << (i & 3)) > ZONE_DMA_END_PFN)
			ok = false;
		if (page)
			__free_pages(page, i & 3);
	}
	check("mm/gfp-dma-below-16m", ok, "a GFP_DMA block above pfn 4096");

	struct page_frame *page = alloc_pages(GFP_KERNEL, 0);
	if (!page) {
		boottest_fail("mm/order0-free-to-cpu-list", "no page");
	} else {
		struct zone *zone = page_zone(page);
		(void)vmstat_fold_local(false);
		long free = atomic_long_read(&zone->vm_stat[NR_FREE_PAGES]);
		int count = zone_pcp(zone, smp_processor_id())->count;
		__free_pages(page, 0);
		(void)vmstat_fold_local(false);
		ok = zone_pcp(zone, smp_processor_id())->count == count + 1 &&
		     atomic_long_read(&zone->vm_stat[NR_FREE_PAGES]) == free;
		check("mm/order0-free-to-cpu-list", ok, "the free reached the zone instead of the CPU's list");
	}

	zone_counts_read(&before);
	void *exact = alloc_pages_exact(3 * PAGE_SIZE, GFP_KERNEL);
	if (!exact) {
		boottest_fail("mm/alloc-pages-exact", "no memory");
	} else {
		struct page_frame *first = virt_to_page(exact);
		ok = (page_to_pfn(first) & 3) == 0 && first[1]._refcount == 1 && first[2]._refcount == 1 &&
		     first[3]._refcount == 0;
		free_pages_exact(exact, 3 * PAGE_SIZE);
		zone_counts_read(&after);
		check("mm/alloc-pages-exact", ok && zone_counts_equal(&before, &after),
		      "the tail page or the counts after the free");
	}

	check("mm/gfp-permitted-mask", gfp_permitted_mask == 0x01FFFFFF, "not opened by the first kernel thread");

	// 1,000 entries asked: 1,024 of 8 bytes, two pages from the page allocator, zeroed.
	unsigned int shift = 0, mask = 0;
	u64 *table = (u64 *)large_system_hash_alloc("Selftest", 8, 1000, 0, HASH_ZERO, &shift, &mask, 0, 0);
	ok = table && shift == 10 && mask == 1023 && !table[0] && !table[1023];
	check("mm/large-system-hash", ok, "size or contents of the table");
	if (table)
		free_pages_exact(table, 8192);
}
BOOTTEST_CASE(mm_pages, "mm-pages", boottest_mm_pages, 0);

void boottest_mm_zones(const char *)
{
	unsigned long end = 0, present = 0;
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		const struct zone *zone = &contig_page_data.node_zones[z];
		if (zone->spanned && zone->start_pfn + zone->spanned > end)
			end = zone->start_pfn + zone->spanned;
		present += zone->present;
	}
	check("mm/zones-end-below-lowmem-limit", end <= LOWMEM_LIMIT_PFN && max_mapnr == end, "a zone past the limit");
	check("mm/totalram-below-present",
	      (unsigned long)atomic_long_read(&_totalram_pages) <= present && atomic_long_read(&_totalram_pages) > 0,
	      "managed pages exceed present pages");

	const struct zone *movable = &contig_page_data.node_zones[ZONE_MOVABLE];
	bool ok = true;
	for (unsigned int i = 0; i < 64 && ok; i++) {
		struct page_frame *k = alloc_pages(GFP_KERNEL, 0);
		struct page_frame *u = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
		if (!k || !u || page_zonenum(k) == ZONE_MOVABLE)
			ok = false;
		else if (movable->present && page_zonenum(u) != ZONE_MOVABLE)
			ok = false;
		if (k)
			__free_pages(k, 0);
		if (u)
			__free_pages(u, 0);
	}
	check("mm/only-highuser-movable-in-movable", ok, "zone placement");
}
BOOTTEST_CASE(mm_zones, "mm-zones", boottest_mm_zones, 0);

void boottest_mm_exhaust(const char *)
{
	LIST_HEAD(taken);
	unsigned long n = take_until_failure(GFP_KERNEL, 0, &taken);
	give_back(&taken, 0);
	check("mm/exhaust-ends-in-null", n > 0 && page_group_by_mobility_disabled == false,
	      "nothing allocated or mobility grouping off");
}
BOOTTEST_CASE(mm_exhaust, "mm-exhaust", boottest_mm_exhaust, 0);

// Needs "reserve_mem=2M:4096:trace" on the command line.
void boottest_mm_reserve_mem(const char *)
{
	phys_addr_t start = 0, size = 0;
	bool found = reserve_mem_find_by_name("trace", &start, &size) == 1;
	check("mm/reserve-mem-found", found && size == 0x200000 && !(start & 4095), "no 2 MiB reservation named trace");
	bool released = found && reserve_mem_release("trace") == 1;
	check("mm/reserve-mem-released", released && reserve_mem_find_by_name("trace", &start, &size) == 0,
	      "still found after its release");
}
BOOTTEST_CASE(mm_reserve_mem, "mm-reserve-mem", boottest_mm_reserve_mem, 1);

void boottest_mm_bad_page(const char *)
{
	struct page_frame *page = alloc_pages(GFP_KERNEL, 0);
	if (!page) {
		boottest_fail("mm/bad-page", "no page");
		return;
	}
	struct zone *zone = page_zone(page);
	struct zone_counts before, after;
	zone_counts_read(&before);
	int count = zone_pcp(zone, smp_processor_id())->count;
	page->mapping = 0x1000;
	__free_pages(page, 0);
	zone_counts_read(&after);
	bool ok = zone_pcp(zone, smp_processor_id())->count <= count && zone_counts_equal(&before, &after) &&
		  !is_free_buddy_page(page) && test_taint(TAINT_BAD_PAGE);
	check("mm/bad-page-stays-out", ok, "the page reached the free lists or no taint");
}
BOOTTEST_CASE(mm_bad_page, "mm-bad-page", boottest_mm_bad_page, 1);

void boottest_mm_order11(const char *)
{
	bool ok = alloc_pages(GFP_KERNEL, 11) == nullptr && alloc_pages(GFP_KERNEL, 11) == nullptr;
	check("mm/order11-null", ok, "an order-11 block");
}
BOOTTEST_CASE(mm_order11, "mm-order11", boottest_mm_order11, 1);

} // namespace
