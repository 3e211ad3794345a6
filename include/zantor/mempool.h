// Memory pools: a reserve of elements kept so that allocations progress when the element
// allocator fails; callers that may sleep always get an element eventually.
#pragma once

#include <zantor/compiler.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>
#include <zantor/wait.h>

typedef void *(mempool_alloc_t)(gfp_t gfp, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

struct mempool {
	spinlock_t lock;
	int min_nr;          // lock
	int curr_nr;         // lock
	void **elements;     // lock; room for max(1, min_nr), used as a stack
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	struct wait_list_head wait; // sleeping allocations waiting for a freed element
};
typedef struct mempool mempool_t;

[[nodiscard]] int mempool_init_node(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
				    void *pool_data, gfp_t gfp, int node);
[[nodiscard]] int mempool_init_noprof(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn,
				      mempool_free_t *free_fn, void *pool_data);
[[nodiscard]] mempool_t *mempool_create_node_noprof(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
						    void *pool_data, gfp_t gfp, int node);
[[nodiscard]] static inline mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
						      void *pool_data)
{
	return mempool_create_node_noprof(min_nr, alloc_fn, free_fn, pool_data, GFP_KERNEL, -1);
}
void mempool_exit(mempool_t *pool);
void mempool_destroy(mempool_t *pool);
// An element, or null only when gfp does not allow sleeping.
[[nodiscard]] void *mempool_alloc_noprof(mempool_t *pool, gfp_t gfp);
[[nodiscard]] void *mempool_alloc_preallocated(mempool_t *pool);
void mempool_free(void *element, mempool_t *pool);
// new_min_nr must be at least 1.
[[nodiscard]] int mempool_resize(mempool_t *pool, int new_min_nr);

void *mempool_alloc_slab(gfp_t gfp, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
void *mempool_kvmalloc(gfp_t gfp, void *pool_data);
void mempool_kvfree(void *element, void *pool_data);
void *mempool_alloc_pages(gfp_t gfp, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
