// Maple tree: a B-tree mapping ranges of 32-bit indices to entries, readable under RCU.
//
// Lock order: a tree's `lock` is a leaf lock; the maple code calls the slab and RCU layers with
// it held (non-blocking allocation only) and drops it solely inside the out-of-memory retry.
#pragma once

#include <zantor/types.h>
#include <zantor/compiler.h>
#include <zantor/spinlock.h>
#include <zantor/slab.h>

// Tree flags.
constexpr u32 MAPLE_ALLOC_RANGE = 0x1;
constexpr u32 MAPLE_USE_RCU = 0x2;
constexpr u32 MAPLE_HEIGHT_OFFSET = 2;
constexpr u32 MAPLE_HEIGHT_MASK = 0x7c;
constexpr u32 MAPLE_HEIGHT_MAX = 31;
constexpr u32 MAPLE_LOCK_MASK = 0x300;
constexpr u32 MAPLE_LOCK_EXTERN = 0x300;
constexpr u32 MAPLE_ALLOC_WRAPPED = 0x800;

// Root record. `root` is 0, a direct entry covering index 0, or the root node reference | 2.
struct maple_tree {
	spinlock_t lock;
	u32 flags;   // under lock
	void *root;  // under lock; read under RCU
};
static_assert(sizeof(maple_tree) == 12, "maple_tree is three words");

enum class maple_node_kind : u8 { dense = 0, range_leaf = 1, range_inner = 2, gap_inner = 3 };

constexpr u8 kind_slots[4] = {63, 32, 32, 21};
constexpr u8 kind_pivots[4] = {0, 31, 31, 20};
constexpr u8 kind_min_data[4] = {31, 14, 14, 9};
static_assert(kind_slots[0] == 63 && kind_slots[1] == 32 && kind_slots[2] == 32 && kind_slots[3] == 21);
static_assert(kind_pivots[0] == 0 && kind_pivots[1] == 31 && kind_pivots[2] == 31 && kind_pivots[3] == 20);
static_assert(kind_min_data[0] == 31 && kind_min_data[1] == 14 && kind_min_data[2] == 14 &&
	      kind_min_data[3] == 9);

constexpr unsigned MAPLE_NODE_SIZE = 256;
constexpr unsigned MAPLE_RANGE_PIVOTS = 31;
constexpr unsigned MAPLE_GAP_PIVOTS = 20;

// Node record: word 0 is always the parent word; the rest depends on the kind.
struct alignas(256) maple_node {
	union {
		uintptr_t words[64];
		struct {
			uintptr_t parent;
			u32 pivot[31];
			void *slot[32];
		} mr;  // range_leaf, range_inner
		struct {
			uintptr_t parent;
			u32 pivot[20];
			void *slot[21];
			u32 gaps[21];
			u8 meta_end;
			u8 meta_gap;
			u8 pad[2];
		} ma;  // gap_inner
		struct {
			uintptr_t parent;
			void *slot[63];
		} dense;
	};
};
static_assert(sizeof(maple_node) == 256 && alignof(maple_node) == 256, "maple_node layout");
static_assert(offsetof(maple_node, mr.slot) == 128 && offsetof(maple_node, ma.slot) == 84);
static_assert(offsetof(maple_node, ma.gaps) == 168 && offsetof(maple_node, ma.meta_end) == 252);

// Operation state codes.
enum maple_status : u32 {
	state_active = 0,
	state_start = 1,
	state_root = 2,
	state_none = 3,
	state_paused = 4,
	state_overflow = 5,
	state_underflow = 6,
	state_error = 7,
};

// Store kinds chosen by classification.
enum maple_store_kind : u32 {
	store_invalid = 0,
	store_new_root,
	store_root,
	store_exact_fit,
	store_spanning,
	store_split,
	store_rebalance,
	store_append,
	store_node,
	store_slot,
};

constexpr u8 STATE_PREALLOCATED = 0x1;

struct slab_sheaf;

struct maple_state {
	maple_tree *tree;
	u32 index;
	u32 last;
	uintptr_t node;   // node reference, 0, or an error value in state_error
	u32 min;
	u32 max;
	slab_sheaf *sheaf;
	maple_node *spare_node;
	u32 node_request;
	u32 status;
	u8 depth;
	u8 offset;
	u8 state_flags;
	u8 end;
	u32 store_kind;
};
static_assert(sizeof(maple_state) == 48, "maple_state layout");
static_assert(offsetof(maple_state, depth) == 40 && offsetof(maple_state, store_kind) == 44);

constexpr u32 MAPLE_MAX = 0xFFFFFFFFu;

inline void mas_init(maple_state *mas, maple_tree *mt, u32 first, u32 last)
{
	*mas = maple_state{};
	mas->tree = mt;
	mas->index = first;
	mas->last = last;
	mas->max = MAPLE_MAX;
	mas->status = state_start;
}

