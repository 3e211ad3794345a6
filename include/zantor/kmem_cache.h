// Object caches: kmem_cache creation, object allocation and free, bulk free, and sheaves (a
// caller-held batch of preallocated objects of one cache).
#pragma once

#include <zantor/types.h>
#include <zantor/compiler.h>
#include <zantor/slab.h>

struct kmem_cache;
struct list_lru;

// Slab flags.
constexpr unsigned SLAB_HWCACHE_ALIGN = 0x10;
constexpr unsigned SLAB_PANIC = 0x100;               // a creation failure stops the system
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

// A batch of objects handed to one caller: `count` objects are left in `objects`.
struct slab_sheaf {
	u32 capacity;
	kmem_cache *cache;
	u32 count;
	int node;
	void *objects[];
};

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

[[nodiscard]] void *kmem_cache_alloc_noprof(kmem_cache *cache, gfp_t gfp);
[[nodiscard]] void *kmem_cache_alloc_lru_noprof(kmem_cache *cache, list_lru *lru, gfp_t gfp);
void kmem_cache_free(kmem_cache *cache, void *obj);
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
