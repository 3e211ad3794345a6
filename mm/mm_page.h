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

// Merges a block into the buddy lists as the free path does; zone lock held.
void buddy_free_one(struct zone *zone, struct page_frame *page, unsigned long pfn, unsigned int order,
		    unsigned int migratetype, unsigned int free_flags);

// Per-CPU page lists: orders 0 to 3 of the three per-CPU migrate types.
constexpr unsigned int PCP_MAX_ORDER = 3;
constexpr unsigned int NR_PCP_LISTS = (PCP_MAX_ORDER + 1) * MIGRATE_PCPTYPES;
constexpr u8 PCP_FLAG_HIGH_ORDER_FREED = 0x1;
constexpr u8 PCP_FLAG_FREE_HIGH_BATCH = 0x2;

// One CPU's page set of one zone. The lock is only tried on the take and free paths.
struct alignas(64) pcp_pageset {
	spinlock_t lock;
	int count; // pages on all lists
	int high;
	int high_min;
	int high_max;
	int batch;
	u8 flags;
	u8 alloc_factor;
	s16 free_count;
	struct list_head lists[NR_PCP_LISTS];
};

static inline unsigned int pcp_list_index(unsigned int order, unsigned int migratetype)
{
	return order * MIGRATE_PCPTYPES + migratetype;
}
// The set of a CPU for a zone: the shared boot set until the zone's per-CPU sets exist, or
// null before even the boot set is in place (frees then go straight to the buddy lists).
struct pcp_pageset *zone_pcp(const struct zone *zone, unsigned int cpu);
void pcp_boot_set_attach(struct zone *zone);
void zone_pcp_init(struct zone *zone);
int zone_batch_size(const struct zone *zone);
int pcp_high_size(const struct zone *zone, int batch, int cpu_online, int fraction);
int pcp_alloc_count(struct pcp_pageset *pcp, struct zone *zone, unsigned int order);
struct page_frame *pcp_take(struct zone *preferred, struct zone *zone, unsigned int order, unsigned int migratetype,
			    unsigned int alloc_mode);
// Puts a prepared block on this CPU's set, or straight on the buddy lists when the set is busy.
void pcp_free(struct zone *zone, struct page_frame *page, unsigned long pfn, unsigned int order,
	      unsigned int migratetype, unsigned int free_flags);
void pcp_free_commit(struct zone *zone, struct pcp_pageset *pcp, struct page_frame *page, unsigned int migratetype,
		     unsigned int order, unsigned int free_flags);
void pcp_free_bulk(struct zone *zone, int count, struct pcp_pageset *pcp, unsigned int start_list);
void pcp_drain_zone(unsigned int cpu, struct zone *zone);
void pcp_drain_local(struct zone *zone);
void pcp_drain_all_force(struct zone *zone, bool force);
void pcp_drain_all(struct zone *zone);
// Host tests: the mutex that serialises full drains.
struct mutex *pcp_drain_mutex_for_test(void);
bool pcp_decay_high(struct zone *zone, struct pcp_pageset *pcp);
// This CPU's decay step for a zone; true when more work remains.
bool pcp_decay_local(struct zone *zone);
void pcp_limits_update(struct zone *zone, int cpu_online);
void pcp_cacheinfo_update(unsigned int cpu, unsigned long cache_bytes);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
void page_alloc_cpuhp_register(void);
