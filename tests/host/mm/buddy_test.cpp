// The buddy allocator's core on a fake node of 4,096 pages: DMA [0, 512), Normal [512, 4096).
// After every step that changes the lists, a brute-force checker walks the whole memory map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zantor/gfp.h>
#include <zantor/jiffies.h>
#include <zantor/mmzone.h>
#include <zantor/sched.h>
#include <zantor/spinlock.h>
#include <zantor/taint.h>

#include "mm_page.h"
#include "panic_log.h"
#include "shim/shim.h"

#include "fake_node.h"

namespace {

void setup_node()
{
	fake_node_reset();
	page_group_by_mobility_disabled = false;
	page_checks_enabled = false;
	init_on_free = init_on_alloc = false;
	bad_page_reset_for_test();
}

// Everything the lists and counters must agree on, checked against the whole map.
void check_buddy()
{
	std::vector<int> owner(NR_PAGES, -1);
	unsigned long listed_blocks = 0;
	for (unsigned int z = 0; z < 2; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		long free = 0, highatomic = 0, big = 0;
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
			unsigned long blocks = 0;
			for (unsigned int t = 0; t < MIGRATE_TYPES; t++) {
				struct page_frame *p;
				list_for_each_entry(p, &zone->free_lists[o].free_list[t], links) {
					unsigned long pfn = page_to_pfn(p);
					ASSERT_TRUE(page_is_buddy(p)) << "pfn " << pfn;
					ASSERT_EQ(p->owner_data, o) << "pfn " << pfn;
					ASSERT_EQ(pfn & ((1UL << o) - 1), 0u) << "pfn " << pfn << " order " << o;
					ASSERT_TRUE(zone_spans_pfn(zone, pfn) && zone_spans_pfn(zone, pfn + (1UL << o) - 1))
						<< "pfn " << pfn;
					for (unsigned long i = pfn; i < pfn + (1UL << o); i++) {
						ASSERT_EQ(owner[i], -1) << "pfn " << i << " in two blocks";
						owner[i] = (int)pfn;
					}
					// Free buddies always merge.
					if (o < MAX_PAGE_ORDER) {
						struct page_frame *b = pfn_to_page(pfn ^ (1UL << o));
						ASSERT_FALSE(page_is_buddy(b) && b->owner_data == o && page_zone(b) == zone)
							<< "unmerged buddies at " << pfn << " order " << o;
					}
					blocks++;
					free += 1L << o;
					if (t == MIGRATE_HIGHATOMIC)
						highatomic += 1L << o;
					if (o >= pageblock_order)
						big += 1L << o;
				}
			}
			ASSERT_EQ(zone->free_lists[o].block_count, blocks) << zone->name << " order " << o;
			listed_blocks += blocks;
		}
		ASSERT_EQ(atomic_long_read(&zone->vm_stat[NR_FREE_PAGES]), free) << zone->name;
		ASSERT_EQ(atomic_long_read(&zone->vm_stat[NR_FREE_PAGES_BLOCKS]), big) << zone->name;
		ASSERT_EQ((long)zone->free_highatomic, highatomic) << zone->name;
	}
	unsigned long typed = 0;
	for (unsigned long pfn = 0; pfn < NR_PAGES; pfn++)
		typed += page_is_buddy(&fake_map[pfn]);
	ASSERT_EQ(typed, listed_blocks) << "a buddy type outside the lists";
}

// Free blocks as (pfn, order, type), in list order.
std::vector<std::vector<unsigned long>> free_blocks(struct zone *zone)
{
	std::vector<std::vector<unsigned long>> out;
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
		for (unsigned int t = 0; t < MIGRATE_TYPES; t++) {
			struct page_frame *p;
			list_for_each_entry(p, &zone->free_lists[o].free_list[t], links)
				out.push_back({ page_to_pfn(p), o, t });
		}
	return out;
}

void free_block(unsigned long pfn, unsigned int order, unsigned int flags = 0)
{
	pages_free_checked(&fake_map[pfn], order, flags);
}

class Buddy : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		setup_node();
	}
	void TearDown() override { page_checks_enabled = false; }
};