// Restart the state at a new range (the next operation walks from the root).
inline void mas_set_range(maple_state *mas, u32 first, u32 last)
{
	mas->index = first;
	mas->last = last;
	mas->status = state_start;
	mas->node = 0;
}
inline void mas_set(maple_state *mas, u32 index) { mas_set_range(mas, index, index); }
inline void mas_reset(maple_state *mas) { mas->status = state_start; mas->node = 0; }

inline bool mas_is_err(const maple_state *mas) { return mas->status == state_error; }
// The errno held by a state in state_error (0 otherwise).
inline int mas_error(const maple_state *mas)
{
	return mas->status == state_error ? (int)((intptr_t)mas->node >> 2) : 0;
}

void mt_init_flags(maple_tree *mt, u32 flags);
inline void mt_init(maple_tree *mt) { mt_init_flags(mt, 0); }
inline bool mt_in_rcu(const maple_tree *mt) { return READ_ONCE(mt->flags) & MAPLE_USE_RCU; }
inline bool mt_external_lock(const maple_tree *mt) { return (mt->flags & MAPLE_LOCK_MASK) == MAPLE_LOCK_EXTERN; }
inline unsigned mt_height(const maple_tree *mt) { return (mt->flags & MAPLE_HEIGHT_MASK) >> MAPLE_HEIGHT_OFFSET; }
inline bool mtree_empty(const maple_tree *mt) { return READ_ONCE(mt->root) == nullptr; }

inline void mtree_lock(maple_tree *mt) { spin_lock(&mt->lock); }
inline void mtree_unlock(maple_tree *mt) { spin_unlock(&mt->lock); }

// Switch a tree in and out of RCU mode; taken under the tree's lock unless it is external.
void mt_set_in_rcu(maple_tree *mt);
void mt_clear_in_rcu(maple_tree *mt);

// Start-up: creates "maple_node"; a failure stops the system.
void maple_tree_cache_init(void);

// Lookups (Part of the read side: callers need nothing; each opens its own RCU section).
void *mtree_load(maple_tree *mt, u32 index);
void *mt_find(maple_tree *mt, u32 *index, u32 max);
void *mt_find_after(maple_tree *mt, u32 *index, u32 max);
void *mt_next(maple_tree *mt, u32 index, u32 max);
void *mt_prev(maple_tree *mt, u32 index, u32 min);

// State-based walks and iterators: the caller holds the tree lock or an RCU read section.
void *mas_walk(maple_state *mas);
void *mas_find(maple_state *mas, u32 max);
void *mas_find_range(maple_state *mas, u32 max);
void *mas_next(maple_state *mas, u32 max);
void *mas_next_range(maple_state *mas, u32 max);
void *mas_prev(maple_state *mas, u32 min);
void *mas_prev_range(maple_state *mas, u32 min);
void *mas_find_rev(maple_state *mas, u32 min);
void *mas_find_range_rev(maple_state *mas, u32 min);
void mas_pause(maple_state *mas);

// Stores: the mtree_ functions take the lock themselves; the mas_ ones expect it held.
[[nodiscard]] int mtree_store_range(maple_tree *mt, u32 first, u32 last, void *entry, gfp_t gfp);
[[nodiscard]] int mtree_store(maple_tree *mt, u32 index, void *entry, gfp_t gfp);
[[nodiscard]] int mtree_insert_range(maple_tree *mt, u32 first, u32 last, void *entry, gfp_t gfp);
[[nodiscard]] int mtree_insert(maple_tree *mt, u32 index, void *entry, gfp_t gfp);
void *mtree_erase(maple_tree *mt, u32 index);
[[nodiscard]] int mas_store_gfp(maple_state *mas, void *entry, gfp_t gfp);
void *mas_store(maple_state *mas, void *entry);
void mas_store_prealloc(maple_state *mas, void *entry);
void *mas_erase(maple_state *mas);
[[nodiscard]] int mas_preallocate(maple_state *mas, void *entry, gfp_t gfp);
void mas_destroy(maple_state *mas);

// Gap search and range allocation (allocation-range trees).
[[nodiscard]] int mas_empty_area(maple_state *mas, u32 min, u32 max, u32 size);
[[nodiscard]] int mas_empty_area_rev(maple_state *mas, u32 min, u32 max, u32 size);
[[nodiscard]] int mtree_alloc_range(maple_tree *mt, u32 *start, void *entry, u32 size, u32 min, u32 max,
				    gfp_t gfp);
[[nodiscard]] int mtree_alloc_rrange(maple_tree *mt, u32 *start, void *entry, u32 size, u32 min, u32 max,
				     gfp_t gfp);
[[nodiscard]] int mas_alloc_cyclic(maple_state *mas, u32 *start, void *entry, u32 range_lo, u32 range_hi,
				   u32 *next, gfp_t gfp);
[[nodiscard]] int mtree_alloc_cyclic(maple_tree *mt, u32 *start, void *entry, u32 range_lo, u32 range_hi,
				     u32 *next, gfp_t gfp);

// Destruction and duplication.
void __mt_destroy(maple_tree *mt);
void mtree_destroy(maple_tree *mt);
[[nodiscard]] int __mt_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp);
[[nodiscard]] int mtree_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp);
