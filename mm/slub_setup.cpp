// A slab cache's life on the allocator side: object layout and slab order, per-CPU and node
// records, flushing CPU state back to slabs, shrinking, shutdown and release; the allocator's
// start-up with its two bootstrap caches and boot options.
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/string.h>

#include "../init/start_calls.h"
#include "slab_internal.h"

unsigned int slab_min_order;
unsigned int slab_max_order = 3;
unsigned int slab_min_objects;
kmem_cache *kmem_cache_cache;
kmem_cache *kmem_cache_node_cache;

// Text that does not parse leaves the defaults.
int slab_min_order_setup(char *str)
{
	unsigned int v;
	if (!kstrtouint(str, 0, &v)) {
		slab_min_order = v;
		if (slab_max_order < v)
			slab_max_order = v;
	}
	return 1;
}

int slab_max_order_setup(char *str)
{
	unsigned int v;
	if (!kstrtouint(str, 0, &v)) {
		slab_max_order = v < MAX_PAGE_ORDER ? v : MAX_PAGE_ORDER;
		if (slab_min_order > slab_max_order)
			slab_min_order = slab_max_order;
	}
	return 1;
}

int slab_min_objects_setup(char *str)
{
	unsigned int v;
	if (!kstrtouint(str, 0, &v))
		slab_min_objects = v;
	return 1;
}

static int slub_min_order_setup(char *str) { return slab_min_order_setup(str); }
static int slub_max_order_setup(char *str) { return slab_max_order_setup(str); }
static int slub_min_objects_setup(char *str) { return slab_min_objects_setup(str); }
__setup("slab_min_order=", slab_min_order_setup);
__setup("slub_min_order=", slub_min_order_setup);
__setup("slab_max_order=", slab_max_order_setup);
__setup("slub_max_order=", slub_max_order_setup);
__setup("slab_min_objects=", slab_min_objects_setup);
__setup("slub_min_objects=", slub_min_objects_setup);

