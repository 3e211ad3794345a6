// Memory pools: a reserve of elements in front of an element allocator. Allocation tries the
// allocator lightly, then the reserve, then harder; frees refill the reserve first.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/jiffies.h>
#include <zantor/kmem_cache.h>
#include <zantor/mempool.h>
#include <zantor/mm_types.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/wait.h>

static void add_element(mempool_t *pool, void *element)
{
	pool->elements[pool->curr_nr++] = element;
}

static void *remove_element(mempool_t *pool)
{
	return pool->elements[--pool->curr_nr];
}

static int pool_capacity(int min_nr) { return min_nr > 1 ? min_nr : 1; }

void mempool_exit(mempool_t *pool)
{
	while (pool->curr_nr)
		pool->free(remove_element(pool), pool->pool_data);
	kfree(pool->elements);
	pool->elements = nullptr;
}

void mempool_destroy(mempool_t *pool)
{
	if (!pool)
		return;
	mempool_exit(pool);
	kfree(pool);
}

int mempool_init_node(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
		      void *pool_data, gfp_t gfp, int node)
{
	spin_lock_init(&pool->lock);
	pool->min_nr = min_nr;
	pool->curr_nr = 0;
	pool->pool_data = pool_data;
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	__init_waitqueue_head(&pool->wait, "&pool->wait");
	int cap = pool_capacity(min_nr);
	if (cap >= (1 << 30)) {
		pool->elements = nullptr;
		return -ENOMEM;
	}
	pool->elements = (void **)__kmalloc_node_noprof((size_t)cap * sizeof(void *), gfp, node);
	if (!pool->elements)
		return -ENOMEM;
	while (pool->curr_nr < cap) {
		void *element = pool->alloc(gfp, pool->pool_data);
		if (!element) {
			mempool_exit(pool);
			return -ENOMEM;
		}
		add_element(pool, element);
	}
	return 0;
}

int mempool_init_noprof(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			void *pool_data)
{
	return mempool_init_node(pool, min_nr, alloc_fn, free_fn, pool_data, GFP_KERNEL, -1);
}

mempool_t *mempool_create_node_noprof(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
				      void *pool_data, gfp_t gfp, int node)
{
	mempool_t *pool = (mempool_t *)__kmalloc_node_noprof(sizeof(*pool), gfp | __GFP_ZERO, node);
	if (!pool)
		return nullptr;
	if (mempool_init_node(pool, min_nr, alloc_fn, free_fn, pool_data, gfp, node)) {
		kfree(pool);
		return nullptr;
	}
	return pool;
}

// A free that refilled the reserve wakes the sleeping allocations; the lock-free test pairs
// with the queueing under the pool lock in mempool_alloc_noprof().
static void pool_wake_one(mempool_t *pool)
{
	if (wq_has_sleeper(&pool->wait))
		wake_up(&pool->wait);
}

void *mempool_alloc_noprof(mempool_t *pool, gfp_t gfp)
{
	gfp_t full = gfp | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	gfp_t light = full & ~(__GFP_DIRECT_RECLAIM | __GFP_IO);
	gfp_t cur = light;
	unsigned long flags;

	for (;;) {
		void *element = pool->alloc(cur, pool->pool_data);
		if (element)
			return element;
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->curr_nr) {
			element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			smp_wmb();
			return element;
		}
		if (cur == light && light != full) {
			spin_unlock_irqrestore(&pool->lock, flags);
			cur = full;
			continue;
		}
		if (!(gfp & __GFP_DIRECT_RECLAIM)) {
			spin_unlock_irqrestore(&pool->lock, flags);
			return nullptr;
		}
		// Queued before the lock is dropped, so a free that refills the reserve after this
		// point finds the waiter. Five seconds at most: the allocator may succeed again before
		// any element comes back.
		DEFINE_WAIT(wait);
		prepare_to_wait(&pool->wait, &wait, STATE_UNINTERRUPTIBLE);
		spin_unlock_irqrestore(&pool->lock, flags);
		(void)io_schedule_timeout(5 * (long)HZ);
		finish_wait(&pool->wait, &wait);
		cur = full;
	}
}

