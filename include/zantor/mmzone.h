// Memory zones of the single node: free lists per order and migrate type, pageblock types,
// watermarks and the allocation-mode bits that the watermark test reads.
//
// Lock order: a zone's lock is taken with interrupts off and nests inside nothing of this
// subsystem; no two zone locks are ever held together.
#pragma once

#include <zantor/atomic.h>
#include <zantor/gfp.h>
#include <zantor/list.h>
#include <zantor/mm_types.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

enum zone_type : unsigned int { ZONE_DMA, ZONE_NORMAL, ZONE_MOVABLE, MAX_NR_ZONES };

enum migratetype : unsigned int {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_HIGHATOMIC,
	MIGRATE_TYPES,
};
constexpr unsigned int MIGRATE_PCPTYPES = 3;
extern const char *const migratetype_names[MIGRATE_TYPES];

constexpr unsigned int pageblock_order = MAX_PAGE_ORDER;
constexpr unsigned long pageblock_nr_pages = 1UL << pageblock_order;
constexpr unsigned int PB_migratetype_bits = 3;
constexpr unsigned int PB_migrate_skip = 3;
constexpr unsigned int NR_PAGEBLOCK_BITS = 4;

enum zone_stat_item : unsigned int {
	NR_FREE_PAGES,
	NR_FREE_PAGES_BLOCKS,
	NR_ZONE_INACTIVE_ANON,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS,
};

// Node counters; "nr_slab_reclaimable" and "nr_slab_unreclaimable" are updated in bytes and
// stored in pages.
enum node_stat_item : unsigned int {
	NR_INACTIVE_ANON, NR_ACTIVE_ANON, NR_INACTIVE_FILE, NR_ACTIVE_FILE, NR_UNEVICTABLE, NR_SLAB_RECLAIMABLE,
	NR_SLAB_UNRECLAIMABLE, NR_ISOLATED_ANON, NR_ISOLATED_FILE, WORKINGSET_NODES, WORKINGSET_REFAULT_ANON,
	WORKINGSET_REFAULT_FILE, WORKINGSET_ACTIVATE_ANON, WORKINGSET_ACTIVATE_FILE, WORKINGSET_RESTORE_ANON,
	WORKINGSET_RESTORE_FILE, WORKINGSET_NODERECLAIM, NR_ANON_PAGES, NR_MAPPED, NR_FILE_PAGES, NR_DIRTY,
	NR_WRITEBACK, NR_SHMEM, NR_SHMEM_HUGEPAGES, NR_SHMEM_PMDMAPPED, NR_FILE_HUGEPAGES, NR_FILE_PMDMAPPED,
	NR_ANON_TRANSPARENT_HUGEPAGES, NR_VMSCAN_WRITE, NR_VMSCAN_IMMEDIATE_RECLAIM, NR_DIRTIED, NR_WRITTEN,
	NR_THROTTLED_WRITTEN, NR_KERNEL_MISC_RECLAIMABLE, NR_FOLL_PIN_ACQUIRED, NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK, NR_PAGE_TABLE_PAGES, NR_SEC_PAGE_TABLE_PAGES, NR_IOMMU_PAGES, NR_SWAPCACHED,
	PGDEMOTE_KSWAPD, PGDEMOTE_DIRECT, PGDEMOTE_KHUGEPAGED, PGDEMOTE_PROACTIVE, NR_BALLOON_PAGES,
	NR_KERNEL_FILE_PAGES,
	NR_VM_NODE_STAT_ITEMS,
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 10 && NR_VM_NODE_STAT_ITEMS == 47);

enum zone_watermarks : unsigned int { WMARK_MIN, WMARK_LOW, WMARK_HIGH, WMARK_PROMO, NR_WMARK };

// Allocation mode: bits 0-1 select the watermark.
constexpr unsigned int AM_WMARK_MIN = 0x0;
constexpr unsigned int AM_WMARK_LOW = 0x1;
constexpr unsigned int AM_WMARK_HIGH = 0x2;
constexpr unsigned int AM_WMARK_MASK = 0x3;
constexpr unsigned int AM_NO_WATERMARKS = 0x4;
constexpr unsigned int AM_OOM = 0x8;
constexpr unsigned int AM_NON_BLOCK = 0x10;
constexpr unsigned int AM_MIN_RESERVE = 0x20;
constexpr unsigned int AM_CPUSET = 0x40;
constexpr unsigned int AM_HIGHATOMIC = 0x200;
constexpr unsigned int AM_TRYLOCK = 0x400;
constexpr unsigned int AM_KSWAPD = 0x800;
constexpr unsigned int AM_RESERVES = AM_OOM | AM_NON_BLOCK | AM_MIN_RESERVE | AM_HIGHATOMIC;
static_assert(AM_MIN_RESERVE == __GFP_HIGH && AM_KSWAPD == __GFP_KSWAPD_RECLAIM);

