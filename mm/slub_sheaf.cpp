// Per-CPU sheaves and barns: arrays of ready objects per CPU (a main and a spare sheaf), refilled
// from and emptied into the node's barn, and whole prefilled sheaves handed to callers.
#include <zantor/bug.h>
#include <zantor/mmzone.h>
#include <zantor/errno.h>
#include <zantor/preempt.h>
#include <zantor/slab.h>
#include <zantor/string.h>

#include "slab_internal.h"

static list_head *sheaf_link(slab_sheaf *s) { return (list_head *)&s->barn_next; }
static slab_sheaf *link_sheaf(list_head *l) { return (slab_sheaf *)l; }
static_assert(__builtin_offsetof(slab_sheaf, barn_next) == 0 && __builtin_offsetof(slab_sheaf, barn_prev) == 4);

slab_sheaf *sheaf_alloc_empty(kmem_cache *c, gfp_t gfp)
{
	size_t bytes;
	if (__builtin_mul_overflow((size_t)c->sheaf_capacity, sizeof(void *), &bytes) ||
	    __builtin_add_overflow(bytes, sizeof(slab_sheaf), &bytes))
		bytes = (size_t)-1;
	slab_sheaf *s = (slab_sheaf *)__kmalloc_noprof(bytes, gfp | __GFP_ZERO);
	if (s)
		s->cache = c;
	return s;
}

void sheaf_flush_objects(kmem_cache *c, slab_sheaf *sheaf)
{
	slab_free_bulk_core(c, sheaf->count, sheaf->objects);
	sheaf->count = 0;
}

static sheaf_barn *cache_barn(kmem_cache *c)
{
	kmem_cache_node *n = cache_node(c);
	return n ? n->barn : nullptr;
}

// The sheaves lock of this CPU's record: only tried, so an interrupt that finds it held falls
// back to the slab paths. Preemption stays off while it is held.
static cpu_sheaves *sheaves_trylock(kmem_cache *c)
{
	preempt_disable();
	cpu_sheaves *pcs = cpu_pcs(c, smp_processor_id());
	if (READ_ONCE(pcs->lock)) {
		preempt_enable();
		return nullptr;
	}
	WRITE_ONCE(pcs->lock, 1);
	barrier();
	return pcs;
}

// Blocking paths run in task context, where no holder can be interrupted on this CPU.
static cpu_sheaves *sheaves_lock(kmem_cache *c)
{
	cpu_sheaves *pcs = sheaves_trylock(c);
	BUG_ON(!pcs);
	return pcs;
}

static void sheaves_unlock(cpu_sheaves *pcs)
{
	barrier();
	WRITE_ONCE(pcs->lock, 0);
	preempt_enable();
}

// Barn operations.
static slab_sheaf *barn_take_full_exchange(sheaf_barn *b, slab_sheaf *empty)
{
	slab_sheaf *full = nullptr;
	unsigned long flags;

	if (!READ_ONCE(b->nr_full))
		return nullptr;
	spin_lock_irqsave(&b->lock, flags);
	if (b->nr_full) {
		full = link_sheaf(b->full.next);
		list_del(sheaf_link(full));
		list_add(sheaf_link(empty), &b->empty);
		b->nr_full--;
		b->nr_empty++;
	}
	spin_unlock_irqrestore(&b->lock, flags);
	return full;
}

static slab_sheaf *barn_take_empty(sheaf_barn *b)
{
	slab_sheaf *e = nullptr;
	unsigned long flags;

	if (!READ_ONCE(b->nr_empty))
		return nullptr;
	spin_lock_irqsave(&b->lock, flags);
	if (b->nr_empty) {
		e = link_sheaf(b->empty.next);
		list_del(sheaf_link(e));
		b->nr_empty--;
	}
	spin_unlock_irqrestore(&b->lock, flags);
	return e;
}

static slab_sheaf *barn_exchange_full_for_empty(sheaf_barn *b, slab_sheaf *full)
{
	slab_sheaf *e = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&b->lock, flags);
	if (b->nr_empty) {
		e = link_sheaf(b->empty.next);
		list_del(sheaf_link(e));
		list_add(sheaf_link(full), &b->full);
		b->nr_empty--;
		b->nr_full++;
	}
	spin_unlock_irqrestore(&b->lock, flags);
	return e;
}

