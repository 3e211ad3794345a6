// Maple tree read side: the descent from the root, the lock-free lookups and the state-based
// iterators with their preparation rules.
#include "maple_tree_internal.h"
#include "maple_tree_trace.h"
#include <zantor/rcupdate.h>

// Positions the state at the root word. Returns the direct entry when it covers `index`.
void *mas_start(maple_state *mas)
{
	for (;;) {
		mas->min = 0;
		mas->max = MAPLE_MAX;
		mas->depth = 0;
		void *root = READ_ONCE(mas->tree->root);
		if (!root) {
			mas->node = 0;
			mas->status = state_none;
			mas->offset = 63;
			return nullptr;
		}
		if (mt_root_is_node(root)) {
			mas->status = state_active;
			mas->offset = 0;
			mas->node = mt_root_ref(root);
			if (ma_dead_node(mte_to_node(mas->node)))
				continue;
			return nullptr;
		}
		mas->node = 0;
		mas->status = state_root;
		mas->offset = 63;
		return mas->index == 0 ? root : nullptr;
	}
}

// Descends from the active node to the leaf covering `index`; restarts from the root whenever a
// node on the way turns out dead. Leaves the state active at the slot of `index`.
void *mas_descend_walk(maple_state *mas)
{
	for (;;) {
		uintptr_t ref = mas->node;
		maple_node *node = mte_to_node(ref);
		mkind kind = mte_kind(ref);
		u32 *pivots = ma_pivots(node, kind);
		void **slots = ma_slots(node, kind);
		u32 min = mas->min, max = mas->max;
		u8 end = ma_data_end(node, kind, max);
		unsigned off = 0;
		while (off < end && READ_ONCE(pivots[off]) < mas->index)
			off++;
		u32 smin = off ? READ_ONCE(pivots[off - 1]) + 1 : min;
		u32 smax = off < end ? READ_ONCE(pivots[off]) : ma_slot_max(pivots, off, kind, max);
		void *entry = READ_ONCE(slots[off]);
		if (unlikely(ma_dead_node(node))) {
			mas->status = state_start;
			mas->node = 0;
			mas_start(mas);
			if (mas->status != state_active)
				return nullptr;
			continue;
		}
		if (!ma_is_leaf(kind)) {
			mas->node = (uintptr_t)entry;
			mas->min = smin;
			mas->max = smax;
			mas->depth++;
			mas->offset = 0;
			continue;
		}
		mas->end = end;
		mas->offset = off;
		mas->index = smin;
		mas->last = smax;
		return entry;
	}
}

// Walks to `index` from wherever the state stands: active states descend from their node when
// it still covers the index, everything else starts at the root.
void *mas_state_walk(maple_state *mas)
{
	if (mas->status == state_active && mas->node &&
	    (mas->index < mas->min || mas->index > mas->max))
		mas->status = state_start;
	if (mas->status != state_active) {
		mas->status = state_start;
		void *entry = mas_start(mas);
		if (mas->status != state_active)
			return entry;
	}
	return mas_descend_walk(mas);
}

void *mas_walk(maple_state *mas)
{
	if (mas->status != state_active && mas->status != state_start)
		mas->status = state_start;
	void *entry = mas_state_walk(mas);
	if (mas->status == state_none) {
		mas->index = 0;
		mas->last = MAPLE_MAX;
		return nullptr;
	}
	if (mas->status == state_root) {
		if (mas->index == 0) {
			mas->last = 0;
			return entry;
		}
		mas->index = 1;
		mas->last = MAPLE_MAX;
		mas->status = state_none;
		return nullptr;
	}
	return entry;
}

