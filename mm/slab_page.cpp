// Slab pages: a page block from the page allocator becomes a slab (type, counters, objects,
// free list, node statistics) and goes back when empty, at once or after a grace period.
#include <zantor/gfp.h>
#include <zantor/rcupdate.h>
#include <zantor/slab.h>

#include "slab_internal.h"

long slab_page_fail_after = -1;

slab *slab_page_new(kmem_cache *c, gfp_t f, int node)
{
	if (slab_page_fail_after >= 0 && slab_page_fail_after-- == 0) {
		slab_page_fail_after = 0;
		return nullptr;
	}
	bool may_spin = f & (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM);
	f = (f & gfp_permitted_mask) | c->page_gfp;
	u32 l = c->layout;
	gfp_t first = (f | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	// A large slab is taken only when it is cheap.
	if ((f & __GFP_DIRECT_RECLAIM) && layout_order(l) > layout_order(c->min_layout))
		first = (f | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC) &
			~(__GFP_NOFAIL | __GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM);
	page_frame *page = slab_pages_alloc(first, layout_order(l), node, may_spin);
	if (!page) {
		l = c->min_layout;
		page = slab_pages_alloc(f, layout_order(l), node, may_spin);
		if (!page)
			return nullptr;
	}
	bool pfmemalloc = page->compound_head == PAGE_PFMEMALLOC_MARK;
	slab *s = page_slab(page);
	if (!page_type_is(page, PGTY_slab))
		page_type_set(page, PGTY_slab);
	if (pfmemalloc)
		s->flags |= 1u << SLAB_PFMEMALLOC_BIT;
	s->obj_exts = 0;
	unsigned int objects = layout_objects(l);
	s->counters = counters_make(0, objects, false);
	slab_node_stat_mod(c->flags & SLAB_RECLAIM_ACCOUNT, (long)(PAGE_SIZE << layout_order(l)));
	s->cache = c;

	u8 *p = (u8 *)slab_address(s);
	for (unsigned int i = 0; i < objects; i++, p += c->slab_size) {
		if (c->ctor)
			c->ctor(p);
		freeptr_set(c, p, i + 1 < objects ? p + c->slab_size : nullptr);
	}
	s->freelist = slab_address(s);
	return s;
}

static void slab_release(kmem_cache *c, slab *s)
{
	unsigned int order = slab_order(s);
	page_frame *page = slab_page(s);

	s->flags &= ~((1u << SLAB_PFMEMALLOC_BIT) | (1u << SLAB_ON_PARTIAL_BIT));
	page->mapping = 0;
	page_type_clear(page);
	s->obj_exts = 0;
	// Back to a plain page frame for the page allocator's free checks.
	page->compound_head = 0;
	page->links_prev = 0;
	page->map_index = 0;
	page->owner_data = 0;
	slab_node_stat_mod(c->flags & SLAB_RECLAIM_ACCOUNT, -(long)(PAGE_SIZE << order));
	slab_pages_free(page, order);
}

static void slab_release_rcu(rcu_head *head)
{
	slab *s = (slab *)((u8 *)head - __builtin_offsetof(slab, list));
	slab_release(s->cache, s);
}

void slab_discard(kmem_cache *c, slab *s)
{
	if (c->flags & SLAB_DESTROY_BY_RCU) {
		static_assert(sizeof(rcu_head) == sizeof(list_head));
		call_rcu((rcu_head *)&s->list, slab_release_rcu);
		return;
	}
	slab_release(c, s);
}
