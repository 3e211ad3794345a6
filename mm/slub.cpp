// Slab object allocation and freeing: the per-CPU lock-free fast paths on (freelist,
// transaction id), the slow paths over the CPU slab, the per-CPU partial chains and the node
// partial list, and the slab pair exchange in its compare-and-exchange and bit-lock forms.
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/irqflags.h>
#include <zantor/mmzone.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/string.h>

#include "slab_internal.h"

static_assert(__builtin_offsetof(cache_cpu_slab, freelist) == 0 && alignof(cache_cpu_slab) == 8);

page_frame *slab_virt_to_head(const void *addr)
{
	return compound_head(pfn_to_page((unsigned long)(mm_virt_to_phys(addr) >> PAGE_SHIFT)));
}

static inline u64 pair_make(void *fl, u32 word) { return ((u64)word << 32) | (u32)(uintptr_t)fl; }

// Locked for slabs (any CPU may change them); the per-CPU form runs on the caller's own record
// with preemption off, where only an interrupt on the same CPU can interleave.
static inline bool cmpxchg8b_locked(u64 *ptr, u64 old, u64 val)
{
	bool ok;
	asm volatile("lock cmpxchg8b %1\n\tsete %0"
		     : "=q"(ok), "+m"(*ptr), "+A"(old)
		     : "b"((u32)val), "c"((u32)(val >> 32))
		     : "memory", "cc");
	return ok;
}

static inline bool cmpxchg8b_local(u64 *ptr, u64 old, u64 val)
{
	bool ok;
	asm volatile("cmpxchg8b %1\n\tsete %0"
		     : "=q"(ok), "+m"(*ptr), "+A"(old)
		     : "b"((u32)val), "c"((u32)(val >> 32))
		     : "memory", "cc");
	return ok;
}

bool cpu_pair_exchange(cache_cpu_slab *rec, void *old_fl, u32 old_tid, void *new_fl, u32 new_tid)
{
	return cmpxchg8b_local((u64 *)rec, pair_make(old_fl, old_tid), pair_make(new_fl, new_tid));
}

static void slab_bit_lock(slab *s)
{
	preempt_disable();
	while (__atomic_fetch_or(&s->flags, 1u << PG_locked, __ATOMIC_ACQUIRE) & (1u << PG_locked))
		cpu_relax();
}

static void slab_bit_unlock(slab *s)
{
	__atomic_fetch_and(&s->flags, ~(1u << PG_locked), __ATOMIC_RELEASE);
	preempt_enable();
}

bool slab_pair_exchange(kmem_cache *c, slab *s, void *old_fl, u32 old_cnt, void *new_fl, u32 new_cnt)
{
	if (c->flags & SLAB_CMPXCHG_DOUBLE)
		return cmpxchg8b_locked(&s->pair, pair_make(old_fl, old_cnt), pair_make(new_fl, new_cnt));

	unsigned long flags;
	local_irq_save(flags);
	slab_bit_lock(s);
	bool ok = s->freelist == old_fl && s->counters == old_cnt;
	if (ok) {
		s->freelist = new_fl;
		s->counters = new_cnt;
	}
	slab_bit_unlock(s);
	local_irq_restore(flags);
	return ok;
}

unsigned long cpu_slab_lock(cache_cpu_slab *rec)
{
	unsigned long flags;
	local_irq_save(flags);
	WRITE_ONCE(rec->lock, 1);
	return flags;
}

void cpu_slab_unlock(cache_cpu_slab *rec, unsigned long flags)
{
	WRITE_ONCE(rec->lock, 0);
	local_irq_restore(flags);
}

static inline cache_cpu_slab *this_rec(kmem_cache *c) { return cpu_rec(c, smp_processor_id()); }

// Node lists (list_lock held for the list operations).
void node_slab_add(kmem_cache_node *n, slab *s)
{
	atomic_long_inc(&n->nr_slabs);
	atomic_long_add(counters_objects(s->counters), &n->total_objects);
}

void node_slab_sub(kmem_cache_node *n, slab *s)
{
	atomic_long_dec(&n->nr_slabs);
	atomic_long_sub(counters_objects(s->counters), &n->total_objects);
}