static void barn_put(sheaf_barn *b, slab_sheaf *s, bool full)
{
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	list_add(sheaf_link(s), full ? &b->full : &b->empty);
	if (full)
		b->nr_full++;
	else
		b->nr_empty++;
	spin_unlock_irqrestore(&b->lock, flags);
}

static slab_sheaf *barn_take_full_or_empty(sheaf_barn *b)
{
	slab_sheaf *s = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	if (b->nr_full) {
		s = link_sheaf(b->full.next);
		b->nr_full--;
	} else if (b->nr_empty) {
		s = link_sheaf(b->empty.next);
		b->nr_empty--;
	}
	if (s)
		list_del(sheaf_link(s));
	spin_unlock_irqrestore(&b->lock, flags);
	return s;
}

void barn_release_all(kmem_cache *c, sheaf_barn *b)
{
	LIST_HEAD(full);
	LIST_HEAD(empty);
	unsigned long flags;

	spin_lock_irqsave(&b->lock, flags);
	list_splice_init(&b->full, &full);
	list_splice_init(&b->empty, &empty);
	b->nr_full = 0;
	b->nr_empty = 0;
	spin_unlock_irqrestore(&b->lock, flags);
	while (!list_empty(&full)) {
		slab_sheaf *s = link_sheaf(full.next);
		list_del(sheaf_link(s));
		sheaf_flush_objects(c, s);
		kfree(s);
	}
	while (!list_empty(&empty)) {
		slab_sheaf *s = link_sheaf(empty.next);
		list_del(sheaf_link(s));
		kfree(s);
	}
}

// Fills the free slots of an empty or partly filled sheaf: all or nothing.
static bool sheaf_fill(kmem_cache *c, gfp_t gfp, slab_sheaf *s, unsigned int upto)
{
	if (s->count >= upto)
		return true;
	if (!cpu_slab_alloc_bulk(c, gfp, upto - s->count, &s->objects[s->count]))
		return false;
	s->count = upto;
	return true;
}

// Refills main (lock held). On success the lock is held (possibly on another CPU's record,
// which *pcsp then names); on failure it is released.
static bool sheaves_refill_main(kmem_cache *c, gfp_t gfp, cpu_sheaves **pcsp)
{
	cpu_sheaves *pcs = *pcsp;
	if (pcs->spare && pcs->spare->count) {
		slab_sheaf *t = pcs->main;
		pcs->main = pcs->spare;
		pcs->spare = t;
		return true;
	}
	sheaf_barn *b = cache_barn(c);
	if (!b) {
		sheaves_unlock(pcs);
		return false;
	}
	slab_sheaf *full = barn_take_full_exchange(b, pcs->main);
	if (full) {
		pcs->main = full;
		return true;
	}
	if (!gfpflags_allow_blocking(gfp)) {
		sheaves_unlock(pcs);
		return false;
	}
	slab_sheaf *e = pcs->spare;
	if (e)
		pcs->spare = nullptr;
	else
		e = barn_take_empty(b);
	sheaves_unlock(pcs);
	if (!e) {
		e = sheaf_alloc_empty(c, gfp);
		if (!e)
			return false;
	}
	if (!sheaf_fill(c, gfp, e, c->sheaf_capacity)) {
		sheaf_flush_objects(c, e);
		kfree(e);
		return false;
	}
	pcs = sheaves_lock(c);
	if (!pcs->main->count) {
		barn_put(b, pcs->main, false);
		pcs->main = e;
	} else if (!pcs->spare) {
		pcs->spare = e;
	} else if (!pcs->spare->count) {
		barn_put(b, pcs->spare, false);
		pcs->spare = e;
	} else {
		barn_put(b, e, true);
	}
	*pcsp = pcs;
	return true;
}

void *sheaves_alloc(kmem_cache *c, gfp_t gfp)
{
	cpu_sheaves *pcs = sheaves_trylock(c);
	if (!pcs)
		return nullptr;
	if (!pcs->main->count && !sheaves_refill_main(c, gfp, &pcs))
		return nullptr;
	if (!pcs->main->count) {
		sheaves_unlock(pcs);
		return nullptr;
	}
	void *obj = pcs->main->objects[--pcs->main->count];
	sheaves_unlock(pcs);
	return obj;
}

