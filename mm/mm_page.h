// Internal interface of the page allocator's files: list and counter helpers shared by the
// free and take paths, the page checks and the bad-page report.
#pragma once

#include <zantor/mmzone.h>

// The type lists that each migrate type falls back to, in order, when its own are empty.
extern const unsigned int migratetype_fallbacks[MIGRATE_PCPTYPES][2];

// "nr_free_pages" and free_highatomic follow the pages added to (n > 0) or taken from the
// lists of one type. Zone lock held.
void account_freepages(struct zone *zone, long nr_pages, unsigned int migratetype);
void buddy_list_add(struct zone *zone, struct page_frame *page, unsigned int order, unsigned int migratetype,
		    bool tail);
void buddy_list_del(struct zone *zone, struct page_frame *page, unsigned int order);
void buddy_list_move_tail(struct zone *zone, struct page_frame *page, unsigned int order,
			  unsigned int old_mt, unsigned int new_mt);
static inline unsigned int buddy_order(const struct page_frame *page) { return (unsigned int)page->owner_data; }

// x * numer / denom without overflowing the product.
static inline unsigned long mult_frac_ul(unsigned long x, unsigned long numer, unsigned long denom)
{
	return numer * (x / denom) + numer * (x % denom) / denom;
}

// The first pfn of the pageblock holding pfn, and whether that pageblock lies wholly in zone.
static inline unsigned long pageblock_start_pfn(unsigned long pfn) { return pfn & ~(pageblock_nr_pages - 1); }
bool pageblock_in_zone(const struct zone *zone, unsigned long pfn);

// The free-page test: the reason a page may not be freed (check_mask PAGE_FLAGS_CHECK_AT_FREE)
// or handed out (PAGE_FLAGS_CHECK_AT_PREP), or null when it is sound.
const char *page_bad_reason(const struct page_frame *page, u32 check_mask);
// Rate-limited report of a corrupted page frame; taints the kernel.
void bad_page(struct page_frame *page, const char *reason);
// Checks of a tail page of a compound block being freed; false when one failed.
bool free_tail_page_check(struct page_frame *head, struct page_frame *page);

// Host tests: back to the first report window.
void bad_page_reset_for_test(void);