void partial_add(kmem_cache_node *n, slab *s, bool tail)
{
	n->nr_partial++;
	if (tail)
		list_add_tail(&s->list, &n->partial);
	else
		list_add(&s->list, &n->partial);
	s->flags |= 1u << SLAB_ON_PARTIAL_BIT;
}

void partial_del(kmem_cache_node *n, slab *s)
{
	list_del(&s->list);
	s->flags &= ~(1u << SLAB_ON_PARTIAL_BIT);
	n->nr_partial--;
}

static bool slab_pfmemalloc(const slab *s) { return s->flags & (1u << SLAB_PFMEMALLOC_BIT); }

static bool slab_gfp_reserves(gfp_t f)
{
	return (f & __GFP_MEMALLOC) && !(f & __GFP_NOMEMALLOC);
}

static bool gfp_allow_spin(gfp_t f) { return f & (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM); }

// Takes s's whole free list; the slab stays frozen when the list had objects.
static void *slab_freelist_take(kmem_cache *c, slab *s)
{
	void *fl;
	u32 cnt;
	do {
		fl = s->freelist;
		cnt = s->counters;
	} while (!slab_pair_exchange(c, s, fl, cnt, nullptr,
				     counters_make(counters_objects(cnt), counters_objects(cnt), fl != nullptr)));
	return fl;
}

static void *slab_freeze(kmem_cache *c, slab *s)
{
	void *fl;
	u32 cnt;
	do {
		fl = s->freelist;
		cnt = s->counters;
	} while (!slab_pair_exchange(c, s, fl, cnt, nullptr,
				     counters_make(counters_objects(cnt), counters_objects(cnt), true)));
	return fl;
}

// Pushes p on this CPU's partial chain; with drain, a chain already at the limit goes to the node.
static void cpu_partial_push(kmem_cache *c, slab *p, bool drain)
{
	slab *release = nullptr;
	int count = 0;

	preempt_disable();
	cache_cpu_slab *rec = this_rec(c);
	unsigned long flags = cpu_slab_lock(rec);
	slab *old = rec->partial;
	if (old) {
		if (drain && (u32)old->slabs_in_list >= c->cpu_partial_slab_limit) {
			release = old;
			old = nullptr;
		} else {
			count = old->slabs_in_list;
		}
	}
	p->slabs_in_list = count + 1;
	p->next = old;
	rec->partial = p;
	cpu_slab_unlock(rec, flags);
	preempt_enable();
	if (release)
		partial_slabs_to_node(c, release);
}