void *mtree_load(maple_tree *mt, u32 index)
{
	void *entry;
	if (unlikely(READ_ONCE(maple_trace_read_enabled))) {
		maple_state mas;
		mas_init(&mas, mt, index, index);
		trace_ma_read("mtree_load", &mas);
	}
	rcu_read_lock();
retry:
	{
		void *root = READ_ONCE(mt->root);
		if (!mt_root_is_node(root)) {
			entry = index == 0 ? root : nullptr;
			goto out;
		}
		uintptr_t ref = mt_root_ref(root);
		for (;;) {
			maple_node *node = mte_to_node(ref);
			mkind kind = mte_kind(ref);
			u32 *pivots = ma_pivots(node, kind);
			unsigned n = kind_pivots[kidx(kind)], off = 0;
			while (off < n && READ_ONCE(pivots[off]) < index)
				off++;
			entry = READ_ONCE(ma_slots(node, kind)[off]);
			if (unlikely(ma_dead_node(node)))
				goto retry;
			if (ma_is_leaf(kind))
				break;
			ref = (uintptr_t)entry;
		}
	}
out:
	rcu_read_unlock();
	if (xa_is_zero(entry))
		entry = nullptr;
	return entry;
}

// The leaf position the state stood at became stale: find `index`..`last` of the saved range
// again from the root.
static void *mas_rewalk(maple_state *mas, u32 index)
{
	mas->index = mas->last = index;
	mas->status = state_start;
	mas->node = 0;
	return mas_state_walk(mas);
}

// Moves the state from its node to the node's parent, with `offset` = the node's slot there and
// the parent's bounds rebuilt from the levels above. At the root only `offset` changes (to 0).
// False when a node on the way is dead: the caller restarts from the root.
bool mas_ascend(maple_state *mas)
{
	maple_node *node = mte_to_node(mas->node);
	uintptr_t word = READ_ONCE(node->words[0]);
	if (word & 1) {
		mas->offset = 0;
		return true;
	}
	if (word == (uintptr_t)node)
		return false;
	mkind pk = mt_inner_kind(mas->tree);
	maple_node *parent = (maple_node *)(word & ~(uintptr_t)0xff);
	unsigned slot = ma_parent_slot(node);
	bool have_min = slot == 0, have_max = mas->max == MAPLE_MAX;
	u32 min = have_min ? mas->min : 0, max = MAPLE_MAX;
	// A child's bounds are its parent's pivots around the child's slot, or the parent's own
	// bounds at either end: climb until both are known.
	for (maple_node *x = parent; !(have_min && have_max);) {
		uintptr_t xw = READ_ONCE(x->words[0]);
		if (xw & 1)
			break;
		if (xw == (uintptr_t)x)
			return false;
		maple_node *a = (maple_node *)(xw & ~(uintptr_t)0xff);
		unsigned s = ma_parent_slot(x);
		u32 *pivots = ma_pivots(a, pk);
		if (!have_min && s > 0) {
			min = READ_ONCE(pivots[s - 1]) + 1;
			have_min = true;
		}
		if (!have_max && s < kind_pivots[kidx(pk)]) {
			max = READ_ONCE(pivots[s]);
			have_max = true;
		}
		if (ma_dead_node(a))
			return false;
		x = a;
	}
	if (ma_dead_node(node) || ma_dead_node(parent))
		return false;
	mas->node = mt_mk_node(parent, pk);
	mas->offset = slot;
	mas->min = min;
	mas->max = max;
	if (mas->depth)
		mas->depth--;
	return true;
}

// From the edge slot of a leaf to the neighbouring leaf in `dir` (+1 forward, -1 backward):
// up until an ancestor has a slot beyond the one leading here, then down along the near edge of
// each level, ending at slot 0 (forward) or the last slot (backward) with that slot's range.
// False when the walk met a dead node or found no neighbour: the caller walks from the root.
static bool mas_leaf_neighbour(maple_state *mas, int dir, void **entry)
{
	for (;;) {
		if (ma_is_root(mte_to_node(mas->node)) || !mas_ascend(mas))
			return false;
		mas->end = ma_data_end(mte_to_node(mas->node), mte_kind(mas->node), mas->max);
		if (dir > 0 ? mas->offset < mas->end : mas->offset > 0)
			break;
	}
	mas->offset += dir;
	for (;;) {
		maple_node *node = mte_to_node(mas->node);
		mkind kind = mte_kind(mas->node);
		u32 *pivots = ma_pivots(node, kind);
		unsigned off = mas->offset;
		u32 lo = off ? READ_ONCE(pivots[off - 1]) + 1 : mas->min;
		u32 hi = off < mas->end ? READ_ONCE(pivots[off]) : mas->max;
		void *word = READ_ONCE(ma_slots(node, kind)[off]);
		if (unlikely(ma_dead_node(node)))
			return false;
		if (ma_is_leaf(kind)) {
			mas->index = lo;
			mas->last = hi;
			*entry = word;
			return true;
		}
		mas->node = (uintptr_t)word;
		mas->min = lo;
		mas->max = hi;
		mas->depth++;
		mas->end = ma_data_end(mte_to_node(mas->node), mte_kind(mas->node), hi);
		mas->offset = dir > 0 ? 0 : mas->end;
	}
}

