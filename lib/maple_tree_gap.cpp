// Maple tree gap tracking: the largest empty range below each child of an allocation-range
// tree, its upkeep after stores, the searches for empty windows, and range allocation.
#include "maple_tree_internal.h"

// Size of an empty range; the whole index space (2^32) cannot occur in a node, an empty tree
// has none, so saturating is only a guard.
static u32 gap_size(u32 lo, u32 hi)
{
	u32 n = hi - lo;
	return n == MAPLE_MAX ? MAPLE_MAX : n + 1;
}

u32 ma_leaf_max_gap(maple_node *node, u32 min, u32 max)
{
	mkind kind = mkind::range_leaf;
	u32 *pivots = ma_pivots(node, kind);
	void **slots = ma_slots(node, kind);
	unsigned end = ma_data_end(node, kind, max);
	u32 best = 0;
	for (unsigned i = 0; i <= end; i++) {
		if (slots[i])
			continue;
		u32 lo = i ? pivots[i - 1] + 1 : min;
		u32 hi = i < end ? pivots[i] : max;
		u32 g = gap_size(lo, hi);
		if (g > best)
			best = g;
	}
	return best;
}

u32 ma_node_max_gap(maple_node *node, mkind kind, u32 min, u32 max)
{
	if (ma_is_leaf(kind))
		return ma_leaf_max_gap(node, min, max);
	BUG_ON(kind != mkind::gap_inner);
	return ma_gaps(node)[ma_meta_gap(node)];
}

// Index of the largest gap among slots 0..end, the highest on ties.
static u8 ma_find_meta_gap(maple_node *node, unsigned end)
{
	u32 *gaps = ma_gaps(node);
	unsigned best = 0;
	for (unsigned i = 1; i <= end; i++)
		if (gaps[i] >= gaps[best])
			best = i;
	return best;
}

// Records g as the largest gap of `node` in its parent and carries the change up while the
// parents' own largest gaps change.
void ma_update_gap_from(maple_tree *mt, maple_node *node, u32 g)
{
	while (!ma_is_root(node)) {
		maple_node *p = ma_parent(node);
		unsigned s = ma_parent_slot(node);
		BUG_ON(!(node->words[0] & 2) || !mt_is_alloc(mt));
		u32 *gaps = ma_gaps(p);
		if (gaps[s] == g)
			return;
		u32 old = gaps[ma_meta_gap(p)];
		WRITE_ONCE(gaps[s], g);
		u8 mg = ma_find_meta_gap(p, ma_meta_end(p));
		((u8 *)p)[253] = mg;
		g = gaps[mg];
		if (g == old)
			return;
		node = p;
	}
}

void mas_update_gaps(maple_state *mas)
{
	maple_node *node = mte_to_node(mas->node);
	if (!mt_is_alloc(mas->tree) || ma_is_root(node))
		return;
	ma_update_gap_from(mas->tree, node, ma_node_max_gap(node, mte_kind(mas->node), mas->min, mas->max));
}

static int empty_area_args(u32 min, u32 max, u32 size)
{
	if (max < min || size == 0 || max - min < size - 1)
		return -EINVAL;
	return 0;
}

// Moves the state to the slot after (`rev`: before) its node in the parent, climbing while a
// parent has no such slot. False past the root.
static bool mas_skip_node(maple_state *mas, bool rev)
{
	for (;;) {
		// Writers hold the lock, so no node on the way can be dead.
		if (ma_is_root(mte_to_node(mas->node)) || !mas_ascend(mas))
			return false;
		u8 end = ma_data_end(mte_to_node(mas->node), mte_kind(mas->node), mas->max);
		if (rev ? mas->offset > 0 : mas->offset < end) {
			mas->offset += rev ? -1 : 1;
			mas->end = end;
			return true;
		}
	}
}