TEST_F(Buddy, ZoneTableAndMigrateTypes)
{
	struct row {
		gfp_t gfp;
		unsigned int zone;
	};
	const row rows[] = {
		{ 0, ZONE_NORMAL }, { __GFP_HIGHMEM, ZONE_NORMAL }, { __GFP_DMA32, ZONE_NORMAL },
		{ __GFP_MOVABLE, ZONE_NORMAL }, { __GFP_DMA32 | __GFP_MOVABLE, ZONE_NORMAL },
		{ __GFP_HIGHMEM | __GFP_MOVABLE, ZONE_MOVABLE }, { GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE },
		{ __GFP_DMA, ZONE_DMA }, { __GFP_DMA | __GFP_MOVABLE, ZONE_DMA }, { __GFP_DMA | __GFP_HIGHMEM, ZONE_DMA },
		{ __GFP_HIGHMEM | __GFP_DMA32, ZONE_DMA }, { __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE, ZONE_DMA },
		{ GFP_KERNEL, ZONE_NORMAL }, { GFP_HIGHUSER, ZONE_NORMAL },
	};
	for (const row &r : rows)
		EXPECT_EQ(gfp_zone(r.gfp), r.zone) << std::hex << r.gfp;
	EXPECT_EQ(gfp_migratetype(GFP_KERNEL), MIGRATE_UNMOVABLE);
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_MOVABLE);
	EXPECT_EQ(gfp_migratetype(GFP_KERNEL | __GFP_RECLAIMABLE), MIGRATE_RECLAIMABLE);
	page_group_by_mobility_disabled = true;
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
	// Until the first kernel thread opens it, the mask strips IO, FS and both reclaim bits.
	EXPECT_EQ(gfp_permitted_mask, 0x01FFF33Fu);
	EXPECT_EQ(GFP_KERNEL & gfp_permitted_mask, 0u);
	EXPECT_EQ(GFP_HIGHUSER_MOVABLE & gfp_permitted_mask, 0x0010000Au);
}

TEST_F(Buddy, PageblockBits)
{
	struct row {
		unsigned long start, spanned, words;
	};
	// 4 bits per pageblock, a partial block at either end counts whole.
	const row rows[] = { { 0, 1024, 1 }, { 0, 8 * 1024, 1 }, { 0, 9 * 1024, 2 }, { 512, 1024, 1 },
			     { 4096, 0x36800 - 4096, 27 }, { 0, 4096, 1 }, { 100, 8 * 1024, 2 } };
	for (const row &r : rows)
		EXPECT_EQ(pageblock_bitmap_words(r.start, r.spanned), r.words) << r.start << "+" << r.spanned;

	pageblock_migratetype_set(&fake_map[2048], MIGRATE_RECLAIMABLE);
	pageblock_skip_set(&fake_map[2048], 2048, PB_migrate_skip);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[2048 + 1023], 2048 + 1023), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[1024], 1024), MIGRATE_MOVABLE);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[3072], 3072), MIGRATE_MOVABLE);
	EXPECT_TRUE(pageblock_skip_test(&fake_map[2048], 2048, PB_migrate_skip));
	EXPECT_FALSE(pageblock_skip_test(&fake_map[1024], 1024, PB_migrate_skip));
	pageblock_skip_clear(&fake_map[2048], 2048, PB_migrate_skip);
	EXPECT_FALSE(pageblock_skip_test(&fake_map[2048], 2048, PB_migrate_skip));
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[2048], 2048), MIGRATE_RECLAIMABLE);
	// Any other bit is a warning and answers false.
	EXPECT_FALSE(pageblock_skip_test(&fake_map[2048], 2048, 1));
	EXPECT_EQ(shim_warnings().size(), 1u);
	page_group_by_mobility_disabled = true;
	pageblock_migratetype_set(&fake_map[2048], MIGRATE_MOVABLE);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[2048], 2048), MIGRATE_UNMOVABLE);
	pageblock_migratetype_set(&fake_map[2048], MIGRATE_HIGHATOMIC);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[2048], 2048), MIGRATE_HIGHATOMIC);
}

TEST_F(Buddy, OrderZeroFreesMergeUpToOrder10)
{
	std::vector<unsigned long> pfns;
	for (unsigned long pfn = 0; pfn < NR_PAGES; pfn++)
		pfns.push_back(pfn);
	std::shuffle(pfns.begin(), pfns.end(), std::mt19937(3));
	for (unsigned long pfn : pfns) {
		free_block(pfn, 0);
		ASSERT_NO_FATAL_FAILURE(check_buddy());
	}
	// DMA: one order-9 block; it never merges with the Normal half of its order-10 range.
	EXPECT_EQ(free_blocks(dma()), (std::vector<std::vector<unsigned long>>{ { 0, 9, MIGRATE_MOVABLE } }));
	auto blocks = free_blocks(normal());
	std::sort(blocks.begin(), blocks.end());
	EXPECT_EQ(blocks,
		  (std::vector<std::vector<unsigned long>>{ { 512, 9, MIGRATE_MOVABLE }, { 1024, 10, MIGRATE_MOVABLE },
							    { 2048, 10, MIGRATE_MOVABLE }, { 3072, 10, MIGRATE_MOVABLE } }));
	EXPECT_EQ(atomic_long_read(&normal()->vm_stat[NR_FREE_PAGES_BLOCKS]), 3072);
}

