// Bulk allocation and freeing: many objects of one cache under one CPU-record lock hold, and
// frees grouped by slab into detached free lists so that each group costs one slab update.
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/mmzone.h>
#include <zantor/kernel.h>
#include <zantor/preempt.h>
#include <zantor/slab.h>
#include <zantor/string.h>

#include "slab_internal.h"

int cpu_slab_alloc_bulk(kmem_cache *c, gfp_t f, size_t n, void **p)
{
	size_t i;

	preempt_disable();
	cache_cpu_slab *rec = cpu_rec(c, smp_processor_id());
	unsigned long flags = cpu_slab_lock(rec);
	for (i = 0; i < n; i++) {
		void *obj = rec->freelist;
		if (!obj) {
			rec->transaction_id += 8;
			cpu_slab_unlock(rec, flags);
			void *o = slab_alloc_slow(c, f, -1, (unsigned long)__builtin_return_address(0), c->object_size);
			if (IS_ERR_OR_NULL(o))
				goto error;
			p[i] = o;
			rec = cpu_rec(c, smp_processor_id());
			flags = cpu_slab_lock(rec);
		} else {
			rec->freelist = freeptr_get(c, obj);
			p[i] = obj;
		}
		if (init_on_free && !c->ctor && !(c->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) &&
		    c->freeptr_offset < c->object_size)
			freeptr_set(c, p[i], nullptr);
	}
	rec->transaction_id += 8;
	cpu_slab_unlock(rec, flags);
	preempt_enable();
	return (int)n;
error:
	preempt_enable();
	slab_free_bulk_core(c, i, p);
	return 0;
}

size_t kmem_cache_alloc_bulk_noprof(kmem_cache *c, gfp_t f, size_t n, void **p)
{
	size_t i = 0;

	if (!n || !c)
		return 0;
	if (c->percpu_sheaves)
		i = sheaves_alloc_bulk(c, n, p);
	if (i < n && !cpu_slab_alloc_bulk(c, f, n - i, &p[i])) {
		slab_free_bulk_core(c, i, p);
		return 0;
	}
	if (slab_want_init_on_alloc(c, f))
		for (size_t k = 0; k < n; k++)
			memset(p[k], 0, c->object_size);
	return n;
}

struct detached_freelist {
	struct slab *slab;
	void *tail;
	void *freelist;
	int cnt;
	kmem_cache *cache;
};

// Groups objects of the slab of p[n - 1] at the end of the array; returns how many remain
// before the group. A null cache takes large kmalloc blocks (freed here, empty group).
static size_t build_detached_freelist(kmem_cache *c, size_t n, void **p, detached_freelist *df)
{
	void *x = p[--n];
	size_t same = n;
	int lookahead = 3;

	df->slab = nullptr;
	df->cnt = 0;
	if (ZERO_OR_NULL_PTR(x))
		return n;
	page_frame *page = slab_virt_to_head(x);
	if (!c) {
		if (!slab_is_slab(page)) {
			large_kmalloc_free(page, x);
			return n;
		}
		df->cache = page_slab(page)->cache;
	} else {
		df->cache = cache_from_obj(c, x);
	}
	// Not an object of any cache: skipped.
	if (!df->cache)
		return n;
	df->slab = page_slab(page);
	df->freelist = x;
	df->tail = x;
	df->cnt = 1;
	freeptr_set(df->cache, x, nullptr);
	same = n;
	while (n) {
		void *y = p[--n];
		if (!ZERO_OR_NULL_PTR(y) && slab_virt_to_head(y) == page) {
			freeptr_set(df->cache, y, df->freelist);
			df->freelist = y;
			df->cnt++;
			same--;
			if (n != same) {
				void *t = p[n];
				p[n] = p[same];
				p[same] = t;
			}
			continue;
		}
		if (!--lookahead)
			break;
	}
	return same;
}

void slab_free_bulk_core(kmem_cache *c, size_t n, void **p)
{
	while (n) {
		detached_freelist df;
		n = build_detached_freelist(c, n, p, &df);
		if (!df.slab)
			continue;
		cpu_slab_free_fast(df.cache, df.slab, df.freelist, df.tail, df.cnt,
				   (unsigned long)__builtin_return_address(0));
	}
}

void kmem_cache_free_bulk(kmem_cache *c, size_t n, void **p)
{
	if (!n)
		return;
	if (c && c->percpu_sheaves) {
		size_t i = 0;
		for (size_t k = 0; k < n; k++)
			slab_free_zero(c, p[k]);
		while (i < n) {
			// One object at a time through the sheaves (they make room as needed); what does
			// not fit goes to the slabs in one bulk free.
			if (!sheaves_free(c, p[i]))
				break;
			i++;
		}
		if (i < n)
			slab_free_bulk_core(c, n - i, &p[i]);
		return;
	}
	while (n) {
		detached_freelist df;
		n = build_detached_freelist(c, n, p, &df);
		if (!df.slab)
			continue;
		// Relink with free-time zeroing applied (zeroing wipes the links).
		void *obj = df.freelist, *head = nullptr, *tail = nullptr;
		int cnt = 0;
		while (obj) {
			void *next = freeptr_get(df.cache, obj);
			slab_free_zero(df.cache, obj);
			freeptr_set(df.cache, obj, head);
			if (!tail)
				tail = obj;
			head = obj;
			cnt++;
			obj = next;
		}
		cpu_slab_free_fast(df.cache, df.slab, head, tail, cnt, (unsigned long)__builtin_return_address(0));
	}
}