// Slot of the state's node that holds `index`.
static u8 mas_slot_of(const maple_state *mas, u32 index)
{
	maple_node *node = mte_to_node(mas->node);
	mkind kind = mte_kind(mas->node);
	u32 *pivots = ma_pivots(node, kind);
	u8 end = ma_data_end(node, kind, mas->max);
	u8 off = 0;
	while (off < end && pivots[off] < index)
		off++;
	return off;
}

// Searches for an empty window of `size` indices in [min, max] from the state's node and
// offset: the lowest one ahead of the position, or with `rev` the highest one behind it.
// Children whose recorded largest gap is too small are passed over; an exhausted node sends
// the search to the neighbouring slot of its parent.
static int mas_gap_search(maple_state *mas, u32 min, u32 max, u32 size, bool rev)
{
	int step = rev ? -1 : 1;
	for (;;) {
		maple_node *node = mte_to_node(mas->node);
		mkind kind = mte_kind(mas->node);
		u32 *pivots = ma_pivots(node, kind);
		void **slots = ma_slots(node, kind);
		int end = ma_data_end(node, kind, mas->max);
		bool leaf = ma_is_leaf(kind);
		bool entered = false;
		for (int i = mas->offset; i >= 0 && i <= end; i += step) {
			u32 lo = i ? pivots[i - 1] + 1 : mas->min;
			u32 hi = i < end ? pivots[i] : mas->max;
			if (rev ? hi < min : lo > max)
				return -EBUSY;
			if (rev ? lo > max : hi < min)
				continue;
			u32 a = lo > min ? lo : min;
			u32 b = hi < max ? hi : max;
			bool room = b - a >= size - 1;
			if (room && leaf && !slots[i]) {
				if (rev) {
					mas->last = b;
					mas->index = b - size + 1;
				} else {
					mas->index = a;
					mas->last = a + size - 1;
				}
				mas->offset = i;
				mas->end = end;
				mas->status = state_active;
				return 0;
			}
			if (room && !leaf && (kind != mkind::gap_inner || ma_gaps(node)[i] >= size)) {
				mas->node = (uintptr_t)slots[i];
				mas->min = lo;
				mas->max = hi;
				mas->depth++;
				mas->offset = rev ? mas_slot_of(mas, max) : 0;
				entered = true;
				break;
			}
			// Nothing further along lies inside the window.
			if (rev ? lo <= min : hi >= max)
				return -EBUSY;
		}
		if (!entered && !mas_skip_node(mas, rev))
			return -EBUSY;
	}
}

static int mas_empty_area_common(maple_state *mas, u32 min, u32 max, u32 size, bool rev)
{
	int ret = empty_area_args(min, max, size);
	if (ret)
		return ret;
	if (mas->status == state_error)
		goto busy;
	{
		void *root = READ_ONCE(mas->tree->root);
		if (!root) {
			mas->status = state_none;
			mas->node = 0;
			if (rev) {
				mas->last = max;
				mas->index = max - size + 1;
			} else {
				mas->index = min;
				mas->last = min + size - 1;
			}
			return 0;
		}
		if (!mt_root_is_node(root)) {
			mas->status = state_root;
			mas->node = 0;
			if (min > 0) {
				if (rev) {
					mas->last = max;
					mas->index = max - size + 1;
				} else {
					mas->index = min;
					mas->last = min + size - 1;
				}
				return 0;
			}
			if (max == 0 || max < size)
				goto busy;
			if (rev) {
				mas->last = max;
				mas->index = max - size + 1;
			} else {
				mas->index = 1;
				mas->last = size;
			}
			return 0;
		}
		if (mas->status == state_active && mas->node) {
			// A positioned state continues from where it stands.
			if (mas->offset >= 2)
				mas->offset -= 2;
			else if (!mas_skip_node(mas, rev))
				goto busy;
		} else {
			mas->status = state_start;
			mas->node = 0;
			mas_start(mas);
			mas->offset = rev ? mas_slot_of(mas, max) : 0;
		}
		ret = mas_gap_search(mas, min, max, size, rev);
		if (!ret)
			return 0;
	}
busy:
	mas_set_err(mas, -EBUSY);
	return -EBUSY;
}