size_t sheaves_alloc_bulk(kmem_cache *c, size_t n, void **p)
{
	size_t i = 0;

	while (i < n) {
		cpu_sheaves *pcs = sheaves_trylock(c);
		if (!pcs)
			break;
		if (!pcs->main->count) {
			sheaf_barn *b = cache_barn(c);
			slab_sheaf *full;
			if (pcs->spare && pcs->spare->count) {
				slab_sheaf *t = pcs->main;
				pcs->main = pcs->spare;
				pcs->spare = t;
			} else if (b && (full = barn_take_full_exchange(b, pcs->main))) {
				pcs->main = full;
			} else {
				sheaves_unlock(pcs);
				break;
			}
		}
		size_t take = n - i < pcs->main->count ? n - i : pcs->main->count;
		pcs->main->count -= (u32)take;
		memcpy(&p[i], &pcs->main->objects[pcs->main->count], take * sizeof(void *));
		i += take;
		sheaves_unlock(pcs);
	}
	return i;
}

// Frees main's objects in batches of 32; true when at least one batch went out.
static bool sheaf_main_flush_batches(kmem_cache *c)
{
	void *batch[SLAB_FLUSH_BATCH];
	bool any = false;

	for (;;) {
		cpu_sheaves *pcs = sheaves_trylock(c);
		if (!pcs)
			return any;
		unsigned int n = pcs->main->count < SLAB_FLUSH_BATCH ? pcs->main->count : SLAB_FLUSH_BATCH;
		pcs->main->count -= n;
		memcpy(batch, &pcs->main->objects[pcs->main->count], n * sizeof(void *));
		bool more = pcs->main->count != 0;
		sheaves_unlock(pcs);
		if (n) {
			slab_free_bulk_core(c, n, batch);
			any = true;
		}
		if (!more)
			return any;
	}
}

// Makes room in a full main (lock held); on success the lock is held, on failure released.
static bool sheaves_make_room(kmem_cache *c, cpu_sheaves **pcsp)
{
	cpu_sheaves *pcs = *pcsp;
	slab_sheaf *e = nullptr;
restart: {
	sheaf_barn *b = cache_barn(c);
	if (!b) {
		sheaves_unlock(pcs);
		return false;
	}
	if (!pcs->spare) {
		e = barn_take_empty(b);
		if (e) {
			pcs->spare = pcs->main;
			pcs->main = e;
			return true;
		}
		goto alloc;
	}
	if (pcs->spare->count < c->sheaf_capacity) {
		slab_sheaf *t = pcs->main;
		pcs->main = pcs->spare;
		pcs->spare = t;
		return true;
	}
	if (READ_ONCE(b->nr_full) >= BARN_MAX) {
		e = pcs->spare;
		pcs->spare = nullptr;
		sheaves_unlock(pcs);
		sheaf_flush_objects(c, e);
		goto have_empty;
	}
	e = barn_exchange_full_for_empty(b, pcs->main);
	if (e) {
		pcs->main = e;
		return true;
	}
alloc:
	sheaves_unlock(pcs);
	e = sheaf_alloc_empty(c, GFP_NOWAIT);
	if (!e) {
		bool flushed = sheaf_main_flush_batches(c);
		if (!flushed)
			return false;
		pcs = sheaves_trylock(c);
		if (!pcs)
			return false;
		*pcsp = pcs;
		if (pcs->main->count == c->sheaf_capacity)
			goto restart;
		return true;
	}
have_empty:
	pcs = sheaves_trylock(c);
	if (!pcs) {
		barn_put(b, e, false);
		return false;
	}
	*pcsp = pcs;
	if (!pcs->spare) {
		pcs->spare = pcs->main;
		pcs->main = e;
	} else if (pcs->main->count < c->sheaf_capacity) {
		barn_put(b, e, false);
	} else if (pcs->spare->count < c->sheaf_capacity) {
		slab_sheaf *t = pcs->main;
		pcs->main = pcs->spare;
		pcs->spare = t;
		barn_put(b, e, false);
	} else {
		barn_put(b, pcs->main, true);
		pcs->main = e;
	}
	return true;
}
}

bool sheaves_free(kmem_cache *c, void *obj)
{
	cpu_sheaves *pcs = sheaves_trylock(c);
	if (!pcs)
		return false;
	if (pcs->main->count == c->sheaf_capacity && !sheaves_make_room(c, &pcs))
		return false;
	pcs->main->objects[pcs->main->count++] = obj;
	sheaves_unlock(pcs);
	return true;
}

