// Cache management above the allocator: the list of caches, creation with merging into a
// compatible cache, destruction, the kmalloc size-class table and the size queries.
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/mmzone.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/string.h>

#include "slab_internal.h"

int slab_state;
DEFINE_MUTEX(slab_mutex);
LIST_HEAD(slab_caches);
bool slab_nomerge;
bool memcg_kmem_off = true; // no memory control groups yet
kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];

static int slab_nomerge_setup(char *) { slab_nomerge = true; return 1; }
static int slub_nomerge_setup(char *) { slab_nomerge = true; return 1; }
static int slab_merge_setup(char *) { slab_nomerge = false; return 1; }
static int slub_merge_setup(char *) { slab_nomerge = false; return 1; }
__setup("slab_nomerge", slab_nomerge_setup);
__setup("slub_nomerge", slub_nomerge_setup);
__setup("slab_merge", slab_merge_setup);
__setup("slub_merge", slub_merge_setup);

bool slab_is_available(void)
{
	return slab_state >= SLAB_UP;
}

unsigned int slab_alignment(u32 flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = slab_cache_line_size();
		while (size <= ralign / 2)
			ralign /= 2;
		if (ralign > align)
			align = ralign;
	}
	if (align < 8)
		align = 8;
	return (align + 3) & ~3u;
}

bool slab_unmergeable(const kmem_cache *c)
{
	if (slab_nomerge || (c->flags & SLAB_NEVER_MERGE) || c->ctor || c->percpu_sheaves)
		return true;
	return c->refcount < 0;
}

kmem_cache *slab_find_mergeable(unsigned int size, unsigned int align, u32 flags, const char *,
				void (*ctor)(void *))
{
	if (slab_nomerge || ctor || (flags & SLAB_NEVER_MERGE))
		return nullptr;
	size = (size + 3) & ~3u;
	align = slab_alignment(flags, align, size);
	size = (size + align - 1) / align * align;
	kmem_cache *c;
	list_for_each_entry_reverse(c, &slab_caches, list) {
		if (slab_unmergeable(c))
			continue;
		if (size > c->slab_size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (c->flags & SLAB_MERGE_SAME))
			continue;
		if (c->slab_size & (align - 1))
			continue;
		if (c->slab_size - size > 3)
			continue;
		return c;
	}
	return nullptr;
}

kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size, kmem_cache_args *args,
				     unsigned int flags)
{
	kmem_cache_args none{};
	kmem_cache *c = nullptr;
	const char *cname = nullptr;
	int err = 0;

	if (!args)
		args = &none;
	mutex_lock(&slab_mutex);
	if (flags & ~SLAB_CREATE_MASK) {
		err = -EINVAL;
		goto out;
	}
	args->useroffset = 0;
	args->usersize = 0;
	if (!args->ctor && !args->sheaf_capacity) {
		c = slab_find_mergeable(object_size, args->align, flags, name, nullptr);
		if (c) {
			c->refcount++;
			if (c->object_size < object_size)
				c->object_size = object_size;
			if (c->inuse_size < ((object_size + 3) & ~3u))
				c->inuse_size = (object_size + 3) & ~3u;
			goto out;
		}
	}
	cname = kstrdup_const(name, GFP_KERNEL);
	if (!cname) {
		err = -ENOMEM;
		goto out;
	}
	args->align = slab_alignment(flags, args->align, object_size);
	if (args->use_freeptr_offset &&
	    (args->freeptr_offset >= object_size || !(flags & SLAB_DESTROY_BY_RCU) || (args->freeptr_offset & 3))) {
		err = -EINVAL;
		goto out;
	}
	c = (kmem_cache *)kmem_cache_alloc_noprof(kmem_cache_cache, GFP_KERNEL | __GFP_ZERO);
	if (!c) {
		err = -ENOMEM;
		goto out;
	}
	err = slab_cache_setup(c, cname, object_size, args, flags);
	if (err) {
		kmem_cache_free(kmem_cache_cache, c);
		c = nullptr;
		goto out;
	}
	c->refcount = 1;
	list_add(&c->list, &slab_caches);
out:
	mutex_unlock(&slab_mutex);
	if (err) {
		kfree_const(cname);
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "__kmem_cache_create_args", name, err);
		pr_warn("%s(%s) failed with error %d\n", "__kmem_cache_create_args", name, err);
		dump_stack();
		return nullptr;
	}
	return c;
}