int mas_empty_area(maple_state *mas, u32 min, u32 max, u32 size)
{
	return mas_empty_area_common(mas, min, max, size, false);
}

int mas_empty_area_rev(maple_state *mas, u32 min, u32 max, u32 size)
{
	return mas_empty_area_common(mas, min, max, size, true);
}

static bool mt_alloc_entry_bad(const void *entry)
{
	return xa_is_internal(entry) && (uintptr_t)entry < 0x1000;
}

static int mtree_alloc_common(maple_tree *mt, u32 *start, void *entry, u32 size, u32 min, u32 max,
			      gfp_t gfp, bool rev)
{
	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_alloc_entry_bad(entry)))
		return -EINVAL;
	maple_state mas;
	mas_init(&mas, mt, 0, 0);
	int ret;
	u32 found = 0;
	mtree_lock(mt);
	for (;;) {
		mas_reset(&mas);
		ret = mas_empty_area_common(&mas, min, max, size, rev);
		if (ret)
			break;
		found = mas.index;
		mas.status = state_start;
		mas.node = 0;
		ret = mas_insert_try(&mas, entry);
		if (ret != -ENOMEM || !out_of_memory_retry(&mas, gfp))
			break;
	}
	if (!ret)
		*start = found;
	mas_release_nodes(&mas);
	mtree_unlock(mt);
	return ret;
}

int mtree_alloc_range(maple_tree *mt, u32 *start, void *entry, u32 size, u32 min, u32 max, gfp_t gfp)
{
	return mtree_alloc_common(mt, start, entry, size, min, max, gfp, false);
}

int mtree_alloc_rrange(maple_tree *mt, u32 *start, void *entry, u32 size, u32 min, u32 max, gfp_t gfp)
{
	return mtree_alloc_common(mt, start, entry, size, min, max, gfp, true);
}

int mas_alloc_cyclic(maple_state *mas, u32 *start, void *entry, u32 range_lo, u32 range_hi, u32 *next,
		     gfp_t gfp)
{
	maple_tree *mt = mas->tree;
	int ret;
	for (;;) {
		int result = 0;
		u32 from = *next > range_lo ? *next : range_lo;
		mas_reset(mas);
		ret = from <= range_hi ? mas_empty_area(mas, from, range_hi, 1) : -EBUSY;
		if (ret && *next > range_lo) {
			mas_reset(mas);
			ret = mas_empty_area(mas, range_lo, range_hi, 1);
			result = 1;
		}
		if (ret)
			break;
		u32 found = mas->index;
		mas->status = state_start;
		mas->node = 0;
		ret = mas_insert_try(mas, entry);
		if (ret == -ENOMEM && out_of_memory_retry(mas, gfp))
			continue;
		if (ret)
			break;
		if ((mt->flags & MAPLE_ALLOC_WRAPPED) && result == 0) {
			mt->flags &= ~MAPLE_ALLOC_WRAPPED;
			result = 1;
		}
		mas->index = mas->last = found;
		*start = found;
		*next = found + 1;
		if (found == MAPLE_MAX)
			mt->flags |= MAPLE_ALLOC_WRAPPED;
		ret = result;
		break;
	}
	mas_release_nodes(mas);
	return ret;
}

int mtree_alloc_cyclic(maple_tree *mt, u32 *start, void *entry, u32 range_lo, u32 range_hi, u32 *next,
		       gfp_t gfp)
{
	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_alloc_entry_bad(entry)))
		return -EINVAL;
	maple_state mas;
	mas_init(&mas, mt, 0, 0);
	mtree_lock(mt);
	int ret = mas_alloc_cyclic(&mas, start, entry, range_lo, range_hi, next, gfp);
	mtree_unlock(mt);
	return ret;
}