// Flush of one CPU's sheaves (from that CPU's flush or after it died): the spare is flushed
// and freed, main flushed in place.
void sheaves_flush_cpu(kmem_cache *c, unsigned int cpu)
{
	cpu_sheaves *pcs = cpu_pcs(c, cpu);
	unsigned long flags;

	local_irq_save(flags);
	slab_sheaf *spare = pcs->spare, *rcu = pcs->rcu_pending;
	pcs->spare = nullptr;
	pcs->rcu_pending = nullptr;
	slab_sheaf *main = pcs->main;
	local_irq_restore(flags);
	if (spare) {
		sheaf_flush_objects(c, spare);
		kfree(spare);
	}
	// No RCU reader of slab memory exists yet: a pending RCU sheaf is flushed at once.
	if (rcu) {
		sheaf_flush_objects(c, rcu);
		kfree(rcu);
	}
	if (main)
		sheaf_flush_objects(c, main);
}

// Prefilled sheaves.

slab_sheaf *slab_sheaf_prefill(kmem_cache *c, gfp_t gfp, unsigned int size)
{
	slab_sheaf *s = nullptr;

	if (size > c->sheaf_capacity) {
		WARN_ON_ONCE(!c->sheaf_capacity && !(c->flags & SLAB_DEBUG_FLAGS));
		size_t bytes;
		if (__builtin_mul_overflow((size_t)size, sizeof(void *), &bytes) ||
		    __builtin_add_overflow(bytes, sizeof(slab_sheaf), &bytes))
			return nullptr;
		s = (slab_sheaf *)__kmalloc_noprof(bytes, gfp | __GFP_ZERO);
		if (!s)
			return nullptr;
		s->cache = c;
		if (!cpu_slab_alloc_bulk(c, gfp, size, s->objects)) {
			kfree(s);
			return nullptr;
		}
		s->count = size;
		s->capacity = size;
		return s;
	}
	if (c->percpu_sheaves) {
		cpu_sheaves *pcs = sheaves_lock(c);
		s = pcs->spare;
		pcs->spare = nullptr;
		sheaves_unlock(pcs);
		if (!s && cache_barn(c))
			s = barn_take_full_or_empty(cache_barn(c));
	}
	if (!s) {
		s = sheaf_alloc_empty(c, gfp);
		if (!s)
			return nullptr;
	}
	if (s->count < size && !sheaf_fill(c, gfp, s, c->sheaf_capacity)) {
		sheaf_flush_objects(c, s);
		kfree(s);
		return nullptr;
	}
	s->capacity = c->sheaf_capacity;
	return s;
}

void slab_sheaf_return(kmem_cache *c, gfp_t gfp, slab_sheaf *s)
{
	if (s->capacity != c->sheaf_capacity || !c->percpu_sheaves) {
		sheaf_flush_objects(c, s);
		kfree(s);
		return;
	}
	cpu_sheaves *pcs = sheaves_lock(c);
	if (!pcs->spare) {
		pcs->spare = s;
		sheaves_unlock(pcs);
		return;
	}
	sheaves_unlock(pcs);
	sheaf_barn *b = cache_barn(c);
	if (!b || READ_ONCE(b->nr_full) >= BARN_MAX || !sheaf_fill(c, gfp, s, c->sheaf_capacity)) {
		sheaf_flush_objects(c, s);
		kfree(s);
		return;
	}
	barn_put(b, s, true);
}

int slab_sheaf_refill(kmem_cache *c, gfp_t gfp, slab_sheaf **sheafp, unsigned int size)
{
	if (!sheafp || !*sheafp)
		return -EINVAL;
	slab_sheaf *s = *sheafp;
	if (s->count >= size)
		return 0;
	if (s->capacity >= size)
		return sheaf_fill(c, gfp, s, s->capacity) ? 0 : -ENOMEM;
	slab_sheaf *n = slab_sheaf_prefill(c, gfp, size);
	if (!n)
		return -ENOMEM;
	slab_sheaf_return(c, gfp, s);
	*sheafp = n;
	return 0;
}

void *slab_sheaf_alloc(kmem_cache *c, gfp_t gfp, slab_sheaf *s)
{
	if (!s->count)
		return nullptr;
	void *obj = s->objects[--s->count];
	slab_post_alloc(c, gfp, obj, c->object_size);
	return obj;
}
