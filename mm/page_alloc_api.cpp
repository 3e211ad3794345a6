// The smaller page allocation entry points around the main one: direct-map addresses, zeroed
// pages, exact sizes, split blocks, contiguous ranges and page fragments.
#include <zantor/bug.h>
#include <zantor/kernel.h>
#include <zantor/printk.h>

#include "mm_page.h"

constexpr unsigned int PAGE_FRAG_CACHE_MAX_ORDER = 3;
constexpr unsigned int PAGE_FRAG_CACHE_MAX_SIZE = PAGE_SIZE << PAGE_FRAG_CACHE_MAX_ORDER;
constexpr uintptr_t PAGE_FRAG_ORDER_MASK = 0xFF;
constexpr uintptr_t PAGE_FRAG_PFMEMALLOC = 0x100;
constexpr unsigned int PAGE_FRAG_BIAS = 32768;

static unsigned int size_to_order(size_t size)
{
	unsigned int order = 0;
	while (order < 31 && ((size_t)PAGE_SIZE << order) < size)
		order++;
	return order;
}

static int page_ref_sub_return(struct page_frame *page, int nr)
{
	return __atomic_sub_fetch(&page->_refcount, nr, __ATOMIC_ACQ_REL);
}

unsigned long get_free_pages_noprof(gfp_t gfp, unsigned int order)
{
	struct page_frame *page = __alloc_pages_noprof(gfp & ~__GFP_HIGHMEM, order, 0, nullptr);
	return page ? (unsigned long)page_address(page) : 0;
}

unsigned long get_zeroed_page_noprof(gfp_t gfp) { return get_free_pages_noprof(gfp | __GFP_ZERO, 0); }

void *alloc_pages_exact_noprof(size_t size, gfp_t gfp)
{
	if (WARN_ON_ONCE(gfp & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp &= ~(__GFP_COMP | __GFP_HIGHMEM);
	if (!size || size > (PAGE_SIZE << MAX_PAGE_ORDER))
		return nullptr;
	unsigned int order = size_to_order(size);
	unsigned long addr = get_free_pages_noprof(gfp, order);
	if (!addr)
		return nullptr;
	struct page_frame *page = virt_to_page((void *)addr);
	unsigned long used = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	for (unsigned long i = 1; i < used; i++)
		__atomic_store_n(&page[i]._refcount, 1, __ATOMIC_RELAXED);
	for (unsigned long i = used; i < (1UL << order); i++)
		pages_free_checked(page + i, 0, FREE_TO_TAIL);
	return (void *)addr;
}

void free_pages_exact(void *virt, size_t size)
{
	uintptr_t addr = (uintptr_t)virt;
	uintptr_t end = addr + ((size + PAGE_SIZE - 1) & PAGE_MASK);
	for (; addr < end; addr += PAGE_SIZE)
		__free_pages(virt_to_page((void *)addr), 0);
}

void split_page(struct page_frame *page, unsigned int order)
{
	// The memory-control-group charge moves with the pages once that accounting exists.
	for (unsigned long i = 1; i < (1UL << order); i++)
		__atomic_store_n(&page[i]._refcount, 1, __ATOMIC_RELAXED);
}

void free_contig_range(unsigned long pfn, unsigned long nr_pages)
{
	struct page_frame *page = pfn_to_page(pfn);
	if (page_flag_test(page, PG_head)) {
		unsigned long expected = page_folio_second(page)->nr_pages;
		if (nr_pages != expected) {
			WARN(true, "PFN %lu: nr_pages %lu != expected %d\n", pfn, nr_pages, (int)expected);
			return;
		}
		__free_pages(page, page_compound_order(page));
		return;
	}
	unsigned long in_use = 0;
	for (; nr_pages--; pfn++) {
		struct page_frame *p = pfn_to_page(pfn);
		if (__atomic_load_n(&compound_head(p)->_refcount, __ATOMIC_RELAXED) != 1)
			in_use++;
		__free_pages(p, 0);
	}
	WARN(in_use, "%lu pages are still in use!\n", in_use);
}

static struct page_frame *page_frag_refill(struct page_frag_cache *nc, gfp_t gfp)
{
	gfp_t big = (gfp & ~__GFP_DIRECT_RECLAIM) | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	unsigned int order = PAGE_FRAG_CACHE_MAX_ORDER;
	struct page_frame *page = __alloc_pages_noprof(big, order, 0, nullptr);
	if (!page) {
		order = 0;
		page = __alloc_pages_noprof(gfp, 0, 0, nullptr);
	}
	if (!page) {
		nc->encoded_page = 0;
		return nullptr;
	}
	nc->encoded_page = (uintptr_t)page_address(page) | order |
			   (page->compound_head == PAGE_PFMEMALLOC_MARK ? PAGE_FRAG_PFMEMALLOC : 0);
	return page;
}

static struct page_frame *page_frag_page(const struct page_frag_cache *nc)
{
	return virt_to_page((void *)(nc->encoded_page & PAGE_MASK));
}

void *__page_frag_alloc_align(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp, unsigned int align_mask)
{
	struct page_frame *page;
	if (!nc->encoded_page) {
refill:
		page = page_frag_refill(nc, gfp);
		if (!page)
			return nullptr;
		// The cache takes its references at once and hands them out through the bias.
		__atomic_add_fetch(&page->_refcount, (int)PAGE_FRAG_BIAS, __ATOMIC_RELAXED);
		nc->pagecnt_bias = (u16)(PAGE_FRAG_BIAS + 1);
		nc->offset = 0;
	}
	page = page_frag_page(nc);
	unsigned int size = (unsigned int)(PAGE_SIZE << (nc->encoded_page & PAGE_FRAG_ORDER_MASK));
	unsigned int offset = (nc->offset + ~align_mask) & align_mask;
	if (offset + fragsz > size) {
		if (fragsz > PAGE_SIZE)
			return nullptr;
		if (page_ref_sub_return(page, nc->pagecnt_bias))
			goto refill;
		if (nc->encoded_page & PAGE_FRAG_PFMEMALLOC) {
			frozen_pages_free(page, (unsigned int)(nc->encoded_page & PAGE_FRAG_ORDER_MASK), 0);
			goto refill;
		}
		__atomic_store_n(&page->_refcount, (int)PAGE_FRAG_BIAS + 1, __ATOMIC_RELAXED);
		nc->pagecnt_bias = (u16)(PAGE_FRAG_BIAS + 1);
		offset = 0;
	}
	nc->pagecnt_bias--;
	nc->offset = (u16)(offset + fragsz);
	return (char *)(nc->encoded_page & PAGE_MASK) + offset;
}

void page_frag_free(void *addr)
{
	struct page_frame *head = compound_head(virt_to_page(addr));
	if (page_ref_sub_return(head, 1) == 0)
		frozen_pages_free(head, page_compound_order(head), 0);
}

void __page_frag_cache_drain(struct page_frame *page, unsigned int count)
{
	if (page_ref_sub_return(page, (int)count) == 0)
		frozen_pages_free(page, page_compound_order(page), 0);
}

void page_frag_cache_drain(struct page_frag_cache *nc)
{
	if (!nc->encoded_page)
		return;
	__page_frag_cache_drain(page_frag_page(nc), nc->pagecnt_bias);
	nc->encoded_page = 0;
}

static_assert(PAGE_FRAG_CACHE_MAX_SIZE == 32768);