// Steps to the neighbouring range in `dir` (+1 forward up to `limit`, -1 backward down to it),
// skipping empty ranges unless `empty`.
static void *mas_step(maple_state *mas, u32 limit, bool empty, int dir)
{
	for (;;) {
		if (dir > 0 ? mas->last >= limit : mas->index <= limit) {
			mas->status = dir > 0 ? state_overflow : state_underflow;
			return nullptr;
		}
		if (mas->status != state_active)
			return nullptr;
		void *entry;
		if (dir > 0 ? mas->offset < mas->end : mas->offset > 0) {
			maple_node *node = mte_to_node(mas->node);
			mkind kind = mte_kind(mas->node);
			u32 *pivots = ma_pivots(node, kind);
			u32 saved = dir > 0 ? mas->last : mas->index;
			unsigned off = mas->offset + dir;
			u32 lo = off ? READ_ONCE(pivots[off - 1]) + 1 : mas->min;
			u32 hi = off < mas->end ? READ_ONCE(pivots[off]) : mas->max;
			entry = READ_ONCE(ma_slots(node, kind)[off]);
			if (unlikely(ma_dead_node(node))) {
				mas_rewalk(mas, saved);
				continue;
			}
			mas->offset = off;
			mas->index = lo;
			mas->last = hi;
		} else {
			// The leaf is exhausted; its bound lies inside the limit, so a neighbour exists.
			u32 target = dir > 0 ? mas->max + 1 : mas->min - 1;
			if (!mas_leaf_neighbour(mas, dir, &entry)) {
				entry = mas_rewalk(mas, target);
				if (mas->status != state_active)
					return nullptr;
			}
		}
		if (entry || empty)
			return entry;
	}
}

static void *mas_next_slot(maple_state *mas, u32 max, bool empty) { return mas_step(mas, max, empty, 1); }
static void *mas_prev_slot(maple_state *mas, u32 min, bool empty) { return mas_step(mas, min, empty, -1); }

static bool mas_position_kept(const maple_state *mas)
{
	return mas->node && !xa_is_err((void *)mas->node) && mas->index >= mas->min && mas->index <= mas->max;
}

// After a walk: the forward step from the root or none states.
static void *mas_next_after_walk(maple_state *mas, u32 max, bool empty)
{
	if (mas->status == state_root) {
		mas->index = 1;
		mas->last = MAPLE_MAX;
		mas->status = state_none;
		return nullptr;
	}
	if (mas->status != state_active)
		return nullptr;
	return mas_next_slot(mas, max, empty);
}

static void *mas_next_common(maple_state *mas, u32 max, bool empty)
{
	if (mas->last >= max) {
		mas->status = state_overflow;
		return nullptr;
	}
	switch (mas->status) {
	case state_active:
		return mas_next_slot(mas, max, empty);
	case state_start:
		mas_state_walk(mas);
		return mas_next_after_walk(mas, max, empty);
	case state_none: {
		bool at_zero = mas->index == 0;
		mas->status = state_start;
		mas_state_walk(mas);
		if (mas->status == state_root && at_zero) {
			mas->last = 0;
			return nullptr;
		}
		return mas_next_after_walk(mas, max, empty);
	}
	case state_paused:
		mas->status = state_start;
		mas_state_walk(mas);
		return mas_next_after_walk(mas, max, empty);
	case state_root:
		mas->index = 1;
		mas->last = MAPLE_MAX;
		mas->status = state_none;
		return nullptr;
	case state_overflow:
		mas->status = mas_position_kept(mas) ? state_active : state_start;
		mas_state_walk(mas);
		return mas_next_after_walk(mas, max, empty);
	case state_underflow: {
		mas->status = mas_position_kept(mas) ? state_active : state_start;
		void *entry = mas_state_walk(mas);
		if (entry && mas->status == state_active)
			return entry;
		return mas_next_after_walk(mas, max, empty);
	}
	default:
		return nullptr;
	}
}

