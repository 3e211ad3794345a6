// Per-CPU page lists, the allocation entry and its smaller relatives, and the memory counters,
// on a fake node of 4,096 pages: DMA [0, 512), Normal [512, 4096), all free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zantor/gfp.h>
#include <zantor/mm.h>
#include <zantor/mutex.h>
#include <zantor/mmzone.h>
#include <zantor/spinlock.h>
#include <zantor/vmstat.h>

#include "mm_page.h"
#include "panic_log.h"
#include "shim/core_shim.h"
#include "shim/shim.h"

#include "fake_node.h"

namespace {

size_t log_has(const std::string &needle)
{
	size_t n = 0;
	for (const auto &l : log_lines())
		n += l.find(needle) != std::string::npos;
	return n;
}

long nr_free(struct zone *z) { return atomic_long_read(&z->vm_stat[NR_FREE_PAGES]); }

unsigned long events(enum vm_event_item item)
{
	unsigned long all[NR_VM_EVENT_ITEMS];
	all_vm_events(all);
	return all[item];
}

// Every page of the node free, managed and in the buddy lists; per-CPU sets as asked.
void setup_node(bool percpu_sets)
{
	fake_node_reset();
	page_checks_enabled = init_on_free = init_on_alloc = false;
	percpu_pagelist_high_fraction = 0;
	atomic_long_set(&_totalram_pages, 0);
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
		pcp_boot_set_attach(&contig_page_data.node_zones[z]);
	for (unsigned long pfn = 0; pfn < NR_PAGES; pfn += 256) {
		zone_free_pages(page_zone(&fake_map[pfn]), &fake_map[pfn], pfn, 8, 0);
		atomic_long_add(256, &page_zone(&fake_map[pfn])->managed);
		atomic_long_add(256, &_totalram_pages);
	}
	zonelists_build_all();
	if (percpu_sets) {
		zone_pcp_init(dma());
		zone_pcp_init(normal());
	}
	bad_page_reset_for_test();
}

class PageAlloc : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		setup_node(true);
		shim_printk_clear();
	}
	void TearDown() override
	{
		page_checks_enabled = false;
		gfp_permitted_mask = GFP_BOOT_MASK;
	}
	struct pcp_pageset *pcp(struct zone *z) { return zone_pcp(z, 0); }
	// Makes the Normal set's limits exact for a row.
	void set_limits(int high, int high_min, int high_max, int batch)
	{
		struct pcp_pageset *p = pcp(normal());
		p->high = high;
		p->high_min = high_min;
		p->high_max = high_max;
		p->batch = batch;
	}
};

TEST_F(PageAlloc, BatchAndHighSizes)
{
	struct row {
		long managed;
		int batch;
	};
	// min(managed / 1024, 256) / 4, to a power of two plus half, minus one.
	const row rows[] = { { 262144, 63 }, { 1 << 20, 63 }, { 131072, 31 }, { 16384, 3 }, { 4096, 1 }, { 0, 1 } };
	for (const row &r : rows) {
		atomic_long_set(&normal()->managed, r.managed);
		EXPECT_EQ(zone_batch_size(normal()), r.batch) << r.managed;
	}

	atomic_long_set(&normal()->managed, 100000);
	normal()->watermark[WMARK_LOW] = 2000;
	normal()->boost = 400;
	// Low watermark with boost over the online CPUs, at least four batches.
	EXPECT_EQ(pcp_high_size(normal(), 3, 0, 0), 2400);
	EXPECT_EQ(pcp_high_size(normal(), 3, 1, 0), 1200);
	EXPECT_EQ(pcp_high_size(normal(), 1000, 0, 0), 4000);
	EXPECT_EQ(pcp_high_size(normal(), 3, 0, 8), 12500);
	shim_set_cpu_masks(0xF, 0xF, 0x3, 4);
	EXPECT_EQ(pcp_high_size(normal(), 3, 0, 8), 6250);
}