static unsigned int size_order(unsigned long size)
{
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

unsigned int slab_min_objects_default(void)
{
	if (slab_min_objects)
		return slab_min_objects;
	unsigned int cpus = num_present_cpus();
	if (cpus <= 1)
		cpus = nr_cpu_ids;
	return 4 * (fls(cpus) + 1);
}

int slab_order_compute(unsigned int size)
{
	unsigned int min_objects = slab_min_objects_default();
	unsigned int max_objects = (unsigned int)((PAGE_SIZE << slab_max_order) / size);
	if (max_objects < 1)
		max_objects = 1;
	if (min_objects > max_objects)
		min_objects = max_objects;
	unsigned int min_order = size_order((unsigned long)min_objects * size);
	if (min_order < slab_min_order)
		min_order = slab_min_order;
	if ((PAGE_SIZE << min_order) / size > MAX_OBJS_PER_PAGE)
		return (int)size_order((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;
	for (unsigned int fraction = 16; fraction > 1; fraction /= 2) {
		for (unsigned int order = min_order; order <= slab_max_order; order++) {
			unsigned long bytes = PAGE_SIZE << order;
			if (bytes % size <= bytes / fraction)
				return (int)order;
		}
	}
	unsigned int order = size_order(size);
	return order <= MAX_PAGE_ORDER ? (int)order : -EINVAL;
}

bool slab_layout_compute(kmem_cache *c, const kmem_cache_args *a)
{
	u32 f = c->flags;
	unsigned int size = (c->object_size + 3) & ~3u;

	if ((f & SLAB_POISON) && !(f & SLAB_DESTROY_BY_RCU) && !c->ctor)
		c->flags |= SLAB_OBJECT_POISON;
	else
		c->flags &= ~SLAB_OBJECT_POISON;
	if ((f & SLAB_RED_ZONE) && size == c->object_size)
		size += 4;
	c->inuse_size = size;
	// Requested sizes are recorded only with the debug switch on, which stays off.
	if (((f & SLAB_DESTROY_BY_RCU) && !(a && a->use_freeptr_offset)) || (f & SLAB_POISON) || c->ctor ||
	    ((f & SLAB_RED_ZONE) && c->object_size < 4)) {
		c->freeptr_offset = size;
		size += 4;
	} else if (f & SLAB_DESTROY_BY_RCU) {
		c->freeptr_offset = a->freeptr_offset;
	} else {
		c->freeptr_offset = (c->object_size / 2) & ~3u;
	}
	if (f & SLAB_STORE_USER) {
		size += 40;
		if (f & SLAB_KMALLOC)
			size += 4;
	}
	c->left_redzone_size = 0;
	if (f & SLAB_RED_ZONE) {
		size += 4;
		c->left_redzone_size = (4 + c->align - 1) / c->align * c->align;
		size += c->left_redzone_size;
	}
	c->slab_size = (size + c->align - 1) / c->align * c->align;
	c->size_reciprocal = reciprocal_value(c->slab_size);
	int order = slab_order_compute(c->slab_size);
	if (order < 0)
		return false;
	c->page_gfp = __GFP_COMP;
	if (f & SLAB_CACHE_DMA)
		c->page_gfp |= __GFP_DMA;
	if (f & SLAB_CACHE_DMA32)
		c->page_gfp |= __GFP_DMA32;
	if (f & SLAB_RECLAIM_ACCOUNT)
		c->page_gfp |= __GFP_RECLAIMABLE;
	c->layout = layout_make((unsigned int)order, c->slab_size);
	c->min_layout = layout_make(size_order(c->slab_size), c->slab_size);
	return layout_objects(c->layout) > 0;
}

static void node_record_init(kmem_cache_node *n, sheaf_barn *barn)
{
	spin_lock_init(&n->list_lock);
	n->nr_partial = 0;
	INIT_LIST_HEAD(&n->partial);
	atomic_long_set(&n->nr_slabs, 0);
	atomic_long_set(&n->total_objects, 0);
	INIT_LIST_HEAD(&n->full);
	n->barn = barn;
	if (barn) {
		spin_lock_init(&barn->lock);
		INIT_LIST_HEAD(&barn->full);
		INIT_LIST_HEAD(&barn->empty);
		barn->nr_full = 0;
		barn->nr_empty = 0;
	}
}

// The node record of "kmem_cache_node" itself comes from its own first slab.
static int node_record_bootstrap(kmem_cache *c)
{
	slab *s = slab_page_new(c, GFP_NOWAIT, 0);
	BUG_ON(!s);
	kmem_cache_node *n = (kmem_cache_node *)s->freelist;
	s->freelist = freeptr_get(c, n);
	s->counters = counters_make(1, counters_objects(s->counters), false);
	c->node[0] = n;
	node_record_init(n, nullptr);
	node_slab_add(n, s);
	partial_add(n, s, false);
	return 0;
}

static u32 cpu_partial_objects(const kmem_cache *c)
{
	if (cache_debugged(c))
		return 0;
	if (c->slab_size >= PAGE_SIZE)
		return 6;
	if (c->slab_size >= 1024)
		return 24;
	if (c->slab_size < 256)
		return 120;
	return 52;
}

int slab_cache_setup(kmem_cache *c, const char *name, unsigned int size, kmem_cache_args *a, u32 flags)
{
	int err = -EINVAL;

	c->name = name;
	c->object_size = c->slab_size = size;
	c->flags = flags;
	c->align = a->align;
	c->ctor = a->ctor;
	if (!slab_layout_compute(c, a))
		goto fail;
	if (!(c->flags & SLAB_NO_CMPXCHG_FLAGS))
		c->flags |= SLAB_CMPXCHG_DOUBLE;
	{
		unsigned int mp = (unsigned int)__fls(c->slab_size) / 2;
		c->min_partial = mp < 5 ? 5 : mp > 10 ? 10 : mp;
	}
	c->cpu_partial = cpu_partial_objects(c);
	c->cpu_partial_slab_limit =
		(2 * c->cpu_partial + layout_objects(c->layout) - 1) / layout_objects(c->layout);
	if (a->sheaf_capacity && !cache_debugged(c)) {
		c->percpu_sheaves = alloc_percpu(cpu_sheaves);
		if (!c->percpu_sheaves) {
			err = -ENOMEM;
			goto fail;
		}
		c->sheaf_capacity = a->sheaf_capacity;
	}
	if (slab_state == SLAB_DOWN) {
		node_record_bootstrap(c);
	} else {
		sheaf_barn *barn = nullptr;
		if (c->percpu_sheaves) {
			barn = (sheaf_barn *)__kmalloc_noprof(sizeof(sheaf_barn), GFP_KERNEL);
			if (!barn)
				goto fail;
		}
		kmem_cache_node *n = (kmem_cache_node *)kmem_cache_alloc_noprof(kmem_cache_node_cache, GFP_KERNEL);
		if (!n) {
			kfree(barn);
			goto fail;
		}
		node_record_init(n, barn);
		c->node[0] = n;
	}
	// 8-byte aligned: (freelist, transaction id) is exchanged as one 8-byte word.
	c->percpu_slab = (cache_cpu_slab *)__alloc_percpu(sizeof(cache_cpu_slab), 8);
	if (!c->percpu_slab)
		goto fail;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		cpu_rec(c, cpu)->transaction_id = cpu;
	if (c->percpu_sheaves) {
		for_each_possible_cpu(cpu) {
			cpu_pcs(c, cpu)->main = sheaf_alloc_empty(c, GFP_KERNEL);
			if (!cpu_pcs(c, cpu)->main) {
				err = -ENOMEM;
				goto fail;
			}
		}
	}
	return 0;
fail:
	slab_cache_release_internals(c);
	return err;
}

void slab_cache_release_internals(kmem_cache *c)
{
	if (c->percpu_sheaves) {
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			cpu_sheaves *pcs = cpu_pcs(c, cpu);
			if (!pcs->main)
				continue;
			WARN_ON(pcs->spare);
			WARN_ON(pcs->rcu_pending);
			if (WARN_ON(pcs->main->count))
				continue;
			kfree(pcs->main);
			pcs->main = nullptr;
		}
		free_percpu(c->percpu_sheaves);
		c->percpu_sheaves = nullptr;
	}
	free_percpu(c->percpu_slab);
	c->percpu_slab = nullptr;
	kmem_cache_node *n = c->node[0];
	if (n) {
		if (n->barn) {
			WARN_ON(n->barn->nr_full);
			WARN_ON(n->barn->nr_empty);
			kfree(n->barn);
		}
		c->node[0] = nullptr;
		if (kmem_cache_node_cache && n)
			kmem_cache_free(kmem_cache_node_cache, n);
	}
}

// One CPU's state back to the slabs: its sheaves, its CPU slab and its partial chain.
void slab_flush_cpu(kmem_cache *c, unsigned int cpu)
{
	cache_cpu_slab *rec = cpu_rec(c, cpu);
	unsigned long flags;

	if (c->percpu_sheaves)
		sheaves_flush_cpu(c, cpu);
	flags = cpu_slab_lock(rec);
	slab *s = rec->slab;
	void *fl = rec->freelist;
	rec->slab = nullptr;
	rec->freelist = nullptr;
	rec->transaction_id += 8;
	cpu_slab_unlock(rec, flags);
	if (s)
		cpu_slab_unfreeze(c, s, fl);
	flags = cpu_slab_lock(rec);
	slab *chain = rec->partial;
	rec->partial = nullptr;
	cpu_slab_unlock(rec, flags);
	if (chain)
		partial_slabs_to_node(c, chain);
}

struct flush_request {
	kmem_cache *cache;
	unsigned int cpu;
};

static void flush_work_fn(void *arg)
{
	flush_request *r = (flush_request *)arg;
	slab_flush_cpu(r->cache, r->cpu);
}

static bool cpu_has_state(kmem_cache *c, unsigned int cpu)
{
	cache_cpu_slab *rec = cpu_rec(c, cpu);
	if (rec->slab || rec->partial)
		return true;
	if (!c->percpu_sheaves)
		return false;
	cpu_sheaves *pcs = cpu_pcs(c, cpu);
	return pcs->spare || pcs->rcu_pending || (pcs->main && pcs->main->count);
}

static DEFINE_MUTEX(flush_lock);

void slab_flush_all(kmem_cache *c)
{
	unsigned int cpu;

	// Each CPU flushes its own records; the requests live until every item has run.
	flush_request reqs[NR_CPUS];
	mutex_lock(&flush_lock);
	for_each_online_cpu(cpu) {
		if (!cpu_has_state(c, cpu))
			continue;
		reqs[cpu] = { c, cpu };
		slab_flush_queue(cpu, flush_work_fn, &reqs[cpu]);
	}
	slab_flush_wait();
	mutex_unlock(&flush_lock);
}

int slab_cpu_dead(unsigned int cpu)
{
	kmem_cache *c;

	mutex_lock(&slab_mutex);
	list_for_each_entry(c, &slab_caches, list)
		slab_flush_cpu(c, cpu);
	mutex_unlock(&slab_mutex);
	return 0;
}

bool slab_cache_is_empty(kmem_cache *c)
{
	kmem_cache_node *n = cache_node(c);
	return !n || (!n->nr_partial && !atomic_long_read(&n->nr_slabs));
}

int slab_cache_shrink_internal(kmem_cache *c)
{
	kmem_cache_node *n = cache_node(c);
	list_head promote[32];
	LIST_HEAD(discard);
	unsigned long flags;

	// The barn first: its objects reach their slabs through this CPU's partial chain, which
	// the flush then hands to the node (the other order leaves those slabs on the chain).
	if (n->barn)
		barn_release_all(c, n->barn);
	slab_flush_all(c);
	for (auto &l : promote)
		INIT_LIST_HEAD(&l);
	spin_lock_irqsave(&n->list_lock, flags);
	slab *s, *t;
	list_for_each_entry_safe(s, t, &n->partial, list) {
		unsigned int free = counters_objects(s->counters) - counters_inuse(s->counters);
		if (free == counters_objects(s->counters)) {
			partial_del(n, s);
			node_slab_sub(n, s);
			list_add(&s->list, &discard);
		} else if (free >= 1 && free <= 32) {
			list_move(&s->list, &promote[free - 1]);
		}
	}
	for (int i = 31; i >= 0; i--)
		list_splice(&promote[i], &n->partial);
	spin_unlock_irqrestore(&n->list_lock, flags);
	list_for_each_entry_safe(s, t, &discard, list)
		slab_discard(c, s);
	return atomic_long_read(&n->nr_slabs) ? 1 : 0;
}

// Report of a slab that still holds objects at shutdown.
static unsigned long object_map[(MAX_OBJS_PER_PAGE + 31) / 32];
static DEFINE_SPINLOCK(object_map_lock);

static void slab_report_live(kmem_cache *c, slab *s)
{
	unsigned long flags;
	u8 *base = (u8 *)slab_address(s);
	unsigned int objects = counters_objects(s->counters);

	slab_bug(c, "Objects remaining on __kmem_cache_shutdown()");
	spin_lock_irqsave(&object_map_lock, flags);
	memset(object_map, 0, BITS_TO_LONGS(objects) * sizeof(long));
	for (void *o = s->freelist; o; o = freeptr_get(c, o))
		__set_bit(obj_index(c, s, o), object_map);
	for (unsigned int i = 0; i < objects; i++) {
		if (test_bit(i, object_map))
			continue;
		u8 *p = base + i * c->slab_size;
		pr_err("Object 0x%p @offset=%tu\n", p, (ptrdiff_t)(p - base));
	}
	spin_unlock_irqrestore(&object_map_lock, flags);
	slab_line_print(s);
	slab_err_tail();
}

int __kmem_cache_shutdown(kmem_cache *c)
{
	kmem_cache_node *n = cache_node(c);
	LIST_HEAD(discard);
	unsigned long flags;

	if (n->barn)
		barn_release_all(c, n->barn);
	slab_flush_all(c);
	spin_lock_irqsave(&n->list_lock, flags);
	slab *s, *t;
	list_for_each_entry_safe(s, t, &n->partial, list) {
		if (!counters_inuse(s->counters)) {
			partial_del(n, s);
			node_slab_sub(n, s);
			list_add(&s->list, &discard);
		} else {
			slab_report_live(c, s);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	list_for_each_entry_safe(s, t, &discard, list)
		slab_discard(c, s);
	return (n->nr_partial || atomic_long_read(&n->nr_slabs)) ? 1 : 0;
}

// Start-up.

static kmem_cache boot_kmem_cache, boot_kmem_cache_node;

// Moves a static bootstrap record into the heap.
static kmem_cache *bootstrap(kmem_cache *r)
{
	kmem_cache *c = (kmem_cache *)kmem_cache_alloc_noprof(kmem_cache_cache, GFP_NOWAIT | __GFP_ZERO);
	BUG_ON(!c);
	slab_flush_cpu(r, smp_processor_id());
	// The per-CPU records move with the record.
	memcpy(c, r, sizeof(*c));
	kmem_cache_node *n = cache_node(c);
	slab *s;
	list_for_each_entry(s, &n->partial, list)
		s->cache = c;
	list_for_each_entry(s, &n->full, list)
		s->cache = c;
	list_add(&c->list, &slab_caches);
	return c;
}

void slab_allocator_init(void)
{
	kmem_cache_node_cache = &boot_kmem_cache_node;
	kmem_cache_cache = &boot_kmem_cache;
	create_boot_cache(kmem_cache_node_cache, "kmem_cache_node", sizeof(kmem_cache_node),
			  SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT, 0, 0);
	slab_state = SLAB_PARTIAL;
	create_boot_cache(kmem_cache_cache, "kmem_cache", sizeof(kmem_cache), SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT,
			  0, 0);
	kmem_cache_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node_cache = bootstrap(&boot_kmem_cache_node);
	create_kmalloc_caches();
	if (__cpuhp_setup_state(CPUHP_SLUB_DEAD, "slub:dead", false, nullptr, slab_cpu_dead, false) < 0)
		pr_warn("SLUB: no CPU hot-plug teardown\n");
	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", (int)slab_cache_line_size(),
		slab_min_order, slab_max_order, slab_min_objects, nr_cpu_ids, 1u);
}

// "slub_flushwq" is created once its workers can run (a core initcall of the page layer).
void slab_allocator_init_late(void)
{
}

void kmem_cache_init_late(void)
{
	slab_allocator_init_late();
}

void slab_reset_for_test(void)
{
	slab_min_order = 0;
	slab_max_order = 3;
	slab_min_objects = 0;
	boot_kmem_cache = kmem_cache{};
	boot_kmem_cache_node = kmem_cache{};
	kmem_cache_cache = nullptr;
	kmem_cache_node_cache = nullptr;
	slab_state = SLAB_DOWN;
	slab_nomerge = false;
	INIT_LIST_HEAD(&slab_caches);
	memset(kmalloc_caches, 0, sizeof(kmalloc_caches));
}