TEST_F(Buddy, MergeRows)
{
	// Two free order-3 buddies make one order-4 block.
	free_block(1024, 3);
	free_block(1032, 3);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	EXPECT_EQ(free_blocks(normal()), (std::vector<std::vector<unsigned long>>{ { 1024, 4, MIGRATE_MOVABLE } }));
	// A neighbour of another order does not merge.
	free_block(1040, 2);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	EXPECT_EQ(free_blocks(normal()).size(), 2u);
	// A block of more than a pageblock is freed pageblock by pageblock, each by its own type.
	pageblock_migratetype_set(&fake_map[3072], MIGRATE_UNMOVABLE);
	free_block(2048, 11 - 0 - 1);
	free_block(3072, 10);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	auto blocks = free_blocks(normal());
	EXPECT_NE(std::find(blocks.begin(), blocks.end(), std::vector<unsigned long>{ 3072, 10, MIGRATE_UNMOVABLE }),
		  blocks.end());
}

TEST_F(Buddy, TailPlacementKeepsMergeCandidatesBack)
{
	free_block(1030, 0); // nothing to merge with: head
	free_block(1026, 1);
	free_block(1024, 0); // its order-1 buddy block [1026, 1028) is free: tail
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	EXPECT_EQ(free_blocks(normal())[0], (std::vector<unsigned long>{ 1030, 0, MIGRATE_MOVABLE }));
	EXPECT_EQ(free_blocks(normal())[1], (std::vector<unsigned long>{ 1024, 0, MIGRATE_MOVABLE }));
	// FREE_TO_TAIL puts any block last.
	free_block(1040, 0, FREE_TO_TAIL);
	EXPECT_EQ(free_blocks(normal())[2], (std::vector<unsigned long>{ 1040, 0, MIGRATE_MOVABLE }));
	// Without a free order-1 buddy the block goes to the head.
	free_block(1060, 0);
	EXPECT_EQ(free_blocks(normal())[0], (std::vector<unsigned long>{ 1060, 0, MIGRATE_MOVABLE }));
	ASSERT_NO_FATAL_FAILURE(check_buddy());
}

TEST_F(Buddy, IsFreeBuddyPage)
{
	free_block(2048, 10);
	free_block(1024, 3);
	EXPECT_TRUE(is_free_buddy_page(&fake_map[2048 + 517]));
	EXPECT_TRUE(is_free_buddy_page(&fake_map[1031]));
	EXPECT_FALSE(is_free_buddy_page(&fake_map[1032]));
	EXPECT_FALSE(is_free_buddy_page(&fake_map[2047]));
	EXPECT_FALSE(is_free_buddy_page(&fake_map[3072]));
}

TEST_F(Buddy, TakeSplitsAndFreeingMergesBack)
{
	free_block(1024, 10);
	struct page_frame *page = buddy_take(normal(), 0, AM_WMARK_MIN, MIGRATE_MOVABLE);
	ASSERT_EQ(page, &fake_map[1024]);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	// The upper halves stay free: one block of each order 0-9.
	for (unsigned int o = 0; o < MAX_PAGE_ORDER; o++)
		EXPECT_EQ(normal()->free_lists[o].block_count, 1u) << o;
	EXPECT_TRUE(list_first_entry(&normal()->free_lists[9].free_list[MIGRATE_MOVABLE], struct page_frame, links) ==
		    &fake_map[1024 + 512]);
	struct page_frame *p3 = buddy_take(normal(), 3, AM_WMARK_MIN, MIGRATE_MOVABLE);
	EXPECT_EQ(p3, &fake_map[1024 + 8]);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	free_block(1024, 0);
	free_block(1032, 3);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	EXPECT_EQ(free_blocks(normal()), (std::vector<std::vector<unsigned long>>{ { 1024, 10, MIGRATE_MOVABLE } }));
	// Nothing of order 11 exists.
	EXPECT_EQ(buddy_take(dma(), 10, AM_WMARK_MIN, MIGRATE_MOVABLE), nullptr);
}

// A pageblock [1024, 2048) of the given type whose only free block is [1024, 1056) (order 5);
// the other pages are in use, on an LRU list when lru is set.
void one_free_order5(unsigned int block_type, bool lru)
{
	pageblock_migratetype_set(&fake_map[1024], block_type);
	for (unsigned long pfn = 1056; pfn < 2048; pfn++)
		if (lru)
			page_flag_set(&fake_map[pfn], PG_lru);
	free_block(1024, 5);
}