// Free flags passed down every free path.
constexpr unsigned int FREE_SKIP_REPORT = 0x1;
constexpr unsigned int FREE_TO_TAIL = 0x2;
constexpr unsigned int FREE_TRYLOCK = 0x4;

constexpr unsigned long ZONE_FLAG_BOOSTED = 0;
constexpr unsigned long ZONE_FLAG_RECLAIMING = 1;
constexpr unsigned long ZONE_FLAG_UNDER_HIGH = 2;

struct free_lists {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long block_count; // blocks on the four lists together
};

struct mem_node;

struct zone {
	unsigned long watermark[NR_WMARK];
	unsigned long boost;
	unsigned long reserved_highatomic; // lock
	unsigned long free_highatomic;     // lock
	long lowmem_reserve[MAX_NR_ZONES];
	struct mem_node *node;
	void *pageset;    // per-CPU page sets (the per-CPU list layer)
	void *stat_diffs; // per-CPU statistic differences
	int zone_high_min, zone_high_max, zone_batch;
	u32 *pageblock_bits; // 4 bits per pageblock; types written by compare-exchange
	unsigned long start_pfn;
	atomic_long_t managed;
	unsigned long spanned;
	unsigned long present;
	const char *name;
	struct free_lists free_lists[NR_PAGE_ORDERS]; // lock
	unsigned long flags;
	spinlock_t lock;
	struct page_frame *deferred_frees; // pushed and detached by compare-exchange
	unsigned long drift_mark;
	u8 contiguous;
	atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
};

struct zone_ref {
	struct zone *zone;
	int zone_idx;
};

struct mem_node {
	struct zone node_zones[MAX_NR_ZONES];
	struct zone_ref zonelist[MAX_NR_ZONES + 1];
	int nr_zones;
	int node_id;
	unsigned long totalreserve_pages;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
};

extern struct mem_node contig_page_data;
extern bool page_group_by_mobility_disabled;
extern atomic_long_t _totalram_pages;

static inline unsigned int zone_idx(const struct zone *zone)
{
	return (unsigned int)(zone - zone->node->node_zones);
}
static inline struct zone *page_zone(const struct page_frame *page)
{
	return &contig_page_data.node_zones[page_zonenum(page)];
}
static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return pfn >= zone->start_pfn && pfn - zone->start_pfn < zone->spanned;
}
static inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed);
}
// Watermarks that the allocator compares include the boost.
static inline unsigned long wmark_pages(const struct zone *zone, enum zone_watermarks w)
{
	return zone->watermark[w] + zone->boost;
}