void slab_kmem_cache_release(kmem_cache *c)
{
	slab_cache_release_internals(c);
	kfree_const(c->name);
	kmem_cache_free(kmem_cache_cache, c);
}

void kmem_cache_destroy(kmem_cache *c)
{
	if (!c)
		return;
	mutex_lock(&slab_mutex);
	if (--c->refcount) {
		mutex_unlock(&slab_mutex);
		return;
	}
	int busy = __kmem_cache_shutdown(c);
	if (busy)
		WARN(1, "%s %s: Slab cache still has objects when called from %pS", "kmem_cache_destroy", c->name,
		     __builtin_return_address(0));
	list_del(&c->list);
	mutex_unlock(&slab_mutex);
	// A cache with live objects is leaked with its slabs: freeing it would let them dangle.
	if (busy)
		return;
	slab_kmem_cache_release(c);
}

int kmem_cache_shrink(kmem_cache *c)
{
	return slab_cache_shrink_internal(c);
}

unsigned int kmem_cache_size(kmem_cache *c)
{
	return c->object_size;
}

kmem_cache *kmem_buckets_create(const char *, unsigned int, unsigned int, unsigned int, void (*)(void *))
{
	return (kmem_cache *)ZERO_SIZE_PTR;
}

// kmalloc size classes.

static const u8 kmalloc_size_index[24] = { 3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1,
					   7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2 };

static const struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
} kmalloc_info[] = {
#define KMALLOC_ROW(text, sz)                                                                           \
	{ { "kmalloc-" text, "kmalloc-rcl-" text, "dma-kmalloc-" text, "kmalloc-cg-" text,              \
	    "kmalloc-no-objext-" text },                                                                \
	  sz }
	KMALLOC_ROW("0", 0),       KMALLOC_ROW("96", 96),       KMALLOC_ROW("192", 192),
	KMALLOC_ROW("8", 8),       KMALLOC_ROW("16", 16),       KMALLOC_ROW("32", 32),
	KMALLOC_ROW("64", 64),     KMALLOC_ROW("128", 128),     KMALLOC_ROW("256", 256),
	KMALLOC_ROW("512", 512),   KMALLOC_ROW("1k", 1024),     KMALLOC_ROW("2k", 2048),
	KMALLOC_ROW("4k", 4096),   KMALLOC_ROW("8k", 8192),     KMALLOC_ROW("16k", 16384),
	KMALLOC_ROW("32k", 32768), KMALLOC_ROW("64k", 65536),   KMALLOC_ROW("128k", 131072),
	KMALLOC_ROW("256k", 262144), KMALLOC_ROW("512k", 524288), KMALLOC_ROW("1M", 1048576),
	KMALLOC_ROW("2M", 2097152),
#undef KMALLOC_ROW
};
static_assert(ARRAY_SIZE(kmalloc_info) == 22);

unsigned int kmalloc_index(size_t size)
{
	if (!size)
		return 0;
	if (size <= 192)
		return kmalloc_size_index[(size - 1) / 8];
	return (unsigned int)fls((unsigned int)(size - 1));
}

kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	kmalloc_cache_type t = KMALLOC_NORMAL;
	if (flags & __GFP_DMA)
		t = KMALLOC_DMA;
	else if (flags & __GFP_RECLAIMABLE)
		t = KMALLOC_RECLAIM;
	else if (flags & __GFP_ACCOUNT)
		t = KMALLOC_CGROUP;
	if (flags & __GFP_NO_OBJ_EXT)
		t = KMALLOC_NO_OBJEXT;
	return t;
}

kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	return kmalloc_caches[kmalloc_type(flags)][kmalloc_index(size)];
}

void create_boot_cache(kmem_cache *c, const char *name, unsigned int size, u32 flags, unsigned int,
		       unsigned int)
{
	kmem_cache_args args{};
	unsigned int align = 8;
	if (flags & SLAB_KMALLOC) {
		unsigned int pow = size & -size;
		if (pow > align)
			align = pow;
	}
	args.align = slab_alignment(flags, align, size);
	int err = slab_cache_setup(c, name, size, &args, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	c->refcount = -1;
}

static void new_kmalloc_cache(unsigned int idx, kmalloc_cache_type type)
{
	u32 flags = 0;
	switch (type) {
	case KMALLOC_RECLAIM:
		flags = SLAB_RECLAIM_ACCOUNT;
		break;
	case KMALLOC_CGROUP:
		if (memcg_kmem_off) {
			kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
			return;
		}
		flags = SLAB_ACCOUNT;
		break;
	case KMALLOC_NO_OBJEXT:
		kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
		return;
	case KMALLOC_DMA:
		flags = SLAB_CACHE_DMA;
		break;
	default:
		flags = SLAB_NO_MERGE;
		break;
	}
	if (kmalloc_caches[type][idx])
		return;
	kmem_cache *c = (kmem_cache *)kmem_cache_alloc_noprof(kmem_cache_cache, GFP_NOWAIT | __GFP_ZERO);
	if (!c)
		panic("Out of memory when creating slab %s\n", kmalloc_info[idx].name[type]);
	create_boot_cache(c, kmalloc_info[idx].name[type], kmalloc_info[idx].size, flags | SLAB_KMALLOC, 0,
			  kmalloc_info[idx].size);
	list_add(&c->list, &slab_caches);
	c->refcount = 1;
	kmalloc_caches[type][idx] = c;
}

void create_kmalloc_caches(void)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		new_kmalloc_cache(1, (kmalloc_cache_type)type);
		new_kmalloc_cache(2, (kmalloc_cache_type)type);
		for (unsigned int i = 3; i <= KMALLOC_SHIFT_HIGH; i++)
			new_kmalloc_cache(i, (kmalloc_cache_type)type);
	}
	slab_state = SLAB_UP;
}

size_t kmalloc_size_roundup(size_t size)
{
	if (size && size <= KMALLOC_MAX_CACHE_SIZE) {
		kmem_cache *c = kmalloc_caches[KMALLOC_NORMAL][kmalloc_index(size)];
		// Before the caches exist the table's sizes give the same answer.
		return c ? c->object_size : kmalloc_info[kmalloc_index(size)].size;
	}
	if (size && size <= KMALLOC_MAX_SIZE)
		return PAGE_SIZE << (unsigned int)fls((unsigned int)((size - 1) >> PAGE_SHIFT));
	return size;
}

static size_t __ksize(const void *p)
{
	if (p == ZERO_SIZE_PTR)
		return 0;
	page_frame *page = slab_virt_to_head(p);
	if (slab_is_slab(page)) {
		kmem_cache *c = page_slab(page)->cache;
		if (c->flags & (SLAB_RED_ZONE | SLAB_POISON))
			return c->object_size;
		if (c->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
			return c->inuse_size;
		return c->slab_size;
	}
	size_t bytes = PAGE_SIZE << page_compound_order(page);
	if (WARN_ON(bytes <= KMALLOC_MAX_CACHE_SIZE))
		return 0;
	if (WARN_ON(p != page_address(page)))
		return 0;
	return bytes;
}

size_t ksize(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return 0;
	return __ksize(p);
}

void kfree_sensitive(const void *p)
{
	if (!ZERO_OR_NULL_PTR(p)) {
		size_t n = __ksize(p);
		if (n)
			{
			memset((void *)p, 0, n);
			barrier();
		}
	}
	kfree(p);
}