TEST_F(Buddy, ClaimAgainstSteal)
{
	struct row {
		const char *name;
		unsigned int block_type, want_type;
		bool lru;
		unsigned int order;
		unsigned int block_type_after;
	};
	const row rows[] = {
		{ "unmovable claims a block of non-movable pages", MIGRATE_MOVABLE, MIGRATE_UNMOVABLE, false, 0,
		  MIGRATE_UNMOVABLE },
		{ "unmovable steals from a block of LRU pages", MIGRATE_MOVABLE, MIGRATE_UNMOVABLE, true, 0,
		  MIGRATE_MOVABLE },
		{ "movable claims an order-5 block of LRU pages", MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, true, 0,
		  MIGRATE_MOVABLE },
		{ "movable steals when the block holds no movable pages", MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, false, 0,
		  MIGRATE_UNMOVABLE },
	};
	for (const row &r : rows) {
		SetUp();
		one_free_order5(r.block_type, r.lru);
		struct page_frame *page = buddy_take(normal(), r.order, AM_WMARK_MIN, r.want_type);
		EXPECT_EQ(page, &fake_map[1024]) << r.name;
		EXPECT_EQ(pageblock_migratetype_get(&fake_map[1024], 1024), r.block_type_after) << r.name;
		// The split-off rest lives on the lists of the type that now owns it.
		unsigned int rest_type = r.block_type_after == r.want_type ? r.want_type : r.block_type;
		EXPECT_EQ(normal()->free_lists[4].free_list[rest_type].next,
			  &fake_map[1024 + 16].links) << r.name;
		ASSERT_NO_FATAL_FAILURE(check_buddy());
	}
}

TEST_F(Buddy, MovableClaimsOnlyFromOrder5)
{
	// Only order-4 Unmovable blocks, in a pageblock of free pages: a Movable request steals.
	pageblock_migratetype_set(&fake_map[1024], MIGRATE_UNMOVABLE);
	free_block(1024, 4);
	free_block(1056, 4);
	struct page_frame *page = buddy_take(normal(), 0, AM_WMARK_MIN, MIGRATE_MOVABLE);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[1024], 1024), MIGRATE_UNMOVABLE);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	// An Unmovable request claims from the same small blocks once more than half is free.
	SetUp();
	free_block(1024, 4);
	for (unsigned long pfn = 1040; pfn < 2048; pfn += 16)
		free_block(pfn, 4);
	EXPECT_NE(buddy_take(normal(), 0, AM_WMARK_MIN, MIGRATE_UNMOVABLE), nullptr);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[1024], 1024), MIGRATE_UNMOVABLE);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
}

TEST_F(Buddy, WholePageblockClaimAndBoost)
{
	free_block(2048, 10);
	atomic_long_set(&normal()->managed, 3584);
	normal()->watermark[WMARK_HIGH] = 100;
	struct page_frame *page = buddy_take(normal(), 2, AM_WMARK_MIN, MIGRATE_RECLAIMABLE);
	EXPECT_EQ(page, &fake_map[2048]);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[2048], 2048), MIGRATE_RECLAIMABLE);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	EXPECT_EQ(normal()->boost, 0u); // whole blocks never boost
	// A small claim boosts, once the zone holds at least 4,096 managed pages.
	atomic_long_set(&normal()->managed, 4096);
	free_block(1024, 5);
	EXPECT_NE(buddy_take(normal(), 0, AM_WMARK_MIN | AM_KSWAPD, MIGRATE_UNMOVABLE), nullptr);
	EXPECT_EQ(normal()->boost, 1024u);
	EXPECT_EQ(normal()->flags & (1UL << ZONE_FLAG_BOOSTED), 0u); // cleared by the take
}

TEST_F(Buddy, MoveBlockBetweenTypes)
{
	free_block(1024, 3);
	free_block(1100, 2);
	EXPECT_EQ(freepages_move_block(normal(), &fake_map[1500], MIGRATE_MOVABLE, MIGRATE_HIGHATOMIC), 12);
	EXPECT_EQ(normal()->free_highatomic, 12u);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[1024], 1024), MIGRATE_HIGHATOMIC);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	// A pageblock that straddles two zones is refused.
	EXPECT_EQ(freepages_move_block(dma(), &fake_map[10], MIGRATE_MOVABLE, MIGRATE_UNMOVABLE), -1);
	// HighAtomic pages are kept from requests without a reserve bit.
	EXPECT_EQ(buddy_take(normal(), 0, AM_WMARK_MIN, MIGRATE_MOVABLE), nullptr);
	EXPECT_NE(buddy_take(normal(), 0, AM_WMARK_MIN | AM_NON_BLOCK, MIGRATE_MOVABLE), nullptr);
	EXPECT_NE(buddy_take(normal(), 0, AM_HIGHATOMIC, MIGRATE_MOVABLE), nullptr);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
}

