// Page frames and folios: the descriptor of every physical page, its flag bits and page types,
// and the direct-map conversions between physical addresses, kernel addresses and descriptors.
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/types.h>

constexpr unsigned int PAGE_SHIFT = 12;
constexpr unsigned long PAGE_SIZE = 1UL << PAGE_SHIFT;
constexpr unsigned long PAGE_MASK = ~(PAGE_SIZE - 1);
constexpr unsigned int MAX_PAGE_ORDER = 10;
constexpr unsigned int NR_PAGE_ORDERS = MAX_PAGE_ORDER + 1;

constexpr uintptr_t MM_DIRECT_MAP_BASE = 0xC0000000;

// The direct map: physical address p is reached at MM_DIRECT_MAP_BASE + p. Host tests place a
// fake memory somewhere in their address space and point mm_host_direct_map_base at it.
#if defined(ZANTOR_HOST)
extern uintptr_t mm_host_direct_map_base;
static inline void *mm_phys_to_virt(phys_addr_t pa) { return (void *)(mm_host_direct_map_base + pa); }
static inline phys_addr_t mm_virt_to_phys(const void *va)
{
	return (phys_addr_t)((uintptr_t)va - mm_host_direct_map_base);
}
#else
static inline void *mm_phys_to_virt(phys_addr_t pa) { return (void *)(MM_DIRECT_MAP_BASE + pa); }
static inline phys_addr_t mm_virt_to_phys(const void *va)
{
	return (phys_addr_t)((uintptr_t)va - MM_DIRECT_MAP_BASE);
}
#endif

// Page flag bits (bits 0-21 of page_frame.flags).
enum pageflag_bits : unsigned int {
	PG_locked = 0, PG_writeback = 1, PG_referenced = 2, PG_uptodate = 3, PG_dirty = 4, PG_lru = 5,
	PG_head = 6, PG_waiters = 7, PG_active = 8, PG_workingset = 9, PG_owner_priv_1 = 10,
	PG_owner_2 = 11, PG_arch_1 = 12, PG_reserved = 13, PG_private = 14, PG_private_2 = 15,
	PG_reclaim = 16, PG_swapbacked = 17, PG_unevictable = 18, PG_dropbehind = 19, PG_mlocked = 20,
	PG_arch_2 = 21,
};
constexpr unsigned int NR_PAGEFLAGS = 22;
// "reported" on a free buddy head; "has movable operations" on an offline or 0xF6 page.
constexpr unsigned int PG_reported = PG_uptodate;
constexpr unsigned int PG_movable_ops = PG_uptodate;

constexpr u32 PAGE_FLAGS_CHECK_AT_FREE = 0x0014E123;
constexpr u32 PAGE_FLAGS_CHECK_AT_PREP = 0x003FFFFF;
// Folio-wide bits of the second page's flags word, cleared when the folio is freed.
constexpr u32 FOLIO_SECOND_FLAGS_MASK = 0x000103FF;
constexpr u32 FOLIO_ORDER_MASK = 0xFF;

constexpr unsigned int ZONES_SHIFT = 30;
constexpr u32 ZONES_MASK = 3;

// Top byte of page_type.
enum page_type_byte : u32 {
	PGTY_buddy = 0xF0, PGTY_offline = 0xF1, PGTY_table = 0xF2, PGTY_guard = 0xF3,
	PGTY_hugetlb = 0xF4, PGTY_slab = 0xF5, PGTY_movable_ops = 0xF6, PGTY_unaccepted = 0xF7,
	PGTY_large_kmalloc = 0xF8,
};
constexpr u32 PAGE_TYPE_NONE = 0xFFFFFFFF;
// Stored in mapping of tail pages from the fourth page frame on.
constexpr uintptr_t TAIL_MAPPING = 0x400;
// compound_head word of a page taken from the emergency reserves.
constexpr uintptr_t PAGE_PFMEMALLOC_MARK = 2;
// Word 2 signature of a page owned by a network page pool.
constexpr uintptr_t PP_SIGNATURE_MASK = 0xC000007C;
constexpr uintptr_t PP_SIGNATURE = 0x40;

// One physical page. Nine words; the pair at words 5-6 is exchanged together by the slab
// allocator's 8-byte compare-and-exchange, hence the 8-byte alignment.
struct alignas(8) page_frame {
	u32 flags;
	union {
		struct list_head links;
		struct {
			uintptr_t compound_head; // tail pages: head + 1
			uintptr_t links_prev;
		};
	};
	uintptr_t mapping;
	unsigned long map_index;
	unsigned long owner_data;
	u32 page_type; // also the mapcount while no type is set
	int _refcount;
	unsigned long memcg_link;
};
static_assert(sizeof(struct page_frame) == 40);
static_assert(__builtin_offsetof(struct page_frame, links) == 4);
static_assert(__builtin_offsetof(struct page_frame, mapping) == 12);
static_assert(__builtin_offsetof(struct page_frame, map_index) == 16);
static_assert(__builtin_offsetof(struct page_frame, owner_data) == 20);
static_assert(__builtin_offsetof(struct page_frame, page_type) == 24);
static_assert(__builtin_offsetof(struct page_frame, _refcount) == 28);
static_assert(__builtin_offsetof(struct page_frame, memcg_link) == 32);