// Migrate type of a request; Unmovable for every request while mobility grouping is off.
static inline unsigned int gfp_migratetype(gfp_t flags)
{
	if (page_group_by_mobility_disabled)
		return MIGRATE_UNMOVABLE;
	return (flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT;
}

unsigned int pageblock_migratetype_get(const struct page_frame *page, unsigned long pfn);
void pageblock_migratetype_set(struct page_frame *page, unsigned int migratetype);
bool pageblock_skip_test(const struct page_frame *page, unsigned long pfn, unsigned int bit);
void pageblock_skip_set(struct page_frame *page, unsigned long pfn, unsigned int bit);
void pageblock_skip_clear(struct page_frame *page, unsigned long pfn, unsigned int bit);
// Words of the pageblock bitmap a zone of the given span needs.
unsigned long pageblock_bitmap_words(unsigned long start_pfn, unsigned long spanned);

bool zone_watermark_test(const struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_mode, long free_pages);
bool zone_watermark_check(const struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			  unsigned int alloc_mode);

bool is_free_buddy_page(const struct page_frame *page);

// The buddy allocator's core (zone lock taken inside).
void zone_free_pages(struct zone *zone, struct page_frame *page, unsigned long pfn, unsigned int order,
		     unsigned int free_flags);
[[nodiscard]] bool pages_free_prepare(struct page_frame *page, unsigned int order);
void pages_free_checked(struct page_frame *page, unsigned int order, unsigned int free_flags);
struct page_frame *buddy_take(struct zone *zone, unsigned int order, unsigned int alloc_mode,
			      unsigned int migratetype);
void new_page_prepare(struct page_frame *page, unsigned int order, gfp_t gfp, unsigned int alloc_mode);
// new_page_prepare without the compound set-up and the reserve mark, for callers that take
// free pages themselves.
void pages_alloc_finish(struct page_frame *page, unsigned int order, gfp_t gfp);
void frozen_pages_free(struct page_frame *page, unsigned int order, unsigned int free_flags);
// Drop one reference to a block; the last one frees it.
void __free_pages(struct page_frame *page, unsigned int order);
void pages_free_trylock(struct page_frame *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
// Up to count blocks of one order under one lock acquisition, added at the tail of list.
unsigned int buddy_refill(struct zone *zone, unsigned int order, unsigned int count, struct list_head *list,
			  unsigned int migratetype, unsigned int alloc_mode);
// After a successful high-order atomic allocation: turn its pageblock into a HighAtomic reserve.
void reserve_highatomic_pageblock(struct page_frame *page, unsigned int order, struct zone *zone);
bool highatomic_release(int highest_zoneidx, unsigned int migratetype, bool force);
// Takes a free block off its list for free page reporting or compaction; zone lock held.
unsigned long free_page_isolate(struct page_frame *page, unsigned int order);
void isolated_page_putback(struct page_frame *page, unsigned int order, unsigned int migratetype);
long freepages_move_block(struct zone *zone, struct page_frame *page, unsigned int old_mt, unsigned int new_mt);

// Watermarks, reserves and the zonelist.
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_scale_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern unsigned long totalreserve_pages;
void zone_watermarks_update(void);
void min_free_kbytes_compute(void);
void lowmem_reserve_update(void);
void totalreserve_update(void);
void adjust_managed_page_count(struct page_frame *page, long count);
// Builds the zonelist, then decides mobility grouping from the pages above the high marks.
void zonelists_build_all(void);
const struct zone_ref *zonelist_next_eligible(const struct zone_ref *z, int highest_zoneidx);
unsigned long zone_pages_above_high(int highest_zoneidx);
unsigned long nr_free_buffer_pages(void);
bool zone_dma_has_managed(void);
struct page_frame *pageblock_range_first_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone);

// Tuning controls under "vm". write gets the parsed integers (count of them) and returns 0 or
// -EINVAL, leaving the old values on failure.
struct page_alloc_sysctl {
	const char *name;
	unsigned short mode;
	unsigned short count;
	int *data;
	int (*write)(const int *values);
};
constexpr unsigned int PAGE_ALLOC_SYSCTLS = 6;
extern const struct page_alloc_sysctl page_alloc_sysctl_table[PAGE_ALLOC_SYSCTLS];
extern int defrag_mode;
extern int percpu_pagelist_high_fraction;

// Start-up: zone layout, memory map and hand-over.
constexpr unsigned long LOWMEM_LIMIT_PFN = 0x36800; // 872 MiB
constexpr unsigned long ZONE_DMA_END_PFN = 4096;    // 16 MiB
struct zone_layout {
	unsigned long start_pfn[MAX_NR_ZONES];
	unsigned long end_pfn[MAX_NR_ZONES];
};
extern unsigned long required_kernelcore, required_movablecore;
extern atomic_long_t nr_memmap_boot_pages;
unsigned long low_end_pfn_compute(unsigned long ram_end_pfn);
// "kernelcore" and "movablecore": pages rounded up to a pageblock; "mirror" or no size gives 0.
[[nodiscard]] int zone_core_option_parse(const char *arg, unsigned long *pages);
void zone_layout_compute(unsigned long low_end, unsigned long kernelcore, unsigned long movablecore,
			 struct zone_layout *layout);
// Zone records and their pageblock bitmaps (from the boot-time allocator).
void zones_setup(const struct zone_layout *layout);
// mem_map from the boot-time allocator: every page reserved, in its zone, without a type.
[[nodiscard]] int memmap_alloc_init(unsigned long low_end, const struct zone_layout *layout);
// Hands "memory" minus "reserved" below the limit to the buddy lists; returns the pages freed.
unsigned long memblock_free_all(void);
void mem_auto_init_report(void);
// Gives a reserved page to the buddy lists and counts it as managed.
void free_reserved_page(struct page_frame *page);
// Frees the whole pages of [start, end) (direct-map addresses), each first filled with poison
// when it is 0-255; logs "Freeing <name> memory" when a name is given. Returns the pages freed.
unsigned long reserved_area_free(void *start, void *end, int poison, const char *name);

// Page checks run when init_on_alloc or init_on_free is on.
extern bool page_checks_enabled;
extern bool init_on_alloc;
extern bool init_on_free;
extern unsigned int watermark_boost_factor;