TEST_F(Buddy, WatermarkRows)
{
	struct zone *z = normal();
	z->free_highatomic = 40;
	struct row {
		unsigned int order, mode;
		long free;
		bool pass;
	};
	const row rows[] = {
		{ 0, 0, 1050, true },                // 1,010 is above 1,000
		{ 0, 0, 1040, false },               // 1,000 is not
		{ 0, AM_MIN_RESERVE, 1040, true },   // min 500, HighAtomic pages count
		{ 0, AM_OOM, 501, true },            // min 500
		{ 0, AM_OOM, 500, false },
		{ 0, AM_MIN_RESERVE | AM_NON_BLOCK, 376, true }, // 1000 - 500 - 125
		{ 0, AM_MIN_RESERVE | AM_NON_BLOCK, 375, false },
		{ 3, AM_MIN_RESERVE, 100000, false }, // no block of order 3 or more
	};
	free_block(1024, 2);
	for (const row &r : rows)
		EXPECT_EQ(zone_watermark_test(z, r.order, 1000, ZONE_NORMAL, r.mode, r.free), r.pass)
			<< r.order << " " << r.mode << " " << r.free;
	free_block(1032, 3);
	EXPECT_TRUE(zone_watermark_test(z, 3, 1000, ZONE_NORMAL, AM_MIN_RESERVE, 100000));
	EXPECT_FALSE(zone_watermark_test(z, 4, 1000, ZONE_NORMAL, AM_MIN_RESERVE, 100000));
	// The lowmem reserve of the request's highest zone is added to the mark.
	z->lowmem_reserve[ZONE_MOVABLE] = 100;
	EXPECT_FALSE(zone_watermark_test(z, 0, 1000, ZONE_MOVABLE, 0, 1120));
	EXPECT_TRUE(zone_watermark_test(z, 0, 1000, ZONE_MOVABLE, 0, 1150));
	// HighAtomic blocks count at high orders only for HighAtomic and OOM requests.
	SetUp();
	free_block(1024, 3);
	EXPECT_EQ(freepages_move_block(normal(), &fake_map[1024], MIGRATE_MOVABLE, MIGRATE_HIGHATOMIC), 8);
	EXPECT_FALSE(zone_watermark_test(normal(), 3, 0, ZONE_NORMAL, AM_MIN_RESERVE, 100000));
	EXPECT_TRUE(zone_watermark_test(normal(), 3, 0, ZONE_NORMAL, AM_HIGHATOMIC, 100000));
}

struct bad_row {
	const char *name;
	void (*corrupt)(struct page_frame *p);
	const char *reason;
};

