// Internal records of the slab allocator: the cache record and its per-CPU and per-node
// companions, the slab overlay of a page frame, and the calls the allocator's files share.
//
// Lock order: slab_mutex, then a CPU record's local lock (interrupts off), then a node's
// list_lock (interrupts off), then a barn's lock; a slab's bit lock nests inside all of them.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/gfp.h>
#include <zantor/kmem_cache.h>
#include <zantor/list.h>
#include <zantor/mm_types.h>
#include <zantor/mutex.h>
#include <zantor/percpu.h>
#include <zantor/reciprocal_div.h>
#include <zantor/smp.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

// Cache flag word: the bits callers may not pass (the rest live in kmem_cache.h).
constexpr u32 SLAB_OBJECT_POISON = 0x20000;
constexpr u32 SLAB_CMPXCHG_DOUBLE = 0x40000;
constexpr u32 SLAB_NO_OBJ_EXT = 0x80000;

constexpr u32 SLAB_DEBUG_FLAGS = 0x487;
constexpr u32 SLAB_METADATA_FLAGS = 0x86;
constexpr u32 SLAB_NO_CMPXCHG_FLAGS = 0x481;
constexpr u32 SLAB_NEVER_MERGE = 0x1e86;
constexpr u32 SLAB_MERGE_SAME = 0x12060;
constexpr u32 SLAB_CREATE_MASK = 0x17fff;

constexpr unsigned int MAX_OBJS_PER_PAGE = 32767;
constexpr unsigned int BARN_MAX = 10;
constexpr unsigned int SLAB_FLUSH_BATCH = 32;
// Bits of slab.flags beyond the page flags.
constexpr unsigned int SLAB_PFMEMALLOC_BIT = 8;
constexpr unsigned int SLAB_ON_PARTIAL_BIT = 9;

struct kmem_cache;

// The page frame of a slab's first page seen as a slab (the frame's own words, reused).
struct alignas(8) slab {
	u32 flags;
	kmem_cache *cache;
	union {
		list_head list;
		struct {
			slab *next;
			int slabs_in_list;
		};
		struct {
			void *deferred_link;
			void *deferred_freelist;
		};
	};
	// (freelist, counters): exchanged together, hence the 8-byte alignment at byte 16.
	union {
		struct {
			void *freelist;
			u32 counters;
		};
		u64 pair;
	};
	u32 page_type;
	int _refcount;
	unsigned long obj_exts;
};
static_assert(sizeof(slab) == sizeof(page_frame));
static_assert(__builtin_offsetof(slab, cache) == 4);
static_assert(__builtin_offsetof(slab, freelist) == 16 && __builtin_offsetof(slab, counters) == 20);
static_assert(__builtin_offsetof(slab, page_type) == __builtin_offsetof(page_frame, page_type));
static_assert(__builtin_offsetof(slab, obj_exts) == __builtin_offsetof(page_frame, memcg_link));
static_assert(alignof(page_frame) == 8);

// Counters word: inuse in bits 0-15, objects in 16-30, frozen in 31.
static inline unsigned int counters_inuse(u32 c) { return c & 0xffff; }
static inline unsigned int counters_objects(u32 c) { return (c >> 16) & 0x7fff; }
static inline bool counters_frozen(u32 c) { return c >> 31; }
static inline u32 counters_make(unsigned int inuse, unsigned int objects, bool frozen)
{
	return (inuse & 0xffff) | ((objects & 0x7fff) << 16) | ((u32)frozen << 31);
}

// One CPU's slab of one cache. freelist and transaction_id are exchanged together.
struct alignas(8) cache_cpu_slab {
	void *freelist;
	u32 transaction_id;
	struct slab *slab;
	struct slab *partial;
	u8 lock;
};
static_assert(__builtin_offsetof(cache_cpu_slab, transaction_id) == 4);

struct cpu_sheaves {
	u8 lock;
	slab_sheaf *main;
	slab_sheaf *spare;
	slab_sheaf *rcu_pending;
};

struct sheaf_barn {
	spinlock_t lock;
	list_head full;
	list_head empty;
	u32 nr_full;
	u32 nr_empty;
};

struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial;  // list_lock
	list_head partial;         // list_lock
	atomic_long_t nr_slabs;
	atomic_long_t total_objects;
	list_head full;            // list_lock; SLAB_STORE_USER caches only
	sheaf_barn *barn;
};

struct kmem_cache {
	cache_cpu_slab *percpu_slab;
	cpu_sheaves *percpu_sheaves;
	u32 flags;
	unsigned long min_partial;
	u32 slab_size;
	u32 object_size;
	struct reciprocal_value size_reciprocal;
	u32 freeptr_offset;
	u32 cpu_partial;
	u32 cpu_partial_slab_limit;
	u32 sheaf_capacity;
	u32 layout;
	u32 min_layout;
	gfp_t page_gfp;
	int refcount;              // slab_mutex
	void (*ctor)(void *);
	u32 inuse_size;
	u32 align;
	u32 left_redzone_size;
	const char *name;
	list_head list;            // slab_mutex
	kmem_cache_node *node[1];
};

enum slab_state_value { SLAB_DOWN, SLAB_PARTIAL, SLAB_UP, SLAB_FULL };
extern int slab_state;
extern struct mutex slab_mutex;
extern list_head slab_caches;
extern bool slab_nomerge;
extern unsigned int slab_min_order, slab_max_order, slab_min_objects;
extern kmem_cache *kmem_cache_cache;       // "kmem_cache"
extern kmem_cache *kmem_cache_node_cache;  // "kmem_cache_node"

// Layout packing.
static inline unsigned int layout_order(u32 l) { return l >> 16; }
static inline unsigned int layout_objects(u32 l) { return l & 0xffff; }
static inline u32 layout_make(unsigned int order, unsigned int size)
{
	return (order << 16) + ((u32)(PAGE_SIZE << order) / size);
}

static inline kmem_cache_node *cache_node(const kmem_cache *c) { return c->node[0]; }
// A CPU's records of a cache (per-CPU memory).
static inline cache_cpu_slab *cpu_rec(const kmem_cache *c, unsigned int cpu)
{
	cache_cpu_slab *records = c->percpu_slab;
	return per_cpu_ptr(records, cpu);
}
static inline cpu_sheaves *cpu_pcs(const kmem_cache *c, unsigned int cpu)
{
	cpu_sheaves *records = c->percpu_sheaves;
	return per_cpu_ptr(records, cpu);
}
static inline bool cache_debugged(const kmem_cache *) { return false; } // the debug switch stays off

static inline slab *page_slab(page_frame *page) { return (slab *)page; }
static inline page_frame *slab_page(slab *s) { return (page_frame *)s; }
static inline void *slab_address(slab *s) { return page_address(slab_page(s)); }
static inline unsigned int slab_order(slab *s) { return page_compound_order(slab_page(s)); }
static inline size_t slab_bytes(slab *s) { return PAGE_SIZE << slab_order(s); }
static inline bool slab_is_slab(const page_frame *page) { return page_type_is(page, PGTY_slab); }

static inline void *freeptr_get(const kmem_cache *c, void *obj)
{
	return *(void **)((u8 *)obj + c->freeptr_offset);
}
static inline void freeptr_set(const kmem_cache *c, void *obj, void *next)
{
	*(void **)((u8 *)obj + c->freeptr_offset) = next;
}
static inline unsigned int obj_index(const kmem_cache *c, slab *s, const void *obj)
{
	return reciprocal_divide((u32)((uintptr_t)obj - (uintptr_t)slab_address(s)), c->size_reciprocal);
}
// The page frame (head of its block) of a direct-map address.
page_frame *slab_virt_to_head(const void *addr);

// Page source and counters (the page allocator in the kernel, a fake in host tests).
page_frame *slab_pages_alloc(gfp_t gfp, unsigned int order, int node, bool may_spin);
void slab_pages_free(page_frame *page, unsigned int order);
// Adds bytes to the node's reclaimable or unreclaimable slab counter.
void slab_node_stat_mod(bool reclaimable, long bytes);
unsigned int slab_cache_line_size(void);
// Queues fn(arg) on cpu's flush item ("slub_flushwq"); slab_flush_wait waits for every queued
// item. Callers serialise whole rounds.
void slab_flush_queue(unsigned int cpu, void (*fn)(void *arg), void *arg);
void slab_flush_wait(void);

