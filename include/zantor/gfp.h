// Allocation flags (gfp_t): the zone modifiers, mobility, reclaim behaviour and the handling
// of the memory, with the composite values callers use and the request's zone and mobility.
#pragma once

#include <zantor/slab.h> // gfp_t and the flags the heap interface already names

constexpr gfp_t __GFP_DMA             = 0x1;
constexpr gfp_t __GFP_HIGHMEM         = 0x2;
constexpr gfp_t __GFP_DMA32           = 0x4;
constexpr gfp_t __GFP_MOVABLE         = 0x8;
constexpr gfp_t __GFP_RECLAIMABLE     = 0x10;
constexpr gfp_t __GFP_HIGH            = 0x20;
constexpr gfp_t __GFP_IO              = 0x40;
constexpr gfp_t __GFP_FS              = 0x80;
constexpr gfp_t __GFP_WRITE           = 0x1000;
constexpr gfp_t __GFP_RETRY_MAYFAIL   = 0x4000;
constexpr gfp_t __GFP_NOFAIL          = 0x8000;
constexpr gfp_t __GFP_NORETRY         = 0x10000;
constexpr gfp_t __GFP_MEMALLOC        = 0x20000;
constexpr gfp_t __GFP_COMP            = 0x40000;
constexpr gfp_t __GFP_NOMEMALLOC      = 0x80000;
constexpr gfp_t __GFP_HARDWALL        = 0x100000;
constexpr gfp_t __GFP_THISNODE        = 0x200000;
constexpr gfp_t __GFP_ZEROTAGS        = 0x800000;
constexpr gfp_t __GFP_NO_OBJ_EXT      = 0x1000000;

constexpr gfp_t GFP_ZONEMASK          = 0xF;
constexpr gfp_t GFP_MOVABLE_MASK      = __GFP_MOVABLE | __GFP_RECLAIMABLE;
constexpr unsigned int GFP_MOVABLE_SHIFT = 3;

constexpr gfp_t __GFP_RECLAIM         = 0x00000C00;
constexpr gfp_t GFP_NOIO              = 0x00000C00;
constexpr gfp_t GFP_NOFS              = 0x00000C40;
constexpr gfp_t GFP_USER              = 0x00100CC0;
constexpr gfp_t GFP_HIGHUSER          = 0x00100CC2;
constexpr gfp_t GFP_HIGHUSER_MOVABLE  = 0x00100CCA;
constexpr gfp_t GFP_TRANSHUGE_LIGHT   = 0x001C20CA;
constexpr gfp_t GFP_TRANSHUGE         = 0x001C24CA;
constexpr gfp_t GFP_DMA               = __GFP_DMA;
constexpr gfp_t GFP_DMA32             = __GFP_DMA32;

static_assert(GFP_KERNEL == 0xCC0 && GFP_ATOMIC == 0x820 && GFP_NOWAIT == 0x2800);
static_assert(GFP_HIGHUSER_MOVABLE == (GFP_USER | __GFP_HIGHMEM | __GFP_MOVABLE));

// Two bits per combination of the four zone modifiers: the highest zone the request may use.
constexpr u32 GFP_ZONE_TABLE = 0x01210111;

// Highest usable zone index of a request (0 DMA, 1 Normal, 2 Movable).
static inline unsigned int gfp_zone(gfp_t flags)
{
	return (GFP_ZONE_TABLE >> (2 * (flags & GFP_ZONEMASK))) & 3;
}

// Starts as every bit but IO, FS and both reclaim bits; the first kernel thread opens it.
extern gfp_t gfp_permitted_mask;
constexpr gfp_t GFP_BOOT_MASK = 0x01FFF33F;
constexpr gfp_t GFP_ALL_MASK = 0x01FFFFFF;

struct page_frame;
struct nodemask;

// The allocation entry: a block of 2^order pages (order at most 10) with _refcount 1, or null.
// Every page allocation of the system comes here.
[[nodiscard]] struct page_frame *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
						      const struct nodemask *nodemask);
// The same with _refcount left at 0.
[[nodiscard]] struct page_frame *__alloc_frozen_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
							     const struct nodemask *nodemask);
[[nodiscard]] struct page_frame *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
						      const struct nodemask *nodemask);
[[nodiscard]] static inline struct page_frame *alloc_pages(gfp_t gfp, unsigned int order)
{
	return __alloc_pages_noprof(gfp, order, 0, nullptr);
}
[[nodiscard]] static inline struct page_frame *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }
// Whether the reserve rule grants the request anything.
bool gfp_may_use_reserves(gfp_t gfp);

// Direct-map addresses of blocks (0 on failure); free_pages(0, ...) does nothing.
[[nodiscard]] unsigned long get_free_pages_noprof(gfp_t gfp, unsigned int order);
[[nodiscard]] unsigned long get_zeroed_page_noprof(gfp_t gfp);
[[nodiscard]] static inline unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	return get_free_pages_noprof(gfp, order);
}
[[nodiscard]] static inline unsigned long __get_free_page(gfp_t gfp) { return get_free_pages_noprof(gfp, 0); }
[[nodiscard]] static inline unsigned long get_zeroed_page(gfp_t gfp) { return get_zeroed_page_noprof(gfp); }
void __free_pages(struct page_frame *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
static inline void __free_page(struct page_frame *page) { __free_pages(page, 0); }
static inline void free_page(unsigned long addr) { free_pages(addr, 0); }
// size bytes in whole pages, the unused tail of the power-of-two block given back at once.
[[nodiscard]] void *alloc_pages_exact_noprof(size_t size, gfp_t gfp);
[[nodiscard]] static inline void *alloc_pages_exact(size_t size, gfp_t gfp) { return alloc_pages_exact_noprof(size, gfp); }
void free_pages_exact(void *virt, size_t size);
void split_page(struct page_frame *page, unsigned int order);
void free_contig_range(unsigned long pfn, unsigned long nr_pages);
// Fills the empty entries of array with single pages; returns the number of leading filled entries.
unsigned long alloc_pages_bulk_noprof(gfp_t gfp, int preferred_nid, const struct nodemask *nodemask, unsigned long nr_pages,
				      struct page_frame **page_array);
// For contexts that may not spin or sleep: only __GFP_ACCOUNT may be given; never reports.
[[nodiscard]] struct page_frame *alloc_pages_nolock_noprof(gfp_t gfp, int nid, unsigned int order);
[[nodiscard]] struct page_frame *frozen_pages_alloc_nolock(gfp_t gfp, int nid, unsigned int order);
void pages_free_trylock(struct page_frame *page, unsigned int order);

// Page fragments for network buffers: one cache per user, serialised by the user.
struct page_frag_cache {
	uintptr_t encoded_page; // address | order | 0x100 when from the reserves; 0: none
	u16 offset;
	u16 pagecnt_bias;
};
[[nodiscard]] void *__page_frag_alloc_align(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp,
					    unsigned int align_mask);
void page_frag_free(void *addr);
void __page_frag_cache_drain(struct page_frame *page, unsigned int count);
void page_frag_cache_drain(struct page_frag_cache *nc);
