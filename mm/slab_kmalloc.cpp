// kmalloc: allocation by size from the size classes up to 8 KiB, page blocks above that
// (large kmalloc, page type 0xf8), kfree, krealloc, and the kvmalloc family.
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/mmzone.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/string.h>
#include <zantor/vmalloc.h>

#include "slab_internal.h"

constexpr gfp_t GFP_SLAB_BUG_MASK = 0xfe000006;

gfp_t kmalloc_gfp_sanitize(gfp_t f)
{
	gfp_t invalid = f & GFP_SLAB_BUG_MASK;
	gfp_t fixed = f & ~GFP_SLAB_BUG_MASK;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid, &invalid,
		fixed, &fixed);
	dump_stack();
	return fixed;
}

static unsigned int size_page_order(size_t size)
{
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

static void *large_kmalloc_alloc(size_t size, gfp_t f, int node)
{
	if (size > (PAGE_SIZE << MAX_PAGE_ORDER))
		return nullptr;
	unsigned int order = size_page_order(size);
	if (f & GFP_SLAB_BUG_MASK)
		f = kmalloc_gfp_sanitize(f);
	page_frame *page = slab_pages_alloc(f | __GFP_COMP, order, node, f & (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM));
	if (!page)
		return nullptr;
	unsigned long flags;
	local_irq_save(flags);
	slab_node_stat_mod(false, (long)(PAGE_SIZE << order));
	local_irq_restore(flags);
	if (!page_type_is(page, PGTY_large_kmalloc))
		page_type_set(page, PGTY_large_kmalloc);
	return page_address(page);
}

void large_kmalloc_free(page_frame *page, const void *p)
{
	if (!page_type_is(page, PGTY_large_kmalloc)) {
		// Not ours: reported and leaked rather than handed to the page allocator twice.
		WARN_ON_ONCE(1);
		dump_page(page, "Not a kmalloc allocation");
		return;
	}
	unsigned int order = page_compound_order(page);
	static bool pointer_reported;
	if (WARN_ON_ONCE(order == 0) && !pointer_reported) {
		pointer_reported = true;
		pr_warn("object pointer: 0x%p\n", p);
	}
	unsigned long flags;
	local_irq_save(flags);
	slab_node_stat_mod(false, -(long)(PAGE_SIZE << order));
	local_irq_restore(flags);
	page_type_clear(page);
	slab_pages_free(page, order);
}

void *__kmalloc_large_noprof(size_t size, gfp_t flags)
{
	return large_kmalloc_alloc(size, flags, -1);
}

void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node)
{
	return large_kmalloc_alloc(size, flags, node);
}

static void *kmalloc_by_size(size_t size, gfp_t f, int node, unsigned long caller)
{
	if (size > KMALLOC_MAX_CACHE_SIZE)
		return large_kmalloc_alloc(size, f, node);
	if (!size)
		return ZERO_SIZE_PTR;
	return slab_alloc_road(kmalloc_slab(size, f), f, node, caller, size);
}

void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	return kmalloc_by_size(size, flags, -1, (unsigned long)__builtin_return_address(0));
}

void *__kmalloc_node_noprof(size_t size, gfp_t flags, int node)
{
	return kmalloc_by_size(size, flags, node, (unsigned long)__builtin_return_address(0));
}

void *__kmalloc_node_track_caller_noprof(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return kmalloc_by_size(size, flags, node, caller);
}

void *kmalloc(size_t size, gfp_t flags)
{
	return kmalloc_by_size(size, flags, -1, (unsigned long)__builtin_return_address(0));
}

void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	page_frame *page = slab_virt_to_head(p);
	if (!slab_is_slab(page)) {
		large_kmalloc_free(page, p);
		return;
	}
	slab *s = page_slab(page);
	slab_free_object(s->cache, s, (void *)p, (unsigned long)__builtin_return_address(0));
}

void *krealloc_node_align_noprof(const void *p, size_t ns, unsigned long align, gfp_t f, int node)
{
	size_t ks, rs;

	if (!ns) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	unsigned long caller = (unsigned long)__builtin_return_address(0);
	if (ZERO_OR_NULL_PTR(p))
		return kmalloc_by_size(ns, f, node, caller);
	page_frame *page = slab_virt_to_head(p);
	if (!slab_is_slab(page)) {
		ks = PAGE_SIZE << page_compound_order(page);
		WARN_ON(ks <= KMALLOC_MAX_CACHE_SIZE);
		WARN_ON(p != page_address(page));
		rs = 0;
	} else {
		ks = rs = page_slab(page)->cache->object_size;
	}
	if (((f & __GFP_THISNODE) && node != -1 && node != 0) || ns > ks || (align && ((uintptr_t)p % align))) {
		void *n = kmalloc_by_size(ns, f, node, caller);
		if (!n)
			return nullptr;
		size_t copy = rs ? rs : ks;
		memcpy(n, p, ns < copy ? ns : copy);
		kfree(p);
		return n;
	}
	if (init_on_alloc || (f & __GFP_ZERO)) {
		if (rs && rs < ns)
			memset((u8 *)p + rs, 0, ns - rs);
		else
			memset((u8 *)p + ns, 0, ks - ns);
	}
	return (void *)p;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	return krealloc_node_align_noprof(p, new_size, 1, flags, -1);
}

void *__kvmalloc_node_noprof(size_t size, unsigned long align, gfp_t flags, int node)
{
	gfp_t f = flags;
	if (size > PAGE_SIZE) {
		f |= __GFP_NOWARN;
		if (!(f & __GFP_RETRY_MAYFAIL))
			f &= ~__GFP_DIRECT_RECLAIM;
		f &= ~__GFP_NOFAIL;
	}
	void *p = kmalloc_by_size(size, f, node, (unsigned long)__builtin_return_address(0));
	if (p || size <= PAGE_SIZE)
		return p;
	if (!(flags & __GFP_DIRECT_RECLAIM))
		return nullptr;
	if (size > 0x7fffffff) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	return vmalloc_node_range(size, align, vmalloc_range_start(), vmalloc_range_end(), flags, PAGE_KERNEL_VMALLOC,
				  VM_HUGE_OK, node, __builtin_return_address(0));
}

void *kvmalloc(size_t size, gfp_t flags)
{
	return __kvmalloc_node_noprof(size, 1, flags, -1);
}

void kvfree(const void *p)
{
	if (is_vmalloc_addr(p))
		vfree(p);
	else
		kfree(p);
}

void kvfree_sensitive(const void *p, size_t len)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	memset((void *)p, 0, len);
	barrier();
	kvfree(p);
}

void *kvrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags, int node)
{
	if (is_vmalloc_addr(p))
		return vrealloc(p, size, align, flags, node);
	gfp_t f = flags;
	if (size > PAGE_SIZE) {
		f |= __GFP_NOWARN;
		if (!(f & __GFP_RETRY_MAYFAIL))
			f &= ~__GFP_DIRECT_RECLAIM;
		f &= ~__GFP_NOFAIL;
	}
	void *n = krealloc_node_align_noprof(p, size, align, f, node);
	if (n)
		return n;
	n = __kvmalloc_node_noprof(size, align, flags, node);
	if (n && !ZERO_OR_NULL_PTR(p)) {
		size_t old = ksize(p);
		memcpy(n, p, old < size ? old : size);
		kfree(p);
	}
	return n;
}