// slab_pair_exchange: replaces (freelist, counters) only if both still hold the expected values.
bool slab_pair_exchange(kmem_cache *c, slab *s, void *old_fl, u32 old_cnt, void *new_fl, u32 new_cnt);
// The per-CPU pair (freelist, transaction id) of the caller's own record.
bool cpu_pair_exchange(cache_cpu_slab *rec, void *old_fl, u32 old_tid, void *new_fl, u32 new_tid);
static_assert(sizeof(void *) == 4, "the per-CPU pair is one 8-byte word");

// The fast paths read and exchange this CPU's (freelist, transaction id) through the per-CPU
// segment, without pinning the task: one moved between the read and the exchange reaches another
// CPU's record, whose id differs (its low bits name the CPU), and retries. Host tests, whose
// threads never change CPU, address their CPU's record directly.
#if defined(ZANTOR_HOST)
static inline cache_cpu_slab *fast_rec(const kmem_cache *c) { return cpu_rec(c, raw_smp_processor_id()); }
static inline u32 fast_tid(const kmem_cache *c) { return READ_ONCE(fast_rec(c)->transaction_id); }
static inline void *fast_freelist(const kmem_cache *c) { return READ_ONCE(fast_rec(c)->freelist); }
static inline slab *fast_slab(const kmem_cache *c) { return READ_ONCE(fast_rec(c)->slab); }
static inline bool fast_exchange(const kmem_cache *c, void *old_fl, u32 old_tid, void *new_fl, u32 new_tid)
{
	return cpu_pair_exchange(fast_rec(c), old_fl, old_tid, new_fl, new_tid);
}
#else
static inline u32 fast_tid(const kmem_cache *c) { return this_cpu_read(c->percpu_slab->transaction_id); }
static inline void *fast_freelist(const kmem_cache *c) { return this_cpu_read(c->percpu_slab->freelist); }
static inline slab *fast_slab(const kmem_cache *c) { return this_cpu_read(c->percpu_slab->slab); }
static inline bool fast_exchange(const kmem_cache *c, void *old_fl, u32 old_tid, void *new_fl, u32 new_tid)
{
	u64 old = ((u64)old_tid << 32) | (u32)(uintptr_t)old_fl;
	bool ok;
	asm volatile("cmpxchg8b %%fs:%1\n\tsete %0"
		     : "=q"(ok), "+m"(*(u64 *)c->percpu_slab), "+A"(old)
		     : "b"((u32)(uintptr_t)new_fl), "c"(new_tid)
		     : "memory", "cc");
	return ok;
}
#endif

// Per-CPU record lock (interrupts off).
unsigned long cpu_slab_lock(cache_cpu_slab *rec);
void cpu_slab_unlock(cache_cpu_slab *rec, unsigned long flags);

// Objects (12.121, 12.122).
void *slab_alloc_road(kmem_cache *c, gfp_t f, int node, unsigned long caller, size_t requested);
void *slab_alloc_slow(kmem_cache *c, gfp_t f, int node, unsigned long caller, size_t requested);
void slab_post_alloc(kmem_cache *c, gfp_t f, void *obj, size_t requested);
void slab_free_object(kmem_cache *c, slab *s, void *x, unsigned long caller);
void cpu_slab_free_fast(kmem_cache *c, slab *s, void *head, void *tail, int count, unsigned long caller);
void __slab_free(kmem_cache *c, slab *s, void *head, void *tail, int count, unsigned long caller);
void cpu_slab_unfreeze(kmem_cache *c, slab *s, void *freelist);
void partial_slabs_to_node(kmem_cache *c, slab *first);
void slab_free_zero(kmem_cache *c, void *obj);
bool slab_want_init_on_alloc(const kmem_cache *c, gfp_t f);
kmem_cache *cache_from_obj(kmem_cache *c, void *x);