void *mas_next(maple_state *mas, u32 max) { return mas_next_common(mas, max, false); }
void *mas_next_range(maple_state *mas, u32 max) { return mas_next_common(mas, max, true); }

// After a walk: the backward step from the root or none states.
static void *mas_prev_after_walk(maple_state *mas, u32 min, bool empty, u32 from)
{
	if (mas->status == state_root) {
		if (from == 0) {
			mas->status = state_none;
			return nullptr;
		}
		mas->index = mas->last = 0;
		return READ_ONCE(mas->tree->root);
	}
	if (mas->status == state_none) {
		if (from == 0)
			return nullptr;
		void *root = READ_ONCE(mas->tree->root);
		if (root && !mt_root_is_node(root)) {
			mas->index = mas->last = 0;
			mas->status = state_root;
			return root;
		}
		return nullptr;
	}
	return mas_prev_slot(mas, min, empty);
}

static void *mas_prev_common(maple_state *mas, u32 min, bool empty)
{
	if (mas->index <= min) {
		mas->status = state_underflow;
		return nullptr;
	}
	u32 from = mas->index;
	switch (mas->status) {
	case state_active:
		return mas_prev_slot(mas, min, empty);
	case state_start:
		mas_state_walk(mas);
		return mas_prev_after_walk(mas, min, empty, from);
	case state_none:
	case state_paused:
		mas->status = state_start;
		mas_state_walk(mas);
		return mas_prev_after_walk(mas, min, empty, from);
	case state_root:
		mas->index = mas->last = 0;
		return READ_ONCE(mas->tree->root);
	case state_overflow: {
		mas->status = mas_position_kept(mas) ? state_active : state_start;
		void *entry = mas_state_walk(mas);
		if (entry && mas->status == state_active)
			return entry;
		return mas_prev_after_walk(mas, min, empty, from);
	}
	case state_underflow:
		mas->status = mas_position_kept(mas) ? state_active : state_start;
		mas_state_walk(mas);
		return mas_prev_after_walk(mas, min, empty, from);
	default:
		return nullptr;
	}
}

void *mas_prev(maple_state *mas, u32 min) { return mas_prev_common(mas, min, false); }
void *mas_prev_range(maple_state *mas, u32 min) { return mas_prev_common(mas, min, true); }

// The "as start" tail of the finds: walk, return a non-empty entry at once, else step in `dir`
// towards `limit`. Of a direct entry, only a backward find from above index 0 takes it.
static void *mas_find_walk(maple_state *mas, u32 limit, bool empty, int dir)
{
	void *entry = mas_state_walk(mas);
	if (mas->status == state_root) {
		if (mas->index == 0) {
			mas->last = 0;
			return entry;
		}
		if (dir < 0) {
			mas->index = mas->last = 0;
			return READ_ONCE(mas->tree->root);
		}
		mas->index = 1;
		mas->last = MAPLE_MAX;
		mas->status = state_none;
		return nullptr;
	}
	if (mas->status != state_active)
		return nullptr;
	if (entry || empty)
		return entry;
	if (dir > 0 && mas->index >= limit)
		return nullptr;
	return mas_step(mas, limit, empty, dir);
}

