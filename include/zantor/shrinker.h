// Shrinkers: the count and scan callbacks through which object caches give memory back under
// pressure. Until reclaim and the registry exist, registration keeps a shrinker off any list
// and nothing calls it.
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/rcupdate.h>
#include <zantor/refcount.h>
#include <zantor/slab.h>

struct shrink_args {
	gfp_t gfp;
	int node;
	unsigned long to_scan;
	unsigned long scanned;
	struct mem_cgroup *group;
};

struct shrinker;
typedef unsigned long (*shrinker_count_fn)(struct shrinker *s, struct shrink_args *args);
typedef unsigned long (*shrinker_scan_fn)(struct shrinker *s, struct shrink_args *args);

struct shrinker {
	shrinker_count_fn count_fn;
	shrinker_scan_fn scan_fn;
	long scan_batch;
	int seek_cost;
	unsigned int flags;
	refcount_t refcount;
	struct rcu_head free_rcu;
	void *owner_data;
	struct list_head registry_link;
	int shrinker_ident;
	const char *name;
};

constexpr unsigned long SHRINK_RESULT_STOP = ~0UL;
constexpr unsigned long SHRINK_RESULT_EMPTY = ~0UL - 1;
constexpr int SHRINKER_DEFAULT_SEEKS = 2;
constexpr long SHRINKER_DEFAULT_BATCH = 128;

constexpr unsigned int SHRINKER_LIVE = 0x1;
constexpr unsigned int SHRINKER_DYNAMIC = 0x2;
constexpr unsigned int SHRINKER_PER_NODE = 0x4;
constexpr unsigned int SHRINKER_PER_GROUP = 0x8;
constexpr unsigned int SHRINKER_NOT_SLAB = 0x10;

// A zeroed shrinker with the default seek cost, named after the format, or null.
[[nodiscard]] __printf(2, 3) struct shrinker *shrinker_alloc(unsigned int flags, const char *fmt, ...);
void shrinker_register(struct shrinker *s);
// Unregisters (when live) and frees; takes null.
void shrinker_free(struct shrinker *s);