TEST_F(PageAlloc, AllocCountRows)
{
	struct row {
		int high, high_min, high_max, batch, count, alloc_factor;
		unsigned int order;
		bool under_high;
		int want, high_after, factor_after;
	};
	const row rows[] = {
		// Disabled set (the boot set's limits): one block.
		{ 0, 0, 0, 1, 0, 0, 0, false, 1, 0, 0 },
		// Fixed limits: order 0 takes the batch while there is room and raises the factor.
		{ 100, 100, 100, 10, 0, 0, 0, false, 10, 100, 1 },
		// Auto-tuning grows high by the batch first.
		{ 100, 100, 400, 10, 0, 1, 0, false, 20, 120, 2 },
		// Under the high watermark high does not grow; room caps the count.
		{ 100, 100, 400, 10, 85, 2, 0, true, 10, 100, 2 },
		// Higher orders: the batch shifted by the order, at least 2.
		{ 100, 100, 100, 10, 0, 0, 2, false, 2, 100, 0 },
		{ 100, 100, 100, 31, 0, 0, 3, false, 3, 100, 0 },
		// high below its floor is clamped first.
		{ 5, 100, 400, 10, 0, 0, 1, false, 5, 110, 0 },
	};
	for (const row &r : rows) {
		set_limits(r.high, r.high_min, r.high_max, r.batch);
		struct pcp_pageset *p = pcp(normal());
		p->count = r.count;
		p->alloc_factor = (u8)r.alloc_factor;
		normal()->flags = r.under_high ? 1UL << ZONE_FLAG_UNDER_HIGH : 0;
		EXPECT_EQ(pcp_alloc_count(p, normal(), r.order), r.want) << r.high << "/" << r.order;
		EXPECT_EQ(p->high, r.high_after) << r.high << "/" << r.order;
		EXPECT_EQ(p->alloc_factor, r.factor_after) << r.high << "/" << r.order;
	}
}

TEST_F(PageAlloc, BootSetDrainsEveryFreeAndRefillsOneBlock)
{
	setup_node(false);
	long before = nr_free(normal());
	struct page_frame *page = pcp_take(normal(), normal(), 0, MIGRATE_MOVABLE, AM_WMARK_LOW);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(nr_free(normal()), before - 1);
	EXPECT_EQ(pcp(normal())->count, 0);
	frozen_pages_free(page, 0, 0);
	EXPECT_EQ(pcp(normal())->count, 0);
	EXPECT_EQ(nr_free(normal()), before);
}

TEST_F(PageAlloc, OrderZeroFreeGoesToTheSetNotTheZone)
{
	set_limits(1000, 1000, 1000, 31);
	unsigned long frees = events(PGFREE);
	struct page_frame *page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(page, nullptr);
	long free_after_alloc = nr_free(normal());
	int count = pcp(normal())->count;
	__free_pages(page, 0);
	EXPECT_EQ(pcp(normal())->count, count + 1);
	EXPECT_EQ(nr_free(normal()), free_after_alloc);
	EXPECT_EQ(events(PGFREE), frees + 1);
	// The page is the first one on its list, and draining gives it back.
	EXPECT_EQ(list_first_entry(&pcp(normal())->lists[pcp_list_index(0, MIGRATE_UNMOVABLE)], struct page_frame, links),
		  page);
	pcp_drain_local(nullptr);
	EXPECT_EQ(pcp(normal())->count, 0);
	EXPECT_EQ(nr_free(normal()), (long)(NR_PAGES - DMA_END));
}