void *mempool_alloc_preallocated(mempool_t *pool)
{
	unsigned long flags;
	void *element = nullptr;

	spin_lock_irqsave(&pool->lock, flags);
	if (pool->curr_nr)
		element = remove_element(pool);
	spin_unlock_irqrestore(&pool->lock, flags);
	if (element)
		smp_wmb();
	return element;
}

void mempool_free(void *element, mempool_t *pool)
{
	unsigned long flags;

	if (!element)
		return;
	smp_rmb();
	if (READ_ONCE(pool->curr_nr) < pool->min_nr) {
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
			spin_unlock_irqrestore(&pool->lock, flags);
			pool_wake_one(pool);
			return;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
	} else if (!pool->min_nr && !READ_ONCE(pool->curr_nr)) {
		spin_lock_irqsave(&pool->lock, flags);
		if (!pool->curr_nr) {
			add_element(pool, element);
			spin_unlock_irqrestore(&pool->lock, flags);
			pool_wake_one(pool);
			return;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
	}
	pool->free(element, pool->pool_data);
}

int mempool_resize(mempool_t *pool, int new_min_nr)
{
	unsigned long flags;

	spin_lock_irqsave(&pool->lock, flags);
	if (new_min_nr <= pool->min_nr) {
		while (new_min_nr < pool->curr_nr) {
			void *element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			pool->free(element, pool->pool_data);
			spin_lock_irqsave(&pool->lock, flags);
		}
		pool->min_nr = new_min_nr;
		spin_unlock_irqrestore(&pool->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&pool->lock, flags);

	void **new_elements = (void **)kmalloc_array((size_t)new_min_nr, sizeof(void *), GFP_KERNEL);
	if (!new_elements)
		return -ENOMEM;
	spin_lock_irqsave(&pool->lock, flags);
	if (new_min_nr <= pool->min_nr) {
		spin_unlock_irqrestore(&pool->lock, flags);
		kfree(new_elements);
		return 0;
	}
	memcpy(new_elements, pool->elements, (size_t)pool->curr_nr * sizeof(void *));
	void **old = pool->elements;
	pool->elements = new_elements;
	pool->min_nr = new_min_nr;
	// The old array is freed outside the lock.
	spin_unlock_irqrestore(&pool->lock, flags);
	kfree(old);
	spin_lock_irqsave(&pool->lock, flags);
	while (pool->curr_nr < pool->min_nr) {
		spin_unlock_irqrestore(&pool->lock, flags);
		void *element = pool->alloc(GFP_KERNEL, pool->pool_data);
		if (!element)
			return 0;
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
		} else {
			spin_unlock_irqrestore(&pool->lock, flags);
			pool->free(element, pool->pool_data);
			return 0;
		}
	}
	spin_unlock_irqrestore(&pool->lock, flags);
	return 0;
}

void *mempool_alloc_slab(gfp_t gfp, void *pool_data)
{
	return kmem_cache_alloc_noprof((kmem_cache *)pool_data, gfp);
}

void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free((kmem_cache *)pool_data, element);
}

void *mempool_kmalloc(gfp_t gfp, void *pool_data)
{
	return __kmalloc_noprof((size_t)pool_data, gfp);
}

void mempool_kfree(void *element, void *)
{
	kfree(element);
}

void *mempool_kvmalloc(gfp_t gfp, void *pool_data)
{
	return __kvmalloc_node_noprof((size_t)pool_data, 1, gfp, -1);
}

void mempool_kvfree(void *element, void *)
{
	kvfree(element);
}

void *mempool_alloc_pages(gfp_t gfp, void *pool_data)
{
	return __alloc_pages_noprof(gfp, (unsigned int)(uintptr_t)pool_data, 0, nullptr);
}

void mempool_free_pages(void *element, void *pool_data)
{
	__free_pages((page_frame *)element, (unsigned int)(uintptr_t)pool_data);
}
