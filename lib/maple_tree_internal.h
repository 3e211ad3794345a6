// Maple tree internals shared by the walk, store, rebuild, gap and destroy files: node
// references, parent words, node geometry and the write state.
#pragma once

#include <zantor/maple_tree.h>
#include <zantor/xarray.h>
#include <zantor/bug.h>
#include <zantor/errno.h>

struct kmem_cache;
extern kmem_cache *maple_node_cache;

using mkind = maple_node_kind;

inline unsigned kidx(mkind k) { return (unsigned)k; }

// Node reference: address | kind << 3 | 4.
inline uintptr_t mt_mk_node(const maple_node *node, mkind kind)
{
	return (uintptr_t)node | ((uintptr_t)kind << 3) | 4;
}
inline maple_node *mte_to_node(uintptr_t ref) { return (maple_node *)(ref & ~(uintptr_t)0xff); }
inline mkind mte_kind(uintptr_t ref) { return (mkind)((ref >> 3) & 0xf); }
inline bool ma_is_leaf(mkind kind) { return kind < mkind::range_inner; }
inline bool mte_is_leaf(uintptr_t ref) { return ma_is_leaf(mte_kind(ref)); }
inline bool mte_is_node_ref(const void *w) { return ((uintptr_t)w & 0x7) == 4 && (uintptr_t)w > 255; }

// Root word of a tree that has a root node.
inline bool mt_root_is_node(const void *root) { return xa_is_internal(root) && (uintptr_t)root > 4096; }
inline uintptr_t mt_root_ref(const void *root) { return (uintptr_t)root & ~(uintptr_t)2; }

inline mkind mt_inner_kind(const maple_tree *mt)
{
	return (mt->flags & MAPLE_ALLOC_RANGE) ? mkind::gap_inner : mkind::range_inner;
}
inline bool mt_is_alloc(const maple_tree *mt) { return mt->flags & MAPLE_ALLOC_RANGE; }

inline u32 *ma_pivots(maple_node *node, mkind) { return (u32 *)&node->words[1]; }
inline void **ma_slots(maple_node *node, mkind kind)
{
	switch (kind) {
	case mkind::gap_inner:
		return node->ma.slot;
	case mkind::dense:
		return node->dense.slot;
	default:
		return node->mr.slot;
	}
}
inline u32 *ma_gaps(maple_node *node) { return node->ma.gaps; }
inline u8 ma_meta_end(const maple_node *node) { return ((const u8 *)node)[252]; }
inline u8 ma_meta_gap(const maple_node *node) { return ((const u8 *)node)[253]; }
inline void ma_set_meta(maple_node *node, u8 end, u8 gap)
{
	((u8 *)node)[252] = end;
	((u8 *)node)[253] = gap;
}

// Parent words.
inline bool ma_is_root(const maple_node *node) { return READ_ONCE(node->words[0]) & 1; }
inline bool ma_dead_node(const maple_node *node) { return READ_ONCE(node->words[0]) == (uintptr_t)node; }
inline maple_node *ma_parent(const maple_node *node) { return (maple_node *)(node->words[0] & ~(uintptr_t)0xff); }
inline unsigned ma_parent_slot(const maple_node *node)
{
	uintptr_t p = node->words[0];
	return (p & 2) ? (p >> 3) & 0x1f : (p >> 2) & 0x3f;
}
inline void ma_set_parent(maple_node *child, const maple_node *parent, unsigned slot)
{
	WRITE_ONCE(child->words[0], (uintptr_t)parent | (slot << 3) | 6);
}
inline void ma_set_root_parent(maple_node *node, const maple_tree *mt)
{
	WRITE_ONCE(node->words[0], (uintptr_t)mt | 1);
}
// Readers check the parent word after reading a slot: the death mark must reach memory before
// anything of the node is reused.
inline void ma_set_dead(maple_node *node)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(node->words[0], (uintptr_t)node);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// End (last used slot) of a node covering [.., max].
inline u8 ma_data_end(maple_node *node, mkind kind, u32 max)
{
	if (kind == mkind::gap_inner)
		return ma_meta_end(node);
	if (kind == mkind::dense)
		return 62;
	u32 piv = READ_ONCE(node->mr.pivot[30]);
	if (!piv)
		return ma_meta_end(node);
	if (piv == max)
		return 30;
	return 31;
}

// Upper bound of slot `off` of a node whose max is `max`.
inline u32 ma_slot_max(const u32 *pivots, unsigned off, mkind kind, u32 max)
{
	return off < kind_pivots[kidx(kind)] ? READ_ONCE(pivots[off]) : max;
}

// Writes the end metadata a node of this kind carries when `end` leaves room for it.
inline void ma_set_end_meta(maple_node *node, mkind kind, u8 end)
{
	if (kind == mkind::gap_inner)
		((u8 *)node)[252] = end;
	else if (end < kind_slots[kidx(kind)] - 1)
		ma_set_meta(node, end, 0);
}

inline void mt_set_height(maple_tree *mt, unsigned height)
{
	BUG_ON(height > MAPLE_HEIGHT_MAX);
	mt->flags = (mt->flags & ~MAPLE_HEIGHT_MASK) | (height << MAPLE_HEIGHT_OFFSET);
}

inline void mas_set_err(maple_state *mas, int err)
{
	mas->node = (uintptr_t)xa_mk_internal(err);
	mas->status = state_error;
}

// Write state of one store.
struct write_state {
	maple_state *state;
	maple_node *wnode;
	u32 r_min;
	u32 r_max;
	mkind kind;
	u8 offset_end;
	u32 *wpivots;
	u32 end_piv;
	void **wslots;
	void *entry;
	void *content;
	u8 vacant_height;
	u8 sufficient_height;
};

// Walk helpers (maple_tree_walk.cpp).
void *mas_start(maple_state *mas);
void *mas_descend_walk(maple_state *mas);
bool mas_ascend(maple_state *mas);
void *mas_state_walk(maple_state *mas);

// Node supply (maple_tree_alloc.cpp).
maple_node *mas_take_node(maple_state *mas);
void mas_alloc_nodes(maple_state *mas, gfp_t gfp);
void mas_release_nodes(maple_state *mas);
bool out_of_memory_retry(maple_state *mas, gfp_t gfp);
void ma_free_node(maple_node *node);
void ma_free_node_rcu(maple_node *node);

// Stores (maple_tree_store.cpp).
void mas_wr_setup(write_state *wr);
u32 mas_classify_store(write_state *wr);
u32 mas_count_nodes(write_state *wr);
void mas_store_entry(write_state *wr);
[[nodiscard]] int mas_insert_gfp(maple_state *mas, void *entry, gfp_t gfp);
[[nodiscard]] int mas_insert_try(maple_state *mas, void *entry);

// Structural writes (maple_tree_rebuild.cpp).
void mas_wr_rebuild(write_state *wr);

// Gaps (maple_tree_gap.cpp).
u32 ma_leaf_max_gap(maple_node *node, u32 min, u32 max);
u32 ma_node_max_gap(maple_node *node, mkind kind, u32 min, u32 max);
void mas_update_gaps(maple_state *mas);
void ma_update_gap_from(maple_tree *mt, maple_node *node, u32 g);

// Destruction (maple_tree_destroy.cpp).
void mt_destroy_subtree(maple_tree *mt, uintptr_t ref, bool rcu);

// Reserved entries the mtree_ interfaces refuse.
inline bool mt_entry_reserved(const void *entry)
{
	return xa_is_internal(entry) && (uintptr_t)entry <= 0x402;
}