// Slab pages (12.130). After slab_page_fail_after reaches 0 every new slab fails (failure
// injection of the start-up cases; -1: off).
extern long slab_page_fail_after;
slab *slab_page_new(kmem_cache *c, gfp_t f, int node);
void slab_discard(kmem_cache *c, slab *s);
void node_slab_add(kmem_cache_node *n, slab *s);
void node_slab_sub(kmem_cache_node *n, slab *s);
void partial_add(kmem_cache_node *n, slab *s, bool tail);
void partial_del(kmem_cache_node *n, slab *s);

// Sheaves (12.123) and bulk (12.126).
slab_sheaf *sheaf_alloc_empty(kmem_cache *c, gfp_t gfp);
void sheaf_flush_objects(kmem_cache *c, slab_sheaf *sheaf);
void *sheaves_alloc(kmem_cache *c, gfp_t gfp);
bool sheaves_free(kmem_cache *c, void *obj);
// Up to n objects from this CPU's sheaves (main, the spare, full sheaves of the barn).
size_t sheaves_alloc_bulk(kmem_cache *c, size_t n, void **p);
void barn_release_all(kmem_cache *c, sheaf_barn *barn);
void sheaves_flush_cpu(kmem_cache *c, unsigned int cpu);
int cpu_slab_alloc_bulk(kmem_cache *c, gfp_t f, size_t n, void **p);
void slab_free_bulk_core(kmem_cache *c, size_t n, void **p);

// Set-up, flush, shrink, shutdown (12.129).
[[nodiscard]] int slab_cache_setup(kmem_cache *c, const char *name, unsigned int size, kmem_cache_args *a,
				   u32 flags);
[[nodiscard]] bool slab_layout_compute(kmem_cache *c, const kmem_cache_args *a);
[[nodiscard]] int slab_order_compute(unsigned int size);
void slab_flush_all(kmem_cache *c);
void slab_flush_cpu(kmem_cache *c, unsigned int cpu);
int slab_cache_shrink_internal(kmem_cache *c);
int __kmem_cache_shutdown(kmem_cache *c);
bool slab_cache_is_empty(kmem_cache *c);
void slab_cache_release_internals(kmem_cache *c);
unsigned int slab_min_objects_default(void);
// Boot options "slab_min_order=", "slab_max_order=", "slab_min_objects=" (and "slub_" forms).
int slab_min_order_setup(char *str);
int slab_max_order_setup(char *str);
int slab_min_objects_setup(char *str);
int slab_cpu_dead(unsigned int cpu);

// Cache management (12.140).
unsigned int slab_alignment(u32 flags, unsigned int align, unsigned int size);
void create_boot_cache(kmem_cache *c, const char *name, unsigned int size, u32 flags, unsigned int useroffset,
		       unsigned int usersize);
void create_kmalloc_caches(void);
void slab_kmem_cache_release(kmem_cache *c);
bool slab_unmergeable(const kmem_cache *c);
kmem_cache *slab_find_mergeable(unsigned int size, unsigned int align, u32 flags, const char *name,
				void (*ctor)(void *));
void large_kmalloc_free(page_frame *head, const void *p);

// Reports (12.127's pieces that shutdown and errors print).
void slab_bug(const kmem_cache *c, const char *fmt, ...) __printf(2, 3);
void slab_fix(const kmem_cache *c, const char *fmt, ...) __printf(2, 3);
void slab_line_print(slab *s);
void slab_err_tail(void);

// kmalloc size classes.
enum kmalloc_cache_type { KMALLOC_NORMAL, KMALLOC_RECLAIM, KMALLOC_DMA, KMALLOC_CGROUP, KMALLOC_NO_OBJEXT,
			  NR_KMALLOC_TYPES };
constexpr unsigned int KMALLOC_SHIFT_HIGH = 13;
constexpr unsigned int KMALLOC_MAX_CACHE_SIZE = 8192;
constexpr unsigned long KMALLOC_MAX_SIZE = 4UL << 20;
extern kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
unsigned int kmalloc_index(size_t size);
kmalloc_cache_type kmalloc_type(gfp_t flags);
kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
gfp_t kmalloc_gfp_sanitize(gfp_t f);
extern bool memcg_kmem_off; // kernel-memory accounting switched off: row 3 shares row 0

// Host tests: every global back to its start-up value (the page source is the test's).
void slab_reset_for_test(void);