static void *mas_find_common(maple_state *mas, u32 max, bool empty)
{
	switch (mas->status) {
	case state_active:
		if (mas->last >= max)
			return nullptr;
		return mas_next_slot(mas, max, empty);
	case state_start:
		if (mas->index > max)
			return nullptr;
		return mas_find_walk(mas, max, empty, 1);
	case state_none:
		if (mas->last >= max)
			return nullptr;
		mas->index = mas->last;
		mas->status = state_start;
		return mas_find_walk(mas, max, empty, 1);
	case state_paused:
		if (mas->last >= max)
			return nullptr;
		mas->index = mas->last = mas->last + 1;
		mas->status = state_start;
		return mas_find_walk(mas, max, empty, 1);
	case state_root:
		mas->index = 1;
		mas->last = MAPLE_MAX;
		mas->status = state_none;
		return nullptr;
	case state_underflow:
		if (mas->index >= max) {
			mas->status = state_overflow;
			return nullptr;
		}
		[[fallthrough]];
	case state_overflow:
		if (mas->last >= max)
			return nullptr;
		mas->status = mas_position_kept(mas) ? state_active : state_start;
		return mas_find_walk(mas, max, empty, 1);
	default:
		return nullptr;
	}
}

void *mas_find(maple_state *mas, u32 max) { return mas_find_common(mas, max, false); }
void *mas_find_range(maple_state *mas, u32 max) { return mas_find_common(mas, max, true); }

static void *mas_find_rev_common(maple_state *mas, u32 min, bool empty)
{
	switch (mas->status) {
	case state_active:
		if (mas->index < min)
			return nullptr;
		return mas_prev_slot(mas, min, empty);
	case state_overflow:
	case state_underflow:
		if (mas->index <= min) {
			mas->status = state_underflow;
			return nullptr;
		}
		mas->status = mas_position_kept(mas) ? state_active : state_start;
		return mas_prev_slot(mas, min, empty);
	case state_start:
		if (mas->index < min)
			return nullptr;
		return mas_find_walk(mas, min, empty, -1);
	case state_none:
		if (mas->index <= min)
			return nullptr;
		mas->last = mas->index;
		mas->status = state_start;
		return mas_find_walk(mas, min, empty, -1);
	case state_paused:
		if (mas->index <= min) {
			mas->status = state_underflow;
			return nullptr;
		}
		mas->index = mas->last = mas->index - 1;
		mas->status = state_start;
		return mas_find_walk(mas, min, empty, -1);
	case state_root:
		mas->status = state_none;
		return nullptr;
	default:
		return nullptr;
	}
}

void *mas_find_rev(maple_state *mas, u32 min) { return mas_find_rev_common(mas, min, false); }
void *mas_find_range_rev(maple_state *mas, u32 min) { return mas_find_rev_common(mas, min, true); }

void mas_pause(maple_state *mas)
{
	mas->status = state_paused;
	mas->node = 0;
}

void *mt_find(maple_tree *mt, u32 *index, u32 max)
{
	if (*index > max)
		return nullptr;
	maple_state mas;
	mas_init(&mas, mt, *index, *index);
	trace_ma_read("mt_find", &mas);
	rcu_read_lock();
	void *entry = mas_state_walk(&mas);
	if (mas.status == state_root) {
		if (*index != 0)
			entry = nullptr;
		mas.last = 0;
	} else if (mas.status == state_active) {
		while (!entry || xa_is_zero(entry)) {
			entry = mas_next_slot(&mas, max, false);
			if (mas.status != state_active) {
				entry = nullptr;
				break;
			}
		}
	}
	rcu_read_unlock();
	if (entry)
		*index = mas.last + 1;
	return entry;
}

void *mt_find_after(maple_tree *mt, u32 *index, u32 max)
{
	if (*index == 0)
		return nullptr;
	return mt_find(mt, index, max);
}

void *mt_next(maple_tree *mt, u32 index, u32 max)
{
	if (index >= max)
		return nullptr;
	maple_state mas;
	mas_init(&mas, mt, index, index);
	rcu_read_lock();
	void *entry = mas_next(&mas, max);
	rcu_read_unlock();
	return entry;
}

void *mt_prev(maple_tree *mt, u32 index, u32 min)
{
	if (index <= min)
		return nullptr;
	maple_state mas;
	mas_init(&mas, mt, index, index);
	rcu_read_lock();
	void *entry = mas_prev(&mas, min);
	rcu_read_unlock();
	return entry;
}
