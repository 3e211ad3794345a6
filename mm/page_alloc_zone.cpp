// Zone-wide state of the page allocator: the node record, the pageblock type bitmap, the
// watermark test, the free-block lookup and compound block (folio) set-up.
#include <zantor/bug.h>
#include <zantor/kernel.h>
#include <zantor/mmzone.h>

#include "mm_page.h"

struct mem_node contig_page_data;
struct page_frame *mem_map;
unsigned long max_mapnr;
atomic_long_t _totalram_pages;
bool page_group_by_mobility_disabled;
gfp_t gfp_permitted_mask = GFP_BOOT_MASK;
bool init_on_alloc;
bool init_on_free;
bool page_checks_enabled;

const char *const migratetype_names[MIGRATE_TYPES] = { "Unmovable", "Movable", "Reclaimable", "HighAtomic" };

const unsigned int migratetype_fallbacks[MIGRATE_PCPTYPES][2] = {
	[MIGRATE_UNMOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE },
	[MIGRATE_MOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE },
	[MIGRATE_RECLAIMABLE] = { MIGRATE_UNMOVABLE, MIGRATE_MOVABLE },
};

unsigned long pageblock_bitmap_words(unsigned long start_pfn, unsigned long spanned)
{
	unsigned long blocks = (spanned + (start_pfn & (pageblock_nr_pages - 1)) + pageblock_nr_pages - 1) >>
			       pageblock_order;
	return (blocks * NR_PAGEBLOCK_BITS + 31) / 32;
}

// Word and shift of a pfn's pageblock bits in its zone's bitmap.
static u32 *pageblock_word(const struct page_frame *page, unsigned long pfn, unsigned int *shift)
{
	const struct zone *zone = page_zone(page);
	unsigned long index = (pfn - (zone->start_pfn & ~(pageblock_nr_pages - 1))) >> pageblock_order;
	unsigned long bit = index * NR_PAGEBLOCK_BITS;
	*shift = bit % 32;
	return &zone->pageblock_bits[bit / 32];
}

unsigned int pageblock_migratetype_get(const struct page_frame *page, unsigned long pfn)
{
	unsigned int shift;
	const u32 *word = pageblock_word(page, pfn, &shift);
	return (READ_ONCE(*word) >> shift) & ((1U << PB_migratetype_bits) - 1);
}

static void pageblock_bits_update(u32 *word, u32 mask, u32 value)
{
	u32 old = READ_ONCE(*word);
	while (!try_cmpxchg(word, &old, (old & ~mask) | value))
		;
}

void pageblock_migratetype_set(struct page_frame *page, unsigned int migratetype)
{
	if (WARN_ON_ONCE(migratetype >= MIGRATE_TYPES))
		migratetype = MIGRATE_UNMOVABLE;
	if (page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES)
		migratetype = MIGRATE_UNMOVABLE;
	unsigned int shift;
	u32 *word = pageblock_word(page, page_to_pfn(page), &shift);
	u32 mask = ((1U << PB_migratetype_bits) - 1) << shift;
	pageblock_bits_update(word, mask, (u32)migratetype << shift);
}

bool pageblock_skip_test(const struct page_frame *page, unsigned long pfn, unsigned int bit)
{
	if (WARN_ON_ONCE(bit != PB_migrate_skip))
		return false;
	unsigned int shift;
	const u32 *word = pageblock_word(page, pfn, &shift);
	return (READ_ONCE(*word) >> (shift + PB_migrate_skip)) & 1;
}

void pageblock_skip_set(struct page_frame *page, unsigned long pfn, unsigned int bit)
{
	if (WARN_ON_ONCE(bit != PB_migrate_skip))
		return;
	unsigned int shift;
	u32 *word = pageblock_word(page, pfn, &shift);
	__atomic_fetch_or(word, 1U << (shift + PB_migrate_skip), __ATOMIC_RELAXED);
}

void pageblock_skip_clear(struct page_frame *page, unsigned long pfn, unsigned int bit)
{
	if (WARN_ON_ONCE(bit != PB_migrate_skip))
		return;
	unsigned int shift;
	u32 *word = pageblock_word(page, pfn, &shift);
	__atomic_fetch_and(word, ~(1U << (shift + PB_migrate_skip)), __ATOMIC_RELAXED);
}

bool pageblock_in_zone(const struct zone *zone, unsigned long pfn)
{
	unsigned long start = pageblock_start_pfn(pfn);
	return zone_spans_pfn(zone, start) && zone_spans_pfn(zone, start + pageblock_nr_pages - 1);
}

bool zone_watermark_test(const struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_mode, long free_pages)
{
	long min = (long)mark;
	long unusable = (1L << order) - 1;
	// Without a reserve bit the HighAtomic pages are not the caller's to use.
	if (!(alloc_mode & AM_RESERVES))
		unusable += (long)z->free_highatomic;
	free_pages -= unusable;

	if (alloc_mode & AM_RESERVES) {
		if (alloc_mode & AM_MIN_RESERVE) {
			min -= min / 2;
			if (alloc_mode & AM_NON_BLOCK)
				min -= min / 4;
		}
		if (alloc_mode & AM_OOM)
			min -= min / 2;
	}
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;

	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++) {
		const struct free_lists *area = &z->free_lists[o];
		if (!area->block_count)
			continue;
		for (unsigned int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
		if ((alloc_mode & (AM_HIGHATOMIC | AM_OOM)) && !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

bool zone_watermark_check(const struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			  unsigned int alloc_mode)
{
	return zone_watermark_test(z, order, mark, highest_zoneidx, alloc_mode,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

bool is_free_buddy_page(const struct page_frame *page)
{
	unsigned long pfn = page_to_pfn(page);
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		const struct page_frame *head = pfn_to_page(pfn & ~((1UL << order) - 1));
		if (page_is_buddy(head) && buddy_order(head) >= order)
			return true;
	}
	return false;
}

void folio_prep_compound(struct page_frame *head, unsigned int order)
{
	unsigned long nr = 1UL << order;
	page_flag_set(head, PG_head);
	for (unsigned long i = 1; i < nr; i++) {
		struct page_frame *p = head + i;
		p->mapping = TAIL_MAPPING;
		p->compound_head = (uintptr_t)head + 1;
		p->owner_data = 0;
	}
	struct folio_second *second = page_folio_second(head);
	if (!WARN_ON_ONCE(!page_flag_test(head, PG_head) || !order)) {
		second->flags = (second->flags & ~FOLIO_ORDER_MASK) | order;
		second->nr_pages = nr;
	}
	second->large_mapcount = -1;
	second->nr_pages_mapped = 0;
	if (order >= 2) {
		struct folio_third *third = page_folio_third(head);
		third->pincount = 0;
		third->entire_mapcount = -1;
		INIT_LIST_HEAD(&third->deferred_list);
	}
}
