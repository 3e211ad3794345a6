// XArray entry encoding, shared by the XArray, the radix tree, the ID allocators and the maple tree.
//
// Bit 0 set: an integer value entry. Low bits binary 10: an internal entry (node reference,
// sibling, retry, zero, error). Anything else is an ordinary pointer.
#pragma once

#include <zantor/types.h>
#include <zantor/compiler.h>

inline void *xa_mk_value(unsigned long v) { return (void *)((v << 1) | 1); }
inline unsigned long xa_to_value(const void *entry) { return (uintptr_t)entry >> 1; }
inline bool xa_is_value(const void *entry) { return (uintptr_t)entry & 1; }

inline void *xa_mk_internal(long v) { return (void *)(((uintptr_t)v << 2) | 2); }
inline long xa_to_internal(const void *entry) { return (long)((intptr_t)entry >> 2); }
inline bool xa_is_internal(const void *entry) { return ((uintptr_t)entry & 3) == 2; }

// Retry entry 0x402 and zero entry 0x406.
#define XA_RETRY_ENTRY xa_mk_internal(256)
#define XA_ZERO_ENTRY  xa_mk_internal(257)
inline bool xa_is_zero(const void *entry) { return entry == XA_ZERO_ENTRY; }
inline bool xa_is_retry(const void *entry) { return entry == XA_RETRY_ENTRY; }

// Error entries: internal numbers -4095 .. -1 (words 0xFFFFC006 and above).
inline bool xa_is_err(const void *entry) { return xa_is_internal(entry) && (uintptr_t)entry >= 0xFFFFC006u; }
inline int xa_err(const void *entry) { return xa_is_err(entry) ? (int)xa_to_internal(entry) : 0; }

// ---------------------------------------------------------------------------------------------
// The array: a tree of 64-slot nodes over the bits of a 32-bit index, six bits per level, read
// under RCU and changed under `lock`.
//
// Lock order: `lock` is a leaf lock; node allocation under it never blocks, and the memory
// retry drops it (in the array's form) only for flags that may sleep.

#include <zantor/spinlock.h>
#include <zantor/list.h>
#include <zantor/slab.h>

constexpr unsigned XA_CHUNK_SHIFT = 6;
constexpr unsigned XA_CHUNK_SIZE = 64;
constexpr unsigned XA_CHUNK_MASK = 63;
constexpr unsigned XA_MAX_MARKS = 3;

// Array flags.
constexpr u32 XARRAY_LOCK_IRQ = 0x1;
constexpr u32 XARRAY_LOCK_BH = 0x2;
constexpr u32 XARRAY_TRACK_FREE = 0x4;
constexpr u32 XARRAY_ZERO_BUSY = 0x8;
constexpr u32 XARRAY_ALLOC_WRAPPED = 0x10;
constexpr u32 XARRAY_ACCOUNT = 0x20;
constexpr u32 XARRAY_MARK_0 = 0x2000000;
constexpr u32 XARRAY_MARK_1 = 0x4000000;
constexpr u32 XARRAY_MARK_2 = 0x8000000;
constexpr u32 XA_FLAGS_ALLOC = XARRAY_TRACK_FREE | XARRAY_MARK_0;
constexpr u32 XA_FLAGS_ALLOC1 = XARRAY_TRACK_FREE | XARRAY_ZERO_BUSY;

typedef unsigned xa_mark_t;
constexpr xa_mark_t XA_MARK_0 = 0;
constexpr xa_mark_t XA_MARK_1 = 1;
constexpr xa_mark_t XA_MARK_2 = 2;
constexpr xa_mark_t XA_FREE_MARK = XA_MARK_0;
// Search filter that accepts any present entry.
constexpr xa_mark_t XA_PRESENT = 8;

struct xarray {
	spinlock_t lock;
	u32 flags;   // under lock; marks read under RCU
	void *head;  // under lock; read under RCU
};
static_assert(sizeof(xarray) == 12, "xarray is three words");

#define XARRAY_INIT(name, fl) { __SPIN_LOCK_UNLOCKED(name.lock), (fl), nullptr }
#define DEFINE_XARRAY_FLAGS(name, fl) xarray name = XARRAY_INIT(name, fl)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)

inline void xa_init_flags(xarray *xa, u32 flags)
{
	spin_lock_init(&xa->lock);
	xa->flags = flags;
	xa->head = nullptr;
}
inline void xa_init(xarray *xa) { xa_init_flags(xa, 0); }
inline bool xa_empty(const xarray *xa) { return READ_ONCE(xa->head) == nullptr; }
inline bool xa_marked(const xarray *xa, xa_mark_t mark) { return READ_ONCE(xa->flags) & (XARRAY_MARK_0 << mark); }

