// Object caches: kmem_cache creation, object allocation and free, bulk free, and sheaves (a
// caller-held batch of preallocated objects of one cache).
#pragma once

#include <zantor/types.h>
#include <zantor/compiler.h>
#include <zantor/slab.h>

struct kmem_cache;
struct list_lru;

// Cache flags a creator may pass.
constexpr unsigned SLAB_SANITY_CHECKS = 0x1;
constexpr unsigned SLAB_RED_ZONE = 0x2;
constexpr unsigned SLAB_POISON = 0x4;
constexpr unsigned SLAB_KMALLOC = 0x8;
constexpr unsigned SLAB_HWCACHE_ALIGN = 0x10;
constexpr unsigned SLAB_CACHE_DMA = 0x20;
constexpr unsigned SLAB_CACHE_DMA32 = 0x40;
constexpr unsigned SLAB_STORE_USER = 0x80;
constexpr unsigned SLAB_PANIC = 0x100;               // a creation failure stops the system
constexpr unsigned SLAB_DESTROY_BY_RCU = 0x200;
constexpr unsigned SLAB_TRACE = 0x400;
constexpr unsigned SLAB_NO_LEAK_TRACE = 0x800;
constexpr unsigned SLAB_NO_MERGE = 0x1000;
constexpr unsigned SLAB_ACCOUNT = 0x2000;
constexpr unsigned SLAB_NO_USER_FLAGS = 0x4000;
constexpr unsigned SLAB_SKIP_KFENCE = 0x8000;
constexpr unsigned SLAB_RECLAIM_ACCOUNT = 0x10000;

struct kmem_cache_args {
	u32 align;             // bytes; 0: no requirement
	u32 useroffset;
	u32 usersize;
	u32 freeptr_offset;
	bool use_freeptr_offset;
	void (*ctor)(void *obj);  // run when an object is new to the cache
	u32 sheaf_capacity;    // 0: no per-CPU sheaves
};

// A stack of object pointers of one cache: `count` objects are left in `objects`. The first two
// words link it into a barn list, or hold its capacity while a caller holds it.
struct slab_sheaf {
	union {
		struct {
			slab_sheaf *barn_next;
			slab_sheaf *barn_prev;
		};
		u32 capacity;
	};
	kmem_cache *cache;
	u32 count;
	int node;
	void *objects[];
};
static_assert(sizeof(slab_sheaf) == 20, "a sheaf header is five words");

// The cache, or null (with SLAB_PANIC a failure does not return).
[[nodiscard]] kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
						   kmem_cache_args *args, unsigned int flags);

[[nodiscard]] static inline kmem_cache *kmem_cache_create(const char *name, unsigned int size,
							  unsigned int align, unsigned int flags,
							  void (*ctor)(void *))
{
	kmem_cache_args args{};
	args.align = align;
	args.ctor = ctor;
	return __kmem_cache_create_args(name, size, &args, flags);
}

// Drops one reference; the last destroys the cache (a cache with live objects is reported and
// kept). Null is ignored.
void kmem_cache_destroy(kmem_cache *cache);
// 0 when the cache holds no slab afterwards, 1 when slabs remain.
int kmem_cache_shrink(kmem_cache *cache);
unsigned int kmem_cache_size(kmem_cache *cache);
// Separate bucket sets are not built: the placeholder 16, whose allocations use kmalloc.
kmem_cache *kmem_buckets_create(const char *name, unsigned int flags, unsigned int useroffset,
				unsigned int usersize, void (*ctor)(void *));

[[nodiscard]] void *kmem_cache_alloc_noprof(kmem_cache *cache, gfp_t gfp);
[[nodiscard]] void *kmem_cache_alloc_node_noprof(kmem_cache *cache, gfp_t gfp, int node);
[[nodiscard]] void *kmem_cache_alloc_lru_noprof(kmem_cache *cache, list_lru *lru, gfp_t gfp);
[[nodiscard]] static inline void *kmem_cache_alloc(kmem_cache *cache, gfp_t gfp)
{
	return kmem_cache_alloc_noprof(cache, gfp);
}
[[nodiscard]] static inline void *kmem_cache_zalloc(kmem_cache *cache, gfp_t gfp)
{
	return kmem_cache_alloc_noprof(cache, gfp | __GFP_ZERO);
}
void kmem_cache_free(kmem_cache *cache, void *obj);
// count objects into objs, or 0 with nothing allocated.
[[nodiscard]] size_t kmem_cache_alloc_bulk_noprof(kmem_cache *cache, gfp_t gfp, size_t count, void **objs);
// A null cache takes objects of any cache and large kmalloc blocks.
void kmem_cache_free_bulk(kmem_cache *cache, size_t count, void **objs);

// A sheaf holding at least `size` objects, or null.
[[nodiscard]] slab_sheaf *slab_sheaf_prefill(kmem_cache *cache, gfp_t gfp, unsigned int size);
// Makes *sheaf hold at least `size` objects, possibly replacing it: 0, -EINVAL (no sheaf), -ENOMEM.
[[nodiscard]] int slab_sheaf_refill(kmem_cache *cache, gfp_t gfp, slab_sheaf **sheaf, unsigned int size);
// One object from the sheaf, or null when it is empty.
[[nodiscard]] void *slab_sheaf_alloc(kmem_cache *cache, gfp_t gfp, slab_sheaf *sheaf);
static inline unsigned int slab_sheaf_count(const slab_sheaf *sheaf) { return sheaf->count; }
// Gives the sheaf and the objects left in it back to the cache.
void slab_sheaf_return(kmem_cache *cache, gfp_t gfp, slab_sheaf *sheaf);

// Two-word record by which an object is freed after an RCU grace period.
struct rcu_head;
void kvfree_call_rcu(rcu_head *head, void *ptr);

// Frees `obj` when it belongs to a cache of this layer (the general kfree/kvfree forward
// objects they do not own here); false when the address is not one of ours.
bool kmem_cache_free_owned(const void *obj);