void partial_slabs_to_node(kmem_cache *c, slab *first)
{
	kmem_cache_node *n = cache_node(c);
	slab *discard = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	while (first) {
		slab *s = first;
		first = s->next;
		if (!counters_inuse(s->counters) && n->nr_partial >= c->min_partial) {
			s->next = discard;
			discard = s;
		} else {
			partial_add(n, s, true);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	while (discard) {
		slab *s = discard;
		discard = s->next;
		node_slab_sub(n, s);
		slab_discard(c, s);
	}
}

// Node partial take: the first usable slab; more go to this CPU's chain (up to half the limit).
static slab *node_partial_take(kmem_cache *c, gfp_t f)
{
	kmem_cache_node *n = cache_node(c);
	slab *result = nullptr;
	unsigned int pushed = 0;
	unsigned long flags;

	if (!n || !READ_ONCE(n->nr_partial))
		return nullptr;
	if (gfp_allow_spin(f)) {
		spin_lock_irqsave(&n->list_lock, flags);
	} else {
		local_irq_save(flags);
		if (!spin_trylock(&n->list_lock)) {
			local_irq_restore(flags);
			return nullptr;
		}
	}
	slab *s, *tmp;
	list_for_each_entry_safe(s, tmp, &n->partial, list) {
		if (slab_pfmemalloc(s) && !slab_gfp_reserves(f))
			continue;
		partial_del(n, s);
		if (!result) {
			result = s;
			if (!c->cpu_partial_slab_limit)
				break;
			continue;
		}
		cpu_partial_push(c, s, false);
		if (++pushed > c->cpu_partial_slab_limit / 2)
			break;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return result;
}

static DEFINE_RATELIMIT_STATE(slab_oom_rs, 5000, 10);

static unsigned long node_free_estimate(kmem_cache_node *n)
{
	unsigned long sum = 0, counted = 0, flags;
	slab *s;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry(s, &n->partial, list) {
		sum += counters_objects(s->counters) - counters_inuse(s->counters);
		if (++counted == 10000)
			break;
	}
	unsigned long nr = n->nr_partial;
	spin_unlock_irqrestore(&n->list_lock, flags);
	if (nr > counted && counted) {
		sum = nr * (sum / counted) + nr * (sum % counted) / counted;
		unsigned long total = (unsigned long)atomic_long_read(&n->total_objects);
		if (sum > total)
			sum = total;
	}
	return sum;
}

static void slab_out_of_memory(kmem_cache *c, gfp_t f, int node)
{
	if ((f & __GFP_NOWARN) || !__ratelimit(&slab_oom_rs))
		return;
	pr_warn("SLUB: Unable to allocate memory on CPU %u (of node %d) on node %d, gfp=%#x(%pGg)\n",
		raw_smp_processor_id(), 0, node, f, &f);
	pr_warn("  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n", c->name,
		c->object_size, c->slab_size, layout_order(c->layout), layout_order(c->min_layout));
	kmem_cache_node *n = cache_node(c);
	if (n)
		pr_warn("  node %d: slabs: %ld, objs: %ld, free: %ld\n", 0, (long)atomic_long_read(&n->nr_slabs),
			(long)atomic_long_read(&n->total_objects), (long)node_free_estimate(n));
}

// Called with preemption disabled; returns with it disabled (it is dropped around page
// allocation, so the CPU may change).
void *slab_alloc_slow(kmem_cache *c, gfp_t f, int node, unsigned long, size_t)
{
	bool allow_spin = gfp_allow_spin(f);
	cache_cpu_slab *rec;
	unsigned long flags;
	void *fl;
	slab *s;

	if (!allow_spin && this_rec(c)->lock)
		return ERR_PTR(-EBUSY);
reread:
	rec = this_rec(c);
	s = READ_ONCE(rec->slab);
	if (!s)
		goto new_objects;
	if (slab_pfmemalloc(s) && allow_spin && !slab_gfp_reserves(f)) {
		flags = cpu_slab_lock(rec);
		if (rec->slab != s) {
			cpu_slab_unlock(rec, flags);
			goto reread;
		}
		fl = rec->freelist;
		rec->slab = nullptr;
		rec->freelist = nullptr;
		rec->transaction_id += 8;
		cpu_slab_unlock(rec, flags);
		cpu_slab_unfreeze(c, s, fl);
		goto new_objects;
	}
	flags = cpu_slab_lock(rec);
	if (rec->slab != s) {
		cpu_slab_unlock(rec, flags);
		goto reread;
	}
	fl = rec->freelist;
	if (fl)
		goto load;
	fl = slab_freelist_take(c, s);
	if (!fl) {
		rec->slab = nullptr;
		rec->transaction_id += 8;
		cpu_slab_unlock(rec, flags);
		goto new_objects;
	}
load:
	// Lock held: the first object is the result, the rest becomes the CPU's lock-free list.
	rec->freelist = freeptr_get(c, fl);
	rec->transaction_id += 8;
	cpu_slab_unlock(rec, flags);
	return fl;

new_objects:
	while (READ_ONCE(rec->partial)) {
		flags = cpu_slab_lock(rec);
		if (rec->slab) {
			cpu_slab_unlock(rec, flags);
			goto reread;
		}
		slab *p = rec->partial;
		if (!p) {
			cpu_slab_unlock(rec, flags);
			break;
		}
		rec->partial = p->next;
		if (!slab_pfmemalloc(p) || slab_gfp_reserves(f) || !allow_spin) {
			rec->slab = p;
			fl = slab_freelist_take(c, p);
			goto load;
		}
		cpu_slab_unlock(rec, flags);
		p->next = nullptr;
		partial_slabs_to_node(c, p);
	}

	s = node_partial_take(c, f);
	if (s) {
		fl = slab_freeze(c, s);
		goto install;
	}

	preempt_enable();
	if (f & 0xfe000006)
		f = kmalloc_gfp_sanitize(f);
	WARN_ONCE(c->ctor && (f & __GFP_ZERO), "slab: constructor and __GFP_ZERO for %s\n", c->name);
	s = slab_page_new(c, f & 0x3bece0, node);
	preempt_disable();
	if (!s) {
		slab_out_of_memory(c, f, node);
		return nullptr;
	}
	fl = s->freelist;
	s->freelist = nullptr;
	s->counters = counters_make(counters_objects(s->counters), counters_objects(s->counters), true);
	node_slab_add(cache_node(c), s);
	if (slab_pfmemalloc(s) && allow_spin && !slab_gfp_reserves(f)) {
		void *obj = fl;
		cpu_slab_unfreeze(c, s, freeptr_get(c, obj));
		return obj;
	}

install:
	rec = this_rec(c);
	flags = cpu_slab_lock(rec);
	while (rec->slab) {
		slab *old = rec->slab;
		void *ofl = rec->freelist;
		rec->slab = nullptr;
		rec->freelist = nullptr;
		rec->transaction_id += 8;
		cpu_slab_unlock(rec, flags);
		cpu_slab_unfreeze(c, old, ofl);
		flags = cpu_slab_lock(rec);
	}
	rec->slab = s;
	goto load;
}

bool slab_want_init_on_alloc(const kmem_cache *c, gfp_t f)
{
	if (init_on_alloc) {
		if (c->ctor)
			return false;
		if (c->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON))
			return f & __GFP_ZERO;
		return true;
	}
	return f & __GFP_ZERO;
}

static bool slab_want_init_on_free(const kmem_cache *c)
{
	return init_on_free && !c->ctor && !(c->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON));
}

void slab_post_alloc(kmem_cache *c, gfp_t f, void *obj, size_t)
{
	if (slab_want_init_on_free(c) && c->freeptr_offset < c->object_size)
		freeptr_set(c, obj, nullptr);
	if (slab_want_init_on_alloc(c, f))
		memset(obj, 0, c->object_size);
}

void *slab_alloc_road(kmem_cache *c, gfp_t f, int node, unsigned long caller, size_t requested)
{
	void *obj;

	if (!c)
		return nullptr;
	if (c->percpu_sheaves) {
		obj = sheaves_alloc(c, f);
		if (obj)
			goto done;
	}
	for (;;) {
		u32 tid = fast_tid(c);
		barrier();
		obj = fast_freelist(c);
		slab *s = fast_slab(c);
		if (unlikely(!obj || !s)) {
			preempt_disable();
			obj = slab_alloc_slow(c, f, node, caller, requested);
			preempt_enable();
			break;
		}
		void *next = freeptr_get(c, obj);
		if (likely(fast_exchange(c, obj, tid, next, tid + 8)))
			break;
	}
	if (IS_ERR_OR_NULL(obj))
		return IS_ERR(obj) ? nullptr : obj;
done:
	slab_post_alloc(c, f, obj, requested);
	return obj;
}

void *kmem_cache_alloc_noprof(kmem_cache *c, gfp_t gfp)
{
	return slab_alloc_road(c, gfp, -1, (unsigned long)__builtin_return_address(0), c ? c->object_size : 0);
}

void *kmem_cache_alloc_node_noprof(kmem_cache *c, gfp_t gfp, int node)
{
	return slab_alloc_road(c, gfp, node, (unsigned long)__builtin_return_address(0), c ? c->object_size : 0);
}

void *kmem_cache_alloc_lru_noprof(kmem_cache *c, list_lru *, gfp_t gfp)
{
	return slab_alloc_road(c, gfp, -1, (unsigned long)__builtin_return_address(0), c ? c->object_size : 0);
}

// Freeing.

void cpu_slab_unfreeze(kmem_cache *c, slab *s, void *freelist)
{
	kmem_cache_node *n = cache_node(c);
	bool tail = s->freelist != nullptr;
	unsigned int count = 0;
	void *last = nullptr, *prior, *new_fl;
	u32 cnt, new_cnt;

	for (void *o = freelist; o; o = freeptr_get(c, o)) {
		last = o;
		count++;
	}
	do {
		prior = s->freelist;
		cnt = s->counters;
		unsigned int inuse = counters_inuse(cnt) - count;
		if (freelist) {
			freeptr_set(c, last, prior);
			new_fl = freelist;
		} else {
			new_fl = prior;
		}
		new_cnt = counters_make(inuse, counters_objects(cnt), false);
	} while (!slab_pair_exchange(c, s, prior, cnt, new_fl, new_cnt));

	if (!counters_inuse(new_cnt) && READ_ONCE(n->nr_partial) >= c->min_partial) {
		node_slab_sub(n, s);
		slab_discard(c, s);
	} else if (new_fl) {
		unsigned long flags;
		spin_lock_irqsave(&n->list_lock, flags);
		partial_add(n, s, tail);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
}

void __slab_free(kmem_cache *c, slab *s, void *head, void *tail, int count, unsigned long)
{
	kmem_cache_node *n = nullptr;
	unsigned long flags = 0;
	bool was_frozen, on_partial = false;
	void *prior;
	u32 cnt, new_cnt;

	do {
		if (n) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = s->freelist;
		cnt = s->counters;
		freeptr_set(c, tail, prior);
		unsigned int inuse = counters_inuse(cnt) - count;
		was_frozen = counters_frozen(cnt);
		new_cnt = counters_make(inuse, counters_objects(cnt), was_frozen);
		if (!was_frozen && !inuse && prior) {
			n = cache_node(c);
			spin_lock_irqsave(&n->list_lock, flags);
			on_partial = s->flags & (1u << SLAB_ON_PARTIAL_BIT);
		}
	} while (!slab_pair_exchange(c, s, prior, cnt, head, new_cnt));

	if (!n) {
		if (!was_frozen && !prior)
			cpu_partial_push(c, s, true);
		return;
	}
	if (!on_partial) {
		// It sits on some CPU's partial chain: the drain of that chain decides.
		spin_unlock_irqrestore(&n->list_lock, flags);
		return;
	}
	if (n->nr_partial >= c->min_partial) {
		partial_del(n, s);
		spin_unlock_irqrestore(&n->list_lock, flags);
		node_slab_sub(n, s);
		slab_discard(c, s);
		return;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
}

void cpu_slab_free_fast(kmem_cache *c, slab *s, void *head, void *tail, int count, unsigned long caller)
{
	for (;;) {
		u32 tid = fast_tid(c);
		barrier();
		if (s != fast_slab(c)) {
			__slab_free(c, s, head, tail, count, caller);
			return;
		}
		void *fl = fast_freelist(c);
		freeptr_set(c, tail, fl);
		if (fast_exchange(c, fl, tid, head, tid + 8))
			break;
	}
}

// Zeroing on free: the object, then its metadata up to the next slot's red zone.
void slab_free_zero(kmem_cache *c, void *obj)
{
	if (!slab_want_init_on_free(c))
		return;
	memset(obj, 0, c->object_size);
	unsigned int info_end = c->inuse_size + (c->freeptr_offset >= c->inuse_size ? 4 : 0);
	unsigned int end = c->slab_size - c->left_redzone_size;
	if (end > info_end)
		memset((u8 *)obj + info_end, 0, end - info_end);
}

void slab_free_object(kmem_cache *c, slab *s, void *x, unsigned long caller)
{
	slab_free_zero(c, x);
	if (c->percpu_sheaves && sheaves_free(c, x))
		return;
	cpu_slab_free_fast(c, s, x, x, 1, caller);
}

kmem_cache *cache_from_obj(kmem_cache *c, void *x)
{
	page_frame *page = slab_virt_to_head(x);
	if (!slab_is_slab(page)) {
		WARN_ONCE(1, "%s: Object is not a Slab page!\n", "virt_to_cache");
		return nullptr;
	}
	kmem_cache *own = page_slab(page)->cache;
	if (own && c && own != c)
		WARN(1, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", c->name, own->name);
	return own;
}

void kmem_cache_free(kmem_cache *c, void *x)
{
	if (!x)
		return;
	// Every free is checked against the object's own slab: a foreign pointer must never reach
	// another cache's lists.
	kmem_cache *own = cache_from_obj(c, x);
	if (!own)
		return;
	slab_free_object(own, page_slab(slab_virt_to_head(x)), x, (unsigned long)__builtin_return_address(0));
}

bool kmem_cache_free_owned(const void *obj)
{
	if (ZERO_OR_NULL_PTR(obj) || !slab_is_slab(slab_virt_to_head(obj)))
		return false;
	kfree(obj);
	return true;
}