struct radix_tree_node {
	u8 shift;
	u8 offset;
	u8 count;
	u8 value_count;
	radix_tree_node *parent;
	xarray *array;
	list_head private_link;
	void *slots[XA_CHUNK_SIZE];
	unsigned long marks[XA_MAX_MARKS][2];
};
static_assert(sizeof(radix_tree_node) == 300, "radix_tree_node layout");
static_assert(offsetof(radix_tree_node, slots) == 20 && offsetof(radix_tree_node, marks) == 276);

// Entries of the array's own.
inline void *xa_mk_node(const radix_tree_node *node) { return (void *)((uintptr_t)node | 2); }
inline radix_tree_node *xa_to_node(const void *entry) { return (radix_tree_node *)((uintptr_t)entry - 2); }
inline bool xa_is_node(const void *entry) { return xa_is_internal(entry) && (uintptr_t)entry > 4096; }
inline void *xa_mk_sibling(unsigned offset) { return xa_mk_internal(offset); }
inline unsigned xa_to_sibling(const void *entry) { return xa_to_internal(entry); }
inline bool xa_is_sibling(const void *entry) { return xa_is_internal(entry) && (uintptr_t)entry < 254; }
// Entries callers may not store (siblings and the retry entry).
inline bool xa_is_advanced(const void *entry) { return xa_is_internal(entry) && (uintptr_t)entry <= 1026; }
inline void *xa_mk_err(int err) { return xa_mk_internal(err); }

typedef void (*xa_update_fn)(radix_tree_node *node);
struct list_lru;

// Cursor `node` values besides real nodes (0: at the head).
#define CURSOR_BOUNDS  ((radix_tree_node *)1)
#define CURSOR_RESTART ((radix_tree_node *)3)

struct xas_cursor {
	xarray *array;
	u32 index;
	u8 shift;
	u8 sibs;
	u8 offset;
	u8 pad;
	radix_tree_node *node;
	radix_tree_node *alloc;
	xa_update_fn update;
	list_lru *lru;
};
static_assert(sizeof(xas_cursor) == 28, "xas_cursor layout");

#define XA_STATE(name, xa, idx) xas_cursor name = { (xa), (idx), 0, 0, 0, 0, CURSOR_RESTART, nullptr, nullptr, nullptr }
#define XA_STATE_ORDER(name, xa, idx, order)                                         \
	xas_cursor name = { (xa), (u32)(((order) < 32 ? ((idx) >> (order)) << (order) : 0)), \
			    (u8)((order) - ((order) % 6)), (u8)((1u << ((order) % 6)) - 1), 0, 0, \
			    CURSOR_RESTART, nullptr, nullptr, nullptr }