TEST_F(Buddy, BadPagesOnFreeAreReportedAndKeptOut)
{
	const bad_row rows[] = {
		{ "mapcount", [](struct page_frame *p) { p->page_type = 0; }, "nonzero mapcount" },
		{ "mapping", [](struct page_frame *p) { p->mapping = 0x1234; }, "non-NULL mapping" },
		{ "refcount", [](struct page_frame *p) { p->_refcount = 1; }, "nonzero _refcount" },
		{ "flags", [](struct page_frame *p) { page_flag_set(p, PG_lru); }, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set" },
		{ "cgroup", [](struct page_frame *p) { p->memcg_link = 4; }, "page still charged to cgroup" },
		{ "page pool", [](struct page_frame *p) { p->compound_head = 0x40; }, "page_pool leak" },
		{ "the last reason wins",
		  [](struct page_frame *p) {
			  p->mapping = 0x1234;
			  p->memcg_link = 4;
		  },
		  "page still charged to cgroup" },
	};
	for (const bad_row &r : rows) {
		SetUp();
		page_checks_enabled = true;
		r.corrupt(&fake_map[1024]);
		free_block(1024, 0);
		EXPECT_TRUE(free_blocks(normal()).empty()) << r.name;
		EXPECT_EQ(log_count(std::string("BUG: Bad page state in process ") + get_current()->comm + "  pfn:00400"), 1u)
			<< r.name;
		EXPECT_EQ(log_count(std::string("page dumped because: ") + r.reason), 1u) << r.name;
		EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
		ASSERT_NO_FATAL_FAILURE(check_buddy());
	}
	// Flags that only matter on allocation do not stop a free; all 22 are cleared.
	SetUp();
	page_checks_enabled = true;
	page_flag_set(&fake_map[1024], PG_dirty);
	page_flag_set(&fake_map[1025], PG_referenced);
	free_block(1024, 1);
	EXPECT_EQ(free_blocks(normal()).size(), 1u);
	EXPECT_EQ(fake_map[1024].flags & PAGE_FLAGS_CHECK_AT_PREP, 0u);
	EXPECT_EQ(fake_map[1025].flags & PAGE_FLAGS_CHECK_AT_PREP, 0u);
	// Without page checks the same page is freed silently.
	SetUp();
	fake_map[1024].mapping = 0x1234;
	free_block(1024, 0);
	EXPECT_EQ(log_count("BUG: Bad page state"), 0u);
}

TEST_F(Buddy, CompoundTailChecks)
{
	const bad_row rows[] = {
		{ "large_mapcount", [](struct page_frame *h) { page_folio_second(h)->large_mapcount = 0; }, "nonzero large_mapcount" },
		{ "nr_pages_mapped", [](struct page_frame *h) { page_folio_second(h)->nr_pages_mapped = 1; }, "nonzero nr_pages_mapped" },
		{ "deferred list", [](struct page_frame *h) { page_folio_third(h)->deferred_list.next = nullptr; }, "on deferred list" },
		{ "entire_mapcount", [](struct page_frame *h) { page_folio_third(h)->entire_mapcount = 0; }, "nonzero entire_mapcount" },
		{ "pincount", [](struct page_frame *h) { page_folio_third(h)->pincount = 2; }, "nonzero pincount" },
		{ "tail mapping", [](struct page_frame *h) { h[5].mapping = 0; }, "corrupted mapping in tail page" },
		{ "tail bit", [](struct page_frame *h) { h[6].compound_head = 0; }, "PageTail not set" },
		{ "other head", [](struct page_frame *h) { h[7].compound_head = (uintptr_t)&h[1] + 1; }, "compound_head not consistent" },
	};
	for (const bad_row &r : rows) {
		SetUp();
		page_checks_enabled = true;
		folio_prep_compound(&fake_map[1024], 3);
		r.corrupt(&fake_map[1024]);
		free_block(1024, 3);
		EXPECT_TRUE(free_blocks(normal()).empty()) << r.name;
		EXPECT_EQ(log_count(std::string("page dumped because: ") + r.reason), 1u) << r.name;
	}
	// A sound folio is freed and its tails left plain.
	SetUp();
	page_checks_enabled = true;
	folio_prep_compound(&fake_map[1024], 3);
	EXPECT_EQ(page_compound_order(&fake_map[1024]), 3u);
	EXPECT_EQ(compound_head(&fake_map[1030]), &fake_map[1024]);
	free_block(1024, 3);
	EXPECT_EQ(free_blocks(normal()), (std::vector<std::vector<unsigned long>>{ { 1024, 3, MIGRATE_MOVABLE } }));
	for (unsigned long i = 1024; i < 1032; i++) {
		EXPECT_EQ(fake_map[i].mapping, 0u);
		EXPECT_EQ(fake_map[i].flags & PAGE_FLAGS_CHECK_AT_PREP, 0u);
	}
	// An order-1 folio has no third page: its fields are neither set up nor checked.
	SetUp();
	page_checks_enabled = true;
	fake_map[1026].page_type = 0x1234;
	folio_prep_compound(&fake_map[1024], 1);
	EXPECT_EQ(fake_map[1026].page_type, 0x1234u);
	free_block(1024, 1);
	EXPECT_EQ(free_blocks(normal()).size(), 1u);
	EXPECT_EQ(log_count("BUG: Bad page state"), 0u);
}

TEST_F(Buddy, BadPageOnTakeStaysOut)
{
	page_checks_enabled = true;
	free_block(1024, 0);
	free_block(1030, 0);
	// Corrupt the first listed free page behind the allocator's back.
	struct page_frame *first = list_first_entry(&normal()->free_lists[0].free_list[MIGRATE_MOVABLE],
						    struct page_frame, links);
	page_flag_set(first, PG_dirty);
	struct page_frame *page = buddy_take(normal(), 0, AM_WMARK_MIN, MIGRATE_MOVABLE);
	ASSERT_NE(page, nullptr);
	EXPECT_NE(page, first);
	EXPECT_EQ(log_count("page dumped because: PAGE_FLAGS_CHECK_AT_PREP flag(s) set"), 1u);
	EXPECT_TRUE(free_blocks(normal()).empty());
	ASSERT_NO_FATAL_FAILURE(check_buddy());
}

TEST_F(Buddy, BadPageReportsAreRateLimited)
{
	page_checks_enabled = true;
	jiffies = 1000;
	for (unsigned long i = 0; i < 61; i++) {
		fake_map[1024 + i].mapping = 1 << 20;
		free_block(1024 + i, 0);
	}
	EXPECT_EQ(log_count("BUG: Bad page state in process"), 60u);
	jiffies = jiffies + 60 * HZ - 1;
	fake_map[1100].mapping = 1 << 20;
	free_block(1100, 0);
	EXPECT_EQ(log_count("BUG: Bad page state in process"), 60u);
	jiffies = jiffies + 1;
	fake_map[1101].mapping = 1 << 20;
	free_block(1101, 0);
	EXPECT_EQ(log_count("BUG: Bad page state: 2 messages suppressed"), 1u);
	EXPECT_EQ(log_count("BUG: Bad page state in process"), 61u);
}

TEST_F(Buddy, TrylockFreeIsDeferredWhileTheLockIsHeld)
{
	spin_lock(&normal()->lock);
	free_block(1024, 3, FREE_TRYLOCK);
	spin_unlock(&normal()->lock);
	EXPECT_EQ(normal()->deferred_frees, &fake_map[1024]);
	EXPECT_TRUE(free_blocks(normal()).empty());
	free_block(2048, 0);
	EXPECT_EQ(normal()->deferred_frees, nullptr);
	EXPECT_EQ(free_blocks(normal()).size(), 2u);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	// With the lock free, a trylock free goes straight in.
	free_block(1032, 3, FREE_TRYLOCK);
	EXPECT_EQ(free_blocks(normal()).size(), 2u);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
}

TEST_F(Buddy, PuttingAPlainBlockWithAnExtraReference)
{
	struct page_frame *p = &fake_map[1024];
	p->_refcount = 2;
	__free_pages(p, 2);
	EXPECT_EQ(free_blocks(normal()),
		  (std::vector<std::vector<unsigned long>>{ { 1025, 0, MIGRATE_MOVABLE }, { 1026, 1, MIGRATE_MOVABLE } }));
	__free_pages(p, 0);
	EXPECT_EQ(free_blocks(normal()), (std::vector<std::vector<unsigned long>>{ { 1024, 2, MIGRATE_MOVABLE } }));
	ASSERT_NO_FATAL_FAILURE(check_buddy());
}

TEST_F(Buddy, InitOnFreeZeroesAndPrepareSkipsIt)
{
	unsigned char *mem = fake_memory() + 1024 * PAGE_SIZE;
	memset(mem, 0x5A, 4 * PAGE_SIZE);
	init_on_free = true;
	free_block(1024, 2);
	EXPECT_EQ(mem[0], 0);
	EXPECT_EQ(mem[4 * PAGE_SIZE - 1], 0);
	struct page_frame *page = buddy_take(normal(), 2, AM_WMARK_MIN, MIGRATE_MOVABLE);
	ASSERT_EQ(page, &fake_map[1024]);
	mem[5] = 7; // init_on_free promises zero memory; a prepared page is not cleared again
	new_page_prepare(page, 2, __GFP_ZERO | __GFP_COMP, AM_NO_WATERMARKS);
	EXPECT_EQ(mem[5], 7);
	EXPECT_TRUE(page_flag_test(page, PG_head));
	EXPECT_EQ(page->compound_head, PAGE_PFMEMALLOC_MARK);
	init_on_free = false;
	mem[PAGE_SIZE] = 9;
	new_page_prepare(page + 1, 0, 0, 0);
	EXPECT_EQ(mem[PAGE_SIZE], 9);
	new_page_prepare(page, 0, __GFP_ZERO, 0);
	EXPECT_EQ(mem[5], 0);
}

TEST_F(Buddy, RefillTakesABatchInSplitOrder)
{
	free_block(1024, 3);
	LIST_HEAD(list);
	EXPECT_EQ(buddy_refill(normal(), 0, 6, &list, MIGRATE_MOVABLE, 0), 6u);
	std::vector<unsigned long> pfns;
	struct page_frame *p;
	list_for_each_entry(p, &list, links)
		pfns.push_back(page_to_pfn(p));
	EXPECT_EQ(pfns, (std::vector<unsigned long>{ 1024, 1025, 1026, 1027, 1028, 1029 }));
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	// Fewer blocks than asked for: what there is.
	LIST_HEAD(more);
	EXPECT_EQ(buddy_refill(normal(), 0, 6, &more, MIGRATE_MOVABLE, 0), 2u);
	// A busy lock with AM_TRYLOCK takes nothing.
	free_block(2048, 0);
	spin_lock(&normal()->lock);
	LIST_HEAD(none);
	EXPECT_EQ(buddy_refill(normal(), 0, 1, &none, MIGRATE_MOVABLE, AM_TRYLOCK), 0u);
	EXPECT_EQ(buddy_take(normal(), 0, AM_TRYLOCK, MIGRATE_MOVABLE), nullptr);
	spin_unlock(&normal()->lock);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
}

TEST_F(Buddy, HighAtomicReserveAndRelease)
{
	contig_page_data.zonelist[0] = { normal(), ZONE_NORMAL };
	contig_page_data.zonelist[1] = { dma(), ZONE_DMA };
	// Below 1,024 pages per percent nothing is reserved.
	atomic_long_set(&normal()->managed, 3584);
	free_block(1024, 3);
	reserve_highatomic_pageblock(&fake_map[1024], 0, normal());
	EXPECT_EQ(normal()->reserved_highatomic, 0u);
	// 102,400 managed pages allow one pageblock.
	atomic_long_set(&normal()->managed, 102400);
	reserve_highatomic_pageblock(&fake_map[1024], 0, normal());
	EXPECT_EQ(normal()->reserved_highatomic, 1024u);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[1024], 1024), MIGRATE_HIGHATOMIC);
	EXPECT_EQ(normal()->free_highatomic, 8u);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	// The limit holds.
	reserve_highatomic_pageblock(&fake_map[2048], 0, normal());
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[2048], 2048), MIGRATE_MOVABLE);
	// Not above one pageblock: only a forced release gives it back.
	EXPECT_FALSE(highatomic_release(ZONE_NORMAL, MIGRATE_UNMOVABLE, false));
	EXPECT_TRUE(highatomic_release(ZONE_NORMAL, MIGRATE_UNMOVABLE, true));
	EXPECT_EQ(normal()->reserved_highatomic, 0u);
	EXPECT_EQ(normal()->free_highatomic, 0u);
	EXPECT_EQ(pageblock_migratetype_get(&fake_map[1024], 1024), MIGRATE_UNMOVABLE);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	EXPECT_FALSE(highatomic_release(ZONE_NORMAL, MIGRATE_UNMOVABLE, true));
}