// Folio fields kept in the second and third page frames.
struct folio_second {
	u32 flags; // order in bits 0-7
	uintptr_t compound_head;
	int large_mapcount;
	int nr_pages_mapped;
	unsigned long map_index;
	unsigned long owner_data;
	u32 mapcount;
	int _refcount;
	unsigned long nr_pages;
};
static_assert(sizeof(struct folio_second) == 36);
struct folio_third {
	u32 flags;
	uintptr_t compound_head;
	struct list_head deferred_list;
	int entire_mapcount;
	int pincount;
	u32 mapcount;
	int _refcount;
	unsigned long memcg_link;
};
static_assert(sizeof(struct folio_third) == 36);

extern struct page_frame *mem_map;
extern unsigned long max_mapnr;

static inline unsigned long page_to_pfn(const struct page_frame *page)
{
	return (unsigned long)(page - mem_map);
}
static inline struct page_frame *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
static inline bool pfn_valid(unsigned long pfn) { return pfn < max_mapnr; }
static inline void *page_address(const struct page_frame *page)
{
	return mm_phys_to_virt((phys_addr_t)(page_to_pfn(page) << PAGE_SHIFT));
}

static inline struct page_frame *virt_to_page(const void *addr)
{
	return pfn_to_page(mm_virt_to_phys(addr) >> PAGE_SHIFT);
}

static inline bool page_flag_test(const struct page_frame *page, unsigned int bit)
{
	return (page->flags >> bit) & 1;
}
static inline void page_flag_set(struct page_frame *page, unsigned int bit) { page->flags |= 1U << bit; }
static inline void page_flag_clear(struct page_frame *page, unsigned int bit) { page->flags &= ~(1U << bit); }

static inline unsigned int page_zonenum(const struct page_frame *page)
{
	return (page->flags >> ZONES_SHIFT) & ZONES_MASK;
}
static inline void page_zone_set(struct page_frame *page, unsigned int zone)
{
	page->flags = (page->flags & ~(ZONES_MASK << ZONES_SHIFT)) | ((u32)zone << ZONES_SHIFT);
}

// A type is present exactly when the word, read signed, is below -16,777,216.
static inline bool page_has_type(const struct page_frame *page) { return (s32)page->page_type < -16777216; }
static inline bool page_type_is(const struct page_frame *page, u32 type_byte)
{
	return (page->page_type >> 24) == type_byte;
}
static inline void page_type_set(struct page_frame *page, u32 type_byte) { page->page_type = type_byte << 24; }
static inline void page_type_clear(struct page_frame *page) { page->page_type = PAGE_TYPE_NONE; }
static inline bool page_is_buddy(const struct page_frame *page) { return page_type_is(page, PGTY_buddy); }

static inline bool page_is_tail(const struct page_frame *page) { return page->compound_head & 1; }
static inline struct page_frame *compound_head(const struct page_frame *page)
{
	if (page->compound_head & 1)
		return (struct page_frame *)(page->compound_head - 1);
	return (struct page_frame *)page;
}
static inline struct folio_second *page_folio_second(struct page_frame *head)
{
	return (struct folio_second *)(head + 1);
}
static inline struct folio_third *page_folio_third(struct page_frame *head)
{
	return (struct folio_third *)(head + 2);
}
static inline unsigned int page_compound_order(const struct page_frame *page)
{
	if (!page_flag_test(page, PG_head))
		return 0;
	return page[1].flags & FOLIO_ORDER_MASK;
}

// A consistent copy of a page descriptor and of its folio's first descriptors.
constexpr u32 PAGE_SNAPSHOT_FAITHFUL = 0x1; // the copies agree with each other
constexpr u32 PAGE_SNAPSHOT_PG_BUDDY = 0x2; // the page is free in the buddy allocator
struct page_snapshot {
	struct page_frame folio_copy[4];
	struct page_frame page_copy;
	unsigned long pfn;
	unsigned long idx; // the page's index in its folio
	u32 flags;
};
void snapshot_page(struct page_snapshot *ps, const struct page_frame *page);

// Report of a page descriptor at warning level, ending with the reason when one is given.
void dump_page(const struct page_frame *page, const char *reason);

// Sets up a compound block (folio) of the given order starting at head.
void folio_prep_compound(struct page_frame *head, unsigned int order);