inline bool xas_is_node(const xas_cursor *xas) { return (uintptr_t)xas->node > 4096 && !xa_is_err(xas->node); }
inline bool xas_top(const radix_tree_node *node) { return (uintptr_t)node <= (uintptr_t)CURSOR_RESTART; }
inline int xas_error(const xas_cursor *xas) { return xa_err(xas->node); }
inline bool xas_invalid(const xas_cursor *xas) { return (uintptr_t)xas->node & 3; }
inline bool xas_valid(const xas_cursor *xas) { return !xas_invalid(xas); }
inline void xas_set_err(xas_cursor *xas, int err) { xas->node = (radix_tree_node *)xa_mk_err(err); }
inline void xas_reset(xas_cursor *xas) { xas->node = CURSOR_RESTART; }
inline void xas_set(xas_cursor *xas, u32 index)
{
	xas->index = index;
	xas->node = CURSOR_RESTART;
}
inline void xas_set_order(xas_cursor *xas, u32 index, unsigned order)
{
	xas->index = order < 32 ? (index >> order) << order : 0;
	xas->shift = order - (order % 6);
	xas->sibs = (1u << (order % 6)) - 1;
	xas->node = CURSOR_RESTART;
}
// A retry entry restarts the walk, a zero entry is skipped; both ask the caller to go on.
inline bool xas_retry(xas_cursor *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

// Start-up: creates "radix_tree_node" and registers the dead-CPU callback.
void radix_tree_cache_init(void);
void xa_node_ctor(void *obj);
// Frees a node after a grace period; it returns to the cache zeroed.
void radix_tree_node_rcu_free(radix_tree_node *node);
extern struct kmem_cache *xarray_node_cache;

// Cursor operations: loads and searches under RCU, the others under the array lock.
void *xas_load(xas_cursor *xas);
void *xas_store(xas_cursor *xas, void *entry);
void *xas_find(xas_cursor *xas, u32 max);
void *xas_find_marked(xas_cursor *xas, u32 max, xa_mark_t mark);
void *__xas_next(xas_cursor *xas);
void *__xas_prev(xas_cursor *xas);
void xas_pause(xas_cursor *xas);
bool xas_get_mark(const xas_cursor *xas, xa_mark_t mark);
void xas_set_mark(const xas_cursor *xas, xa_mark_t mark);
void xas_clear_mark(const xas_cursor *xas, xa_mark_t mark);
void xas_init_marks(const xas_cursor *xas);
unsigned xas_get_order(xas_cursor *xas);
bool xas_nomem(xas_cursor *xas, gfp_t gfp);
void xas_destroy(xas_cursor *xas);
void *xas_create(xas_cursor *xas, bool allow_root);
// Each call: the next present entry inside the cursor's multi-index range, under the lock.
void *xas_find_conflict(xas_cursor *xas);
// Creates every node a store of the cursor's range at order 0 needs; on failure the cursor
// carries the error and keeps its index, shift and sibs.
void xas_create_range(xas_cursor *xas);
// Preallocates the nodes that splitting an entry of `order` into entries of the cursor's order
// needs (one level down at most); -ENOMEM in the cursor on failure.
void xas_split_alloc(xas_cursor *xas, void *entry, unsigned order, gfp_t gfp);
// Splits the entry of `order` at the cursor into entries of the cursor's order, under the lock.
void xas_split(xas_cursor *xas, void *entry, unsigned order);
// Splits an entry of `order` one step (to xas_try_split_min_order of it), allocating at most one
// node without sleeping; -EINVAL or -ENOMEM in the cursor when it cannot.
void xas_try_split(xas_cursor *xas, void *entry, unsigned order);
// Smallest order a one-step split of an entry of `order` reaches.
unsigned xas_try_split_min_order(unsigned order);
// Removes a node of the page cache's shadow list from its array.
void xa_delete_node(radix_tree_node *node, xa_update_fn update);
// Overwrites every slot below `top` with the retry entry and frees the nodes after a grace period.
void xas_release_subtree(xas_cursor *xas, radix_tree_node *top);

// Whole-array operations.
struct xa_limit {
	u32 max;
	u32 min;
};
#define XA_LIMIT(lo, hi) (xa_limit{(hi), (lo)})
constexpr xa_limit xa_limit_32b = {0xFFFFFFFFu, 0};
constexpr xa_limit xa_limit_31b = {0x7FFFFFFFu, 0};

void *xa_load(xarray *xa, u32 index);
void *xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp);
void *__xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp);
void *xa_erase(xarray *xa, u32 index);
void *__xa_erase(xarray *xa, u32 index);
[[nodiscard]] int __xa_insert(xarray *xa, u32 index, void *entry, gfp_t gfp);
void *__xa_cmpxchg(xarray *xa, u32 index, void *old, void *entry, gfp_t gfp);
void *xa_store_range(xarray *xa, u32 first, u32 last, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp);
[[nodiscard]] int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next, gfp_t gfp);
void *xa_find(xarray *xa, u32 *index, u32 max, xa_mark_t filter);
void *xa_find_after(xarray *xa, u32 *index, u32 max, xa_mark_t filter);
unsigned xa_extract(xarray *xa, void **dst, u32 start, u32 max, unsigned n, xa_mark_t filter);
bool xa_get_mark(xarray *xa, u32 index, xa_mark_t mark);
void xa_set_mark(xarray *xa, u32 index, xa_mark_t mark);
void __xa_set_mark(xarray *xa, u32 index, xa_mark_t mark);
void xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark);
void __xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark);
unsigned xa_get_order(xarray *xa, u32 index);
void xa_destroy(xarray *xa);

// The array lock in its three forms.
inline void xa_lock(xarray *xa) { spin_lock(&xa->lock); }
inline void xa_unlock(xarray *xa) { spin_unlock(&xa->lock); }
inline void xa_lock_irq(xarray *xa) { spin_lock_irq(&xa->lock); }
inline void xa_unlock_irq(xarray *xa) { spin_unlock_irq(&xa->lock); }
inline void xa_lock_bh(xarray *xa) { spin_lock_bh(&xa->lock); }
inline void xa_unlock_bh(xarray *xa) { spin_unlock_bh(&xa->lock); }

// Convenience forms that take the lock around the double-underscore operations.
[[nodiscard]] inline int xa_insert(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int ret = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return ret;
}
inline void *xa_cmpxchg(xarray *xa, u32 index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}
[[nodiscard]] inline int xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int ret = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return ret;
}
[[nodiscard]] inline int xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next, gfp_t gfp)
{
	xa_lock(xa);
	int ret = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return ret;
}