TEST_F(PageAlloc, FreeCommitLimits)
{
	struct page_frame *blocks[40];
	// Reclaim running on the zone: high drops by max(free_count, batch) and a free drains
	// clamp(free_count, batch, limit - batch) with limit = min(batch * 4, lowered high).
	set_limits(200, 20, 400, 4);
	for (int i = 0; i < 30; i++)
		blocks[i] = pcp_take(normal(), normal(), 0, MIGRATE_MOVABLE, AM_WMARK_LOW);
	for (int i = 0; i < 30; i++)
		frozen_pages_free(blocks[i], 0, 0);
	struct pcp_pageset *p = pcp(normal());
	ASSERT_GT(p->count, 16);
	normal()->flags = 1UL << ZONE_FLAG_RECLAIMING;
	struct page_frame *one = pcp_take(normal(), normal(), 0, MIGRATE_MOVABLE, AM_WMARK_LOW);
	int count = p->count, high = p->high;
	frozen_pages_free(one, 0, 0);
	int f = p->free_count > 4 ? p->free_count : 4;
	int lowered = high - f > 20 ? high - f : 20;
	EXPECT_EQ(p->high, lowered);
	int limit = lowered < 16 ? lowered : 16;
	int drained = p->free_count < 4 ? 4 : p->free_count > limit - 4 ? limit - 4 : p->free_count;
	EXPECT_EQ(p->count, count + 1 - drained);
	normal()->flags = 0;
	pcp_drain_local(nullptr);

	// Order-2 frees in a row: once free_count reaches batch + high_min / 2 a free drains up to
	// batch * 32 pages at once and lowers high by batch * 32.
	set_limits(400, 8, 400, 2);
	p->free_count = 0;
	p->flags = 0;
	for (int i = 0; i < 6; i++)
		blocks[i] = pcp_take(normal(), normal(), 2, MIGRATE_MOVABLE, AM_WMARK_LOW);
	int i = 0;
	for (; i < 6; i++) {
		int before = p->count;
		frozen_pages_free(blocks[i], 2, 0);
		if (p->count < before)
			break;
	}
	EXPECT_EQ(p->count, 0);
	EXPECT_EQ(p->high, 400 - 64);
	while (++i < 6)
		frozen_pages_free(blocks[i], 2, 0);
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free(normal()), (long)(NR_PAGES - DMA_END));
}

TEST_F(PageAlloc, BulkDrainStartsWithTheFreedBlocksList)
{
	// Fill two lists, then drain: the start list goes first, then round robin after it.
	set_limits(1000, 1000, 1000, 1);
	struct pcp_pageset *p = pcp(normal());
	struct page_frame *a = pcp_take(normal(), normal(), 0, MIGRATE_UNMOVABLE, AM_WMARK_LOW);
	struct page_frame *b = pcp_take(normal(), normal(), 1, MIGRATE_MOVABLE, AM_WMARK_LOW);
	frozen_pages_free(a, 0, 0);
	frozen_pages_free(b, 1, 0);
	ASSERT_EQ(p->count, 3);
	unsigned long flags;
	spin_lock_irqsave(&p->lock, flags);
	pcp_free_bulk(normal(), 2, p, pcp_list_index(1, MIGRATE_MOVABLE));
	spin_unlock_irqrestore(&p->lock, flags);
	EXPECT_EQ(p->count, 1);
	EXPECT_TRUE(list_empty(&p->lists[pcp_list_index(1, MIGRATE_MOVABLE)]));
	EXPECT_FALSE(list_empty(&p->lists[pcp_list_index(0, MIGRATE_UNMOVABLE)]));
}

TEST_F(PageAlloc, FullDrainWhileAnotherRunsReturnsAtOnce)
{
	set_limits(1000, 1000, 1000, 31);
	__free_pages(alloc_pages(GFP_KERNEL, 0), 0);
	int count = pcp(normal())->count;
	ASSERT_GT(count, 0);
	struct mutex *drain_mutex = pcp_drain_mutex_for_test();
	mutex_lock(drain_mutex);
	pcp_drain_all(nullptr);
	EXPECT_EQ(pcp(normal())->count, count);
	mutex_unlock(drain_mutex);
	pcp_drain_all(nullptr);
	EXPECT_EQ(pcp(normal())->count, 0);
}

TEST_F(PageAlloc, TakeWithTheSetBusyUsesTheBuddyLists)
{
	set_limits(1000, 1000, 1000, 31);
	struct pcp_pageset *p = pcp(normal());
	spin_lock(&p->lock);
	struct page_frame *page = alloc_pages(GFP_KERNEL, 0);
	EXPECT_NE(page, nullptr);
	EXPECT_EQ(p->count, 0);
	// A free with the set busy goes straight to the zone.
	long before = nr_free(normal());
	__free_pages(page, 0);
	EXPECT_EQ(nr_free(normal()), before + 1);
	spin_unlock(&p->lock);
}

