// Object caches over malloc: aligned objects, constructors on every new object, failure
// injection at any chosen allocation, live counts per cache, and a poisoned quarantine for
// freed objects. Safe to call from several test threads.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <zantor/kmem_cache.h>

#include "containers_shim.h"

struct kmem_cache {
	std::string name;
	unsigned size;
	unsigned align;
	void (*ctor)(void *);
	long live;
};

static std::recursive_mutex slab_mutex;
static std::vector<kmem_cache *> caches;
static std::unordered_map<const void *, kmem_cache *> objects;
static std::deque<void *> quarantine;
static long allow_left = -1;
static long fail_nth = -1;
static unsigned long calls;

constexpr size_t QUARANTINE_MAX = 1 << 16;

void (*shim_slab_free_hook)(const char *cache_name, void *obj);

void shim_slab_fail_after(long n)
{
	std::lock_guard<std::recursive_mutex> g(slab_mutex);
	allow_left = n;
}

void shim_slab_fail_nth(long n)
{
	std::lock_guard<std::recursive_mutex> g(slab_mutex);
	fail_nth = n;
}

unsigned long shim_slab_calls()
{
	return calls;
}

long shim_cache_live(const char *name)
{
	std::lock_guard<std::recursive_mutex> g(slab_mutex);
	for (kmem_cache *c : caches)
		if (c->name == name)
			return c->live;
	return 0;
}

void shim_slab_reset()
{
	std::lock_guard<std::recursive_mutex> g(slab_mutex);
	allow_left = -1;
	fail_nth = -1;
	for (void *p : quarantine)
		free(p);
	quarantine.clear();
}

kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size, kmem_cache_args *args,
				     unsigned int)
{
	std::lock_guard<std::recursive_mutex> g(slab_mutex);
	for (kmem_cache *c : caches)
		if (c->name == name)
			return c;
	kmem_cache *c = new kmem_cache{name, object_size, args && args->align ? args->align : 8,
				       args ? args->ctor : nullptr, 0};
	caches.push_back(c);
	return c;
}

static bool slab_allowed()
{
	calls++;
	if (fail_nth >= 0 && fail_nth-- == 0)
		return false;
	if (allow_left < 0)
		return true;
	if (allow_left == 0)
		return false;
	allow_left--;
	return true;
}

static void *cache_alloc(kmem_cache *c, gfp_t gfp)
{
	std::lock_guard<std::recursive_mutex> g(slab_mutex);
	if (!slab_allowed())
		return nullptr;
	size_t align = c->align < sizeof(void *) ? sizeof(void *) : c->align;
	void *obj = aligned_alloc(align, (c->size + align - 1) / align * align);
	if (!obj)
		return nullptr;
	// Fresh memory is garbage to the kernel code: fill it so that a missing initialisation shows.
	memset(obj, 0xa5, c->size);
	if (c->ctor)
		c->ctor(obj);
	if (gfp & __GFP_ZERO)
		memset(obj, 0, c->size);
	objects[obj] = c;
	c->live++;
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

void kmem_cache_free(kmem_cache *cache, void *obj)
{
	if (!obj)
		return;
	std::lock_guard<std::recursive_mutex> g(slab_mutex);
	auto it = objects.find(obj);
	if (it == objects.end() || (cache && it->second != cache)) {
		fprintf(stderr, "kmem_cache_free: %p is not a live object of %s\n", obj,
			cache ? cache->name.c_str() : "any cache");
		abort();
	}
	kmem_cache *c = it->second;
	if (shim_slab_free_hook)
		shim_slab_free_hook(c->name.c_str(), obj);
	objects.erase(it);
	c->live--;
	memset(obj, SHIM_POISON, c->size);
	quarantine.push_back(obj);
	if (quarantine.size() > QUARANTINE_MAX) {
		free(quarantine.front());
		quarantine.pop_front();
	}
}

bool kmem_cache_free_owned(const void *obj)
{
	{
		std::lock_guard<std::recursive_mutex> g(slab_mutex);
		if (!objects.count(obj))
			return false;
	}
	kmem_cache_free(nullptr, (void *)obj);
	return true;
}

void kmem_cache_free_bulk(kmem_cache *cache, size_t count, void **objs)
{
	for (size_t i = 0; i < count; i++)
		kmem_cache_free(cache, objs[i]);
}

static slab_sheaf *sheaf_new(kmem_cache *cache, unsigned capacity)
{
	slab_sheaf *s = (slab_sheaf *)malloc(sizeof(slab_sheaf) + capacity * sizeof(void *));
	s->capacity = capacity;
	s->cache = cache;
	s->count = 0;
	s->node = -1;
	return s;
}

// All requested objects or none.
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
	slab_sheaf *s = sheaf_new(cache, size < 32 ? 32 : size);
	if (!sheaf_fill(cache, s, size, gfp)) {
		free(s);
		return nullptr;
	}
	return s;
}

int slab_sheaf_refill(kmem_cache *cache, gfp_t gfp, slab_sheaf **sheaf, unsigned int size)
{
	if (!sheaf || !*sheaf)
		return -22;
	slab_sheaf *s = *sheaf;
	if (s->count >= size)
		return 0;
	if (s->capacity < size) {
		slab_sheaf *n = slab_sheaf_prefill(cache, gfp, size);
		if (!n)
			return -12;
		slab_sheaf_return(cache, gfp, s);
		*sheaf = n;
		return 0;
	}
	return sheaf_fill(cache, s, size, gfp) ? 0 : -12;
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
	free(sheaf);
}