TEST_F(Buddy, IsolateAndPutBack)
{
	free_block(2048, 10);
	free_block(1024, 0);
	normal()->watermark[WMARK_MIN] = 0;
	spin_lock(&normal()->lock);
	EXPECT_EQ(free_page_isolate(&fake_map[1024], 0), 1u);
	// 1,024 free pages are not above min + 1,024.
	EXPECT_EQ(free_page_isolate(&fake_map[2048], 10), 0u);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	isolated_page_putback(&fake_map[1024], 0, MIGRATE_MOVABLE);
	spin_unlock(&normal()->lock);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	EXPECT_EQ(free_blocks(normal()).size(), 2u);
}

TEST_F(Buddy, PageDump)
{
	free_block(1024, 3);
	dump_page(&fake_map[1024], "test");
	auto lines = log_lines();
	ASSERT_GE(lines.size(), 5u);
	EXPECT_EQ(lines[0].rfind("page: refcount:0 mapcount:0 mapping:", 0), 0u) << lines[0];
	EXPECT_NE(lines[0].find(" index:0x0 pfn:0x400"), std::string::npos) << lines[0];
	EXPECT_EQ(log_count("page_type: f0(buddy)"), 1u) << shim_printk_text();
	EXPECT_EQ(log_count("raw: "), 2u); // 40 bytes at 32 per row
	EXPECT_EQ(lines.back(), "page dumped because: test");

	shim_printk_clear();
	folio_prep_compound(&fake_map[2048], 2);
	fake_map[2048]._refcount = 3;
	dump_page(&fake_map[2050], nullptr);
	EXPECT_EQ(log_count("page: refcount:3 mapcount:0 mapping:"), 1u) << shim_printk_text();
	EXPECT_EQ(log_count("head: order:2 mapcount:0 entire_mapcount:0 nr_pages_mapped:0 pincount:0"), 1u);
	EXPECT_EQ(log_count("head: "), 1u + 3u); // the folio copy: 80 bytes
	EXPECT_EQ(log_count("page dumped because"), 0u);

	shim_printk_clear();
	fake_map[3000].flags = 0xFFFFFFFF;
	dump_page(&fake_map[3000], "poison");
	lines = log_lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_NE(lines[0].find(" is uninitialized and poisoned"), std::string::npos);
	EXPECT_EQ(lines[1], "page dumped because: poison");
}