TEST_F(PageAlloc, EveryOrderToFailureAndBack)
{
	for (unsigned int order = 0; order <= MAX_PAGE_ORDER; order++) {
		unsigned long counts[NR_PAGE_ORDERS];
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
			counts[o] = normal()->free_lists[o].block_count;
		long free_before = nr_free(normal());
		std::vector<struct page_frame *> pages;
		for (;;) {
			struct page_frame *page = alloc_pages(GFP_KERNEL | __GFP_NOWARN, order);
			if (!page)
				break;
			ASSERT_LT(pages.size(), NR_PAGES);
			pages.push_back(page);
		}
		EXPECT_FALSE(pages.empty()) << order;
		for (struct page_frame *page : pages)
			__free_pages(page, order);
		pcp_drain_local(nullptr);
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
			EXPECT_EQ(normal()->free_lists[o].block_count, counts[o]) << order << "/" << o;
		EXPECT_EQ(nr_free(normal()), free_before) << order;
	}
}

TEST_F(PageAlloc, ZonesAndWatermarks)
{
	// GFP_DMA only from DMA; the Normal zone is taken first and DMA is its fallback.
	struct page_frame *page = alloc_pages(GFP_DMA | GFP_KERNEL, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_LT(page_to_pfn(page), DMA_END);
	page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_GE(page_to_pfn(page), DMA_END);

	// Below the min watermark GFP_NOWAIT fails without a report; GFP_ATOMIC may go lower.
	for (unsigned int z = 0; z < 2; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		unsigned long free = (unsigned long)nr_free(zone);
		zone->watermark[WMARK_MIN] = free;
		zone->watermark[WMARK_LOW] = zone->watermark[WMARK_HIGH] = free + 10;
	}
	shim_printk_clear();
	EXPECT_EQ(alloc_pages(GFP_NOWAIT, 0), nullptr);
	EXPECT_EQ(log_has("page allocation failure"), 0u);
	EXPECT_NE(alloc_pages(GFP_ATOMIC, 0), nullptr);
}

TEST_F(PageAlloc, FailureEndsInOneReport)
{
	gfp_permitted_mask = GFP_ALL_MASK;
	std::vector<struct page_frame *> pages;
	struct page_frame *page;
	while ((page = alloc_pages(GFP_KERNEL, 0)) != nullptr) {
		ASSERT_LT(pages.size(), NR_PAGES);
		pages.push_back(page);
	}
	EXPECT_GT(pages.size(), NR_PAGES / 2);
	EXPECT_EQ(log_has("page allocation failure: order:0, mode:0xcc0(GFP_KERNEL), nodemask=(null)"), 1u)
		<< shim_printk_text();
	// A second failure within 10 seconds prints nothing.
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 0), nullptr);
	EXPECT_EQ(log_has("page allocation failure"), 1u);
	for (struct page_frame *p : pages)
		__free_pages(p, 0);
}

TEST_F(PageAlloc, OrderAboveTenWarnsOnce)
{
	size_t warnings = shim_warnings().size();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 11), nullptr);
	EXPECT_EQ(shim_warnings().size(), warnings);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 11), nullptr);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 12), nullptr);
	EXPECT_EQ(shim_warnings().size(), warnings + 1);
}

TEST_F(PageAlloc, PermittedMaskStripsReclaimAtBoot)
{
	EXPECT_EQ(GFP_BOOT_MASK, 0x01FFF33Fu);
	EXPECT_EQ(gfp_permitted_mask & GFP_KERNEL, 0u);
	// A GFP_KERNEL request still succeeds (it simply cannot reclaim).
	EXPECT_NE(alloc_pages(GFP_KERNEL, 0), nullptr);
}

TEST_F(PageAlloc, ExactSizes)
{
	long before = nr_free(normal()) + nr_free(dma());
	void *p = alloc_pages_exact(12288, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	struct page_frame *page = virt_to_page(p);
	EXPECT_EQ(page_to_pfn(page) & 3, 0u);
	// The fourth page went back at once.
	EXPECT_EQ(page[3]._refcount, 0);
	EXPECT_EQ(page[1]._refcount, 1);
	free_pages_exact(p, 12288);
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free(normal()) + nr_free(dma()), before);
	EXPECT_EQ(alloc_pages_exact(0, GFP_KERNEL), nullptr);
}

