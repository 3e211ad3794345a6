// Interim object caches until the slab allocator exists: a static boot pool carved into 4 KiB
// chunks, each chunk owned by one cache and cut into that cache's objects (aligned to the
// cache's alignment, at least 256 bytes apart), with a free list per cache. Empty pool: null.
#include <asm/processor.h>
#include <zantor/irqflags.h>
#include <zantor/kmem_cache.h>
#include <zantor/panic.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>

namespace {

constexpr unsigned POOL_CHUNK = 4096;
// Sized for the start-up self-checks and the benchmarks of the containers: 1,024 sparse
// XArray indices take about 4,096 nodes of 512 bytes.
constexpr unsigned POOL_BYTES = 3 * 1024 * 1024;
constexpr unsigned POOL_CHUNKS = POOL_BYTES / POOL_CHUNK;
constexpr unsigned MAX_CACHES = 8;
constexpr unsigned MAX_SHEAVES = 8;
constexpr unsigned SHEAF_OBJECTS = 64;

alignas(POOL_CHUNK) u8 pool[POOL_BYTES];
u8 chunk_owner[POOL_CHUNKS];       // cache index + 1; 0 for a chunk not yet carved
unsigned chunks_used;

// A sheaf header followed by its object array.
struct sheaf_block {
	u32 words[sizeof(slab_sheaf) / 4 + SHEAF_OBJECTS];
};
sheaf_block sheaves[MAX_SHEAVES];

slab_sheaf *sheaf_at(unsigned i)
{
	return (slab_sheaf *)sheaves[i].words;
}
bool sheaf_busy[MAX_SHEAVES];

raw_spinlock_t pool_lock;

} // namespace

struct kmem_cache {
	const char *name;
	unsigned object_size;
	unsigned stride;
	unsigned link;           // offset of the free-list word inside a free object
	unsigned flags;
	void (*ctor)(void *obj);
	unsigned sheaf_capacity;
	void *free_list;         // under pool_lock
	unsigned live;
};

static kmem_cache caches[MAX_CACHES];
static unsigned ncaches;

// Taken with interrupts off and without the preemption count (callers may free from any
// context, and dropping a counted lock would run the RCU queue from inside a free).
static unsigned long pool_acquire(void)
{
	unsigned long flags = arch_local_irq_save();
	while (!arch_spin_trylock(&pool_lock))
		cpu_relax();
	return flags;
}

static void pool_release(unsigned long flags)
{
	arch_spin_unlock(&pool_lock);
	arch_local_irq_restore(flags);
}

kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size, kmem_cache_args *args,
				     unsigned int flags)
{
	unsigned align = args && args->align > 256 ? args->align : 256;
	unsigned stride = (object_size + align - 1) & ~(align - 1);
	void (*ctor)(void *) = args ? args->ctor : nullptr;
	// A constructed object keeps its state while free: its link word must lie outside it.
	unsigned tail = (object_size + 3) & ~3u;
	unsigned link = stride - tail >= sizeof(void *) ? tail : 0;
	if (ctor && !link) {
		stride += align;
		link = tail;
	}
	if (ncaches == MAX_CACHES || stride > POOL_CHUNK || (align & (align - 1))) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "__kmem_cache_create_args", name, -12);
		return nullptr;
	}
	kmem_cache *c = &caches[ncaches++];
	*c = kmem_cache{};
	c->name = name;
	c->object_size = object_size;
	c->stride = stride;
	c->link = link;
	c->flags = flags;
	c->ctor = ctor;
	c->sheaf_capacity = args ? args->sheaf_capacity : 0;
	return c;
}

static void **obj_link(kmem_cache *c, void *obj)
{
	return (void **)((u8 *)obj + c->link);
}

// One object, or null when the pool is exhausted. A new chunk constructs all its objects at
// once: their link words lie outside the objects, so they stay constructed while free. Called
// with pool_lock held (constructors only initialise memory).
static void *cache_take(kmem_cache *c)
{
	if (!c->free_list) {
		if (chunks_used == POOL_CHUNKS)
			return nullptr;
		unsigned idx = chunks_used++;
		chunk_owner[idx] = (u8)(c - caches) + 1;
		u8 *base = pool + idx * POOL_CHUNK;
		for (unsigned off = 0; off + c->stride <= POOL_CHUNK; off += c->stride) {
			if (c->ctor)
				c->ctor(base + off);
			*obj_link(c, base + off) = c->free_list;
			c->free_list = base + off;
		}
	}
	void *obj = c->free_list;
	c->free_list = *obj_link(c, obj);
	c->live++;
	return obj;
}