// Random takes of every type and order with random frees, checked after every step; freeing
// everything at the end must give back the fully merged zone whatever types were claimed.
TEST_F(Buddy, RandomTakesAndFreesKeepTheListsConsistent)
{
	for (unsigned long pfn = DMA_END; pfn < NR_PAGES; pfn += 256)
		free_block(pfn, 8);
	std::mt19937 rng(11);
	std::vector<std::pair<unsigned long, unsigned int>> held;
	unsigned long held_pages = 0;
	for (int step = 0; step < 3000; step++) {
		if (held.empty() || rng() % 3) {
			unsigned int order = rng() % 5, mt = rng() % MIGRATE_PCPTYPES;
			struct page_frame *page = buddy_take(normal(), order, AM_WMARK_MIN, mt);
			if (page) {
				held.push_back({ page_to_pfn(page), order });
				held_pages += 1UL << order;
			} else {
				// Fallbacks reach every type: a failure means no block is large enough.
				for (unsigned int o = order; o < NR_PAGE_ORDERS; o++)
					ASSERT_EQ(normal()->free_lists[o].block_count, 0u)
						<< "take of order " << order << " failed at step " << step;
			}
		} else {
			size_t i = rng() % held.size();
			free_block(held[i].first, held[i].second);
			held_pages -= 1UL << held[i].second;
			held[i] = held.back();
			held.pop_back();
		}
		ASSERT_NO_FATAL_FAILURE(check_buddy()) << "step " << step;
		ASSERT_EQ(zone_page_state(normal(), NR_FREE_PAGES) + held_pages, NR_PAGES - DMA_END) << "step " << step;
	}
	for (auto &h : held)
		free_block(h.first, h.second);
	ASSERT_NO_FATAL_FAILURE(check_buddy());
	auto blocks = free_blocks(normal());
	std::vector<std::pair<unsigned long, unsigned long>> got;
	for (auto &b : blocks)
		got.push_back({ b[0], b[1] });
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::pair<unsigned long, unsigned long>>{ { 512, 9 }, { 1024, 10 }, { 2048, 10 }, { 3072, 10 } }));
}

} // namespace