TEST_F(PageAlloc, BulkRows)
{
	struct page_frame *array[10] = {};
	struct page_frame *filled = alloc_pages(GFP_KERNEL, 0);
	// Three leading entries filled, one missing: the single-page path.
	array[0] = array[1] = array[2] = filled;
	EXPECT_EQ(alloc_pages_bulk_noprof(GFP_KERNEL, 0, nullptr, 4, array), 4u);
	EXPECT_NE(array[3], nullptr);
	struct page_frame *second[10] = {};
	second[0] = second[5] = filled;
	EXPECT_EQ(alloc_pages_bulk_noprof(GFP_KERNEL, 0, nullptr, 10, second), 10u);
	for (int i = 1; i < 10; i++) {
		ASSERT_NE(second[i], nullptr) << i;
		if (i != 5) {
			EXPECT_EQ(second[i]->_refcount, 1) << i;
		}
	}
	EXPECT_EQ(second[5], filled);
	EXPECT_EQ(alloc_pages_bulk_noprof(GFP_KERNEL, 0, nullptr, 0, second), 0u);
}

TEST_F(PageAlloc, ContigRangeAndFolios)
{
	struct page_frame *folio = __folio_alloc_noprof(GFP_KERNEL, 3, 0, nullptr);
	ASSERT_NE(folio, nullptr);
	size_t warnings = shim_warnings().size();
	free_contig_range(page_to_pfn(folio), 4);
	EXPECT_EQ(shim_warnings().size(), warnings + 1);
	EXPECT_EQ(folio->_refcount, 1);
	free_contig_range(page_to_pfn(folio), 8);
	EXPECT_EQ(shim_warnings().size(), warnings + 1);
	EXPECT_TRUE(is_free_buddy_page(folio) || pcp(page_zone(folio))->count >= 8);

	struct page_frame *block = alloc_pages(GFP_KERNEL, 2);
	split_page(block, 2);
	block[1]._refcount = 2;
	free_contig_range(page_to_pfn(block), 4);
	EXPECT_EQ(shim_warnings().size(), warnings + 2);
	EXPECT_EQ(block[1]._refcount, 1);
}

TEST_F(PageAlloc, Fragments)
{
	struct page_frag_cache nc = {};
	char *a = (char *)__page_frag_alloc_align(&nc, 100, GFP_KERNEL, ~0U);
	char *b = (char *)__page_frag_alloc_align(&nc, 100, GFP_KERNEL, ~63U);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b - a, 128);
	struct page_frame *head = virt_to_page(a);
	EXPECT_EQ(head->_refcount, 32769);
	EXPECT_EQ(nc.pagecnt_bias, 32767);
	// Larger than a page and not fitting: refused, the block kept.
	nc.offset = (u16)(PAGE_SIZE * 8 - 16);
	EXPECT_EQ(__page_frag_alloc_align(&nc, 5000, GFP_KERNEL, ~0U), nullptr);
	EXPECT_NE(nc.encoded_page, 0u);
	page_frag_free(a);
	page_frag_free(b);
	page_frag_cache_drain(&nc);
	EXPECT_EQ(nc.encoded_page, 0u);
	EXPECT_EQ(head->_refcount, 0);
}

TEST_F(PageAlloc, NolockEntry)
{
	EXPECT_EQ(alloc_pages_nolock_noprof(0, -1, 4), nullptr);
	EXPECT_EQ(alloc_pages_nolock_noprof(GFP_KERNEL, -1, 0), nullptr);
	struct page_frame *page = alloc_pages_nolock_noprof(0, -1, 1);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page->_refcount, 1);
	EXPECT_TRUE(page_flag_test(page, PG_head));
	pages_free_trylock(page, 1);
}