static void cache_put(kmem_cache *c, void *obj)
{
	*obj_link(c, obj) = c->free_list;
	c->free_list = obj;
	c->live--;
}

static void *cache_alloc(kmem_cache *c, gfp_t gfp)
{
	unsigned long flags = pool_acquire();
	void *obj = cache_take(c);
	pool_release(flags);
	if (obj && (gfp & __GFP_ZERO))
		memset(obj, 0, c->object_size);
	return obj;
}

void *kmem_cache_alloc_noprof(kmem_cache *cache, gfp_t gfp)
{
	return cache_alloc(cache, gfp);
}

void *kmem_cache_alloc_lru_noprof(kmem_cache *cache, list_lru *, gfp_t gfp)
{
	return cache_alloc(cache, gfp);
}

static kmem_cache *pool_owner(const void *obj)
{
	uintptr_t a = (uintptr_t)obj, base = (uintptr_t)pool;
	if (a < base || a - base >= POOL_BYTES)
		return nullptr;
	u8 owner = chunk_owner[(a - base) / POOL_CHUNK];
	return owner ? &caches[owner - 1] : nullptr;
}

void kmem_cache_free(kmem_cache *cache, void *obj)
{
	if (!obj)
		return;
	kmem_cache *owner = pool_owner(obj);
	if (!owner || (cache && owner != cache))
		return;
	unsigned long flags = pool_acquire();
	cache_put(owner, obj);
	pool_release(flags);
}

bool kmem_cache_free_owned(const void *obj)
{
	if (!pool_owner(obj))
		return false;
	kmem_cache_free(nullptr, (void *)obj);
	return true;
}

void kmem_cache_free_bulk(kmem_cache *cache, size_t count, void **objs)
{
	for (size_t i = 0; i < count; i++)
		kmem_cache_free(cache, objs[i]);
}

static bool sheaf_fill(kmem_cache *cache, slab_sheaf *s, unsigned size, gfp_t gfp)
{
	unsigned start = s->count;
	while (s->count < size) {
		void *obj = cache_alloc(cache, gfp);
		if (!obj) {
			while (s->count > start)
				kmem_cache_free(cache, s->objects[--s->count]);
			return false;
		}
		s->objects[s->count++] = obj;
	}
	return true;
}

slab_sheaf *slab_sheaf_prefill(kmem_cache *cache, gfp_t gfp, unsigned int size)
{
	if (size > SHEAF_OBJECTS)
		return nullptr;
	slab_sheaf *s = nullptr;
	unsigned long flags = pool_acquire();
	for (unsigned i = 0; i < MAX_SHEAVES; i++) {
		if (!sheaf_busy[i]) {
			sheaf_busy[i] = true;
			s = sheaf_at(i);
			break;
		}
	}
	pool_release(flags);
	if (!s)
		return nullptr;
	s->capacity = SHEAF_OBJECTS;
	s->cache = cache;
	s->count = 0;
	s->node = -1;
	if (!sheaf_fill(cache, s, size, gfp)) {
		slab_sheaf_return(cache, gfp, s);
		return nullptr;
	}
	return s;
}

int slab_sheaf_refill(kmem_cache *cache, gfp_t gfp, slab_sheaf **sheaf, unsigned int size)
{
	if (!sheaf || !*sheaf)
		return -22;
	if ((*sheaf)->count >= size)
		return 0;
	if (size > SHEAF_OBJECTS || !sheaf_fill(cache, *sheaf, size, gfp))
		return -12;
	return 0;
}

void *slab_sheaf_alloc(kmem_cache *, gfp_t, slab_sheaf *sheaf)
{
	if (!sheaf->count)
		return nullptr;
	return sheaf->objects[--sheaf->count];
}

void slab_sheaf_return(kmem_cache *cache, gfp_t, slab_sheaf *sheaf)
{
	while (sheaf->count)
		kmem_cache_free(cache, sheaf->objects[--sheaf->count]);
	unsigned i = (sheaf_block *)sheaf - sheaves;
	unsigned long flags = pool_acquire();
	sheaf_busy[i] = false;
	pool_release(flags);
}