TEST_F(PageAlloc, PageSnapshots)
{
	// A page inside a free block: the buddy flag without a type of its own.
	struct page_snapshot ps;
	snapshot_page(&ps, &fake_map[1024 + 700]);
	EXPECT_EQ(ps.flags, PAGE_SNAPSHOT_FAITHFUL | PAGE_SNAPSHOT_PG_BUDDY);
	EXPECT_EQ(ps.pfn, 1024u + 700);
	EXPECT_EQ(ps.idx, 0u);

	struct page_frame *folio = __folio_alloc_noprof(GFP_KERNEL, 2, 0, nullptr);
	ASSERT_NE(folio, nullptr);
	snapshot_page(&ps, folio + 3);
	EXPECT_EQ(ps.flags, PAGE_SNAPSHOT_FAITHFUL);
	EXPECT_EQ(ps.idx, 3u);
	EXPECT_EQ(ps.folio_copy[0]._refcount, 1);
	EXPECT_EQ(memcmp(&ps.folio_copy[1], folio + 1, sizeof(*folio)), 0);

	// A tail whose head does not describe it: the snapshot gives up and the dump says so.
	struct page_frame *stray = &fake_map[3000];
	stray->compound_head = (uintptr_t)&fake_map[2048] + 1;
	snapshot_page(&ps, stray);
	EXPECT_EQ(ps.flags, 0u);
	EXPECT_EQ(ps.page_copy.compound_head, 0u);
	dump_page(stray, nullptr);
	EXPECT_EQ(log_count("page does not match folio"), 1u) << shim_printk_text();
	stray->compound_head = 0;
}

class Vmstat : public PageAlloc {};

TEST_F(Vmstat, RuleQFoldsWithOverstep)
{
	struct zone_stat_diffs *d = zone_stat_diffs_of(normal(), 0);
	d->threshold = 32;
	long before = atomic_long_read(&normal()->vm_stat[NR_ZONE_ACTIVE_FILE]);
	for (int i = 0; i < 32; i++)
		__inc_zone_state(normal(), NR_ZONE_ACTIVE_FILE);
	EXPECT_EQ(atomic_long_read(&normal()->vm_stat[NR_ZONE_ACTIVE_FILE]), before);
	__inc_zone_state(normal(), NR_ZONE_ACTIVE_FILE);
	EXPECT_EQ(atomic_long_read(&normal()->vm_stat[NR_ZONE_ACTIVE_FILE]), before + 49);
	EXPECT_EQ(d->diff[NR_ZONE_ACTIVE_FILE], -16);
	// The decrement side leaves +16.
	d->diff[NR_ZONE_ACTIVE_FILE] = -32;
	__dec_zone_state(normal(), NR_ZONE_ACTIVE_FILE);
	EXPECT_EQ(atomic_long_read(&normal()->vm_stat[NR_ZONE_ACTIVE_FILE]), before + 49 - 49);
	EXPECT_EQ(d->diff[NR_ZONE_ACTIVE_FILE], 16);
}

TEST_F(Vmstat, RulesPAndR)
{
	struct zone_stat_diffs *d = zone_stat_diffs_of(normal(), 0);
	d->threshold = 10;
	long before = atomic_long_read(&normal()->vm_stat[NR_MLOCK]);
	__mod_zone_page_state(normal(), NR_MLOCK, 10);
	EXPECT_EQ(d->diff[NR_MLOCK], 10);
	__mod_zone_page_state(normal(), NR_MLOCK, 1);
	EXPECT_EQ(d->diff[NR_MLOCK], 0);
	EXPECT_EQ(atomic_long_read(&normal()->vm_stat[NR_MLOCK]), before + 11);
	// Rule R with overstep +1: 11 folds 11 + 5 and leaves -5.
	d->diff[NR_MLOCK] = 10;
	inc_zone_page_state(&fake_map[1000], NR_MLOCK);
	EXPECT_EQ(atomic_long_read(&normal()->vm_stat[NR_MLOCK]), before + 11 + 16);
	EXPECT_EQ(d->diff[NR_MLOCK], -5);
	EXPECT_EQ(zone_page_state_snapshot(normal(), NR_MLOCK), (unsigned long)(before + 22));
	// Slab counters arrive in bytes.
	long slab = atomic_long_read(&contig_page_data.vm_stat[NR_SLAB_UNRECLAIMABLE]);
	mod_node_page_state(&contig_page_data, NR_SLAB_UNRECLAIMABLE, 3 * 4096);
	vmstat_fold_local(false);
	EXPECT_EQ(atomic_long_read(&contig_page_data.vm_stat[NR_SLAB_UNRECLAIMABLE]), slab + 3);
}

TEST_F(Vmstat, ThresholdsAndNames)
{
	struct row {
		long managed;
		unsigned long online;
		int threshold;
	};
	// 2 * fls(cpus) * (1 + fls(managed / 32768)), at most 125.
	const row rows[] = { { 3584, 1, 2 }, { 32768, 1, 4 }, { 200000, 1, 8 }, { 200000, 0x3, 16 }, { 1 << 20, 0xFF, 56 }, { 1 << 29, 0xFF, 125 } };
	for (const row &r : rows) {
		shim_set_cpu_masks(0xFF, 0xFF, r.online, 8);
		atomic_long_set(&normal()->managed, r.managed);
		EXPECT_EQ(vmstat_threshold_normal(normal()), r.threshold) << r.managed;
	}
	shim_reset_cpus();
	atomic_long_set(&normal()->managed, 200000);
	normal()->watermark[WMARK_MIN] = 100;
	normal()->watermark[WMARK_LOW] = 104;
	normal()->watermark[WMARK_HIGH] = 108;
	vmstat_thresholds_refresh();
	EXPECT_EQ(zone_stat_diffs_of(normal(), 0)->threshold, 8);
	EXPECT_EQ(node_stat_diffs_of(0)->threshold, 8);
	EXPECT_EQ(normal()->drift_mark, 116u);
	EXPECT_EQ(vmstat_threshold_pressure(normal()), 4);

	EXPECT_STREQ(vmstat_text[0], "nr_free_pages");
	EXPECT_STREQ(vmstat_text[10], "nr_inactive_anon");
	EXPECT_STREQ(vmstat_text[56], "nr_kernel_file_pages");
	EXPECT_STREQ(vmstat_text[60], "nr_memmap_boot_pages");
	EXPECT_STREQ(vmstat_text[61 + PGALLOC_NORMAL], "pgalloc_normal");
	EXPECT_STREQ(vmstat_text[137], "direct_map_level3_collapses");
}

TEST_F(Vmstat, FragmentationIndexes)
{
	// DMA holds one order-9 block; Normal one order-9 and three order-10 blocks.
	EXPECT_EQ(zone_fragmentation_index(normal(), 10), -1000);
	EXPECT_EQ(zone_fragmentation_index(dma(), 10), 1000 - (1000 + 512 * 1000 / 1024) / 1);
	EXPECT_EQ(zone_unusable_index(dma(), 10), 1000);
	EXPECT_EQ(zone_unusable_index(normal(), 9), 0);
	EXPECT_EQ(zone_extfrag_percent(normal(), 10), 512 * 100 / 3584);
	EXPECT_EQ(zone_extfrag_percent(dma(), 9), 0);
	size_t warnings = shim_warnings().size();
	EXPECT_EQ(zone_fragmentation_index(normal(), 11), 0);
	EXPECT_EQ(shim_warnings().size(), warnings + 1);
}

TEST_F(Vmstat, CommittedBatchAndContiguity)
{
	struct row {
		long ram;
		int policy;
		s32 batch;
	};
	const row rows[] = { { 1000000, 0, 250000 }, { 1000000, 2, 3906 }, { 100, 0, 32 } };
	for (const row &r : rows) {
		atomic_long_set(&_totalram_pages, r.ram);
		committed_batch_compute(r.policy);
		EXPECT_EQ(committed_pages_batch, r.batch) << r.ram;
	}
	shim_set_cpu_masks(0xFF, 0xFF, 0x1, 8);
	atomic_long_set(&_totalram_pages, 100);
	committed_batch_compute(0);
	EXPECT_EQ(committed_pages_batch, 32);

	zone_contiguity_check(normal());
	EXPECT_EQ(normal()->contiguous, 1);
	// A page of another zone at the end of a piece breaks contiguity.
	page_zone_set(&fake_map[2047], ZONE_DMA);
	normal()->contiguous = 0;
	zone_contiguity_check(normal());
	EXPECT_EQ(normal()->contiguous, 0);
}

} // namespace
