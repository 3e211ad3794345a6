// Maple tree structural writes: split, rebalance and spanning stores. The data of one level is
// gathered in a big node on the stack, cut into one to three new nodes, and the change climbs
// level by level until it fits; the new subtree is then published with one pointer store and
// the replaced nodes are retired.
#include "maple_tree_internal.h"
#include "maple_tree_trace.h"

namespace {

// Largest level of data: two edge nodes' worth plus the entry, or a small level plus a pulled
// neighbour.
constexpr unsigned BN_MAX = 68;
// Deepest possible tree: non-root leaves hold at least 15 ranges and non-root inner nodes at
// least 10 children, so 2^32 indices never need more than 10 levels.
constexpr unsigned PATH_MAX = 16;

struct big_node {
	u32 bpivots[BN_MAX];
	void *bslots[BN_MAX];
	// Own storage rather than a share of bslots: an inner level of an allocation-range tree
	// can carry 43 children, all with gaps.
	u32 bgaps[BN_MAX];
	unsigned count;
	mkind btype;
};

struct level {
	maple_node *node;
	mkind kind;
	u32 min;
	u32 max;
	u8 off;
	u8 end;
};

struct rebuild {
	maple_state *mas;
	maple_tree *mt;
	unsigned height;
	level lpath[PATH_MAX];
	level rpath[PATH_MAX];
	big_node bn;
	maple_node *made[3];
	u32 made_max[3];
	unsigned nmade;
};

void bn_push(big_node *bn, void *slot, u32 pivot, u32 gap)
{
	BUG_ON(bn->count >= BN_MAX);
	bn->bslots[bn->count] = slot;
	bn->bpivots[bn->count] = pivot;
	bn->bgaps[bn->count] = gap;
	bn->count++;
}

u32 level_slot_max(const level *lv, unsigned i)
{
	return i < lv->end ? ma_pivots(lv->node, lv->kind)[i] : lv->max;
}

u32 level_slot_min(const level *lv, unsigned i)
{
	return i ? ma_pivots(lv->node, lv->kind)[i - 1] + 1 : lv->min;
}

// Appends slots [from, to] of a level's node.
void bn_copy(big_node *bn, const level *lv, unsigned from, int to)
{
	void **slots = ma_slots(lv->node, lv->kind);
	bool gaps = lv->kind == mkind::gap_inner;
	for (int i = from; i <= to; i++)
		bn_push(bn, slots[i], level_slot_max(lv, i), gaps ? ma_gaps(lv->node)[i] : 0);
}

// Puts a whole node's data in front of the big node.
void bn_prepend(big_node *bn, const level *lv)
{
	unsigned n = lv->end + 1;
	BUG_ON(bn->count + n > BN_MAX);
	for (int i = bn->count - 1; i >= 0; i--) {
		bn->bslots[i + n] = bn->bslots[i];
		bn->bpivots[i + n] = bn->bpivots[i];
		bn->bgaps[i + n] = bn->bgaps[i];
	}
	unsigned count = bn->count;
	bn->count = 0;
	bn_copy(bn, lv, 0, lv->end);
	bn->count = count + n;
}

// Leaf data never keeps two empty ranges side by side.
void bn_merge_empty(big_node *bn)
{
	unsigned j = 0;
	for (unsigned i = 0; i < bn->count; i++) {
		if (j && !bn->bslots[i] && !bn->bslots[j - 1]) {
			bn->bpivots[j - 1] = bn->bpivots[i];
			continue;
		}
		bn->bslots[j] = bn->bslots[i];
		bn->bpivots[j] = bn->bpivots[i];
		bn->bgaps[j] = bn->bgaps[i];
		j++;
	}
	bn->count = j;
}

void level_fill(level *lv, maple_node *node, mkind kind, u32 min, u32 max, u32 index)
{
	lv->node = node;
	lv->kind = kind;
	lv->min = min;
	lv->max = max;
	lv->end = ma_data_end(node, kind, max);
	u32 *pivots = ma_pivots(node, kind);
	unsigned off = 0;
	while (off < lv->end && pivots[off] < index)
		off++;
	lv->off = off;
}

// Records the path from the root to `index` down to depth `depth`.
void walk_path(maple_tree *mt, u32 index, level *path, unsigned depth)
{
	uintptr_t ref = mt_root_ref(mt->root);
	u32 min = 0, max = MAPLE_MAX;
	for (unsigned d = 0;; d++) {
		level *lv = &path[d];
		level_fill(lv, mte_to_node(ref), mte_kind(ref), min, max, index);
		if (d == depth)
			return;
		BUG_ON(ma_is_leaf(lv->kind));
		min = level_slot_min(lv, lv->off);
		max = level_slot_max(lv, lv->off);
		ref = (uintptr_t)ma_slots(lv->node, lv->kind)[lv->off];
	}
}

level child_level(const level *parent, unsigned slot)
{
	level lv;
	uintptr_t ref = (uintptr_t)ma_slots(parent->node, parent->kind)[slot];
	u32 min = level_slot_min(parent, slot);
	u32 max = level_slot_max(parent, slot);
	level_fill(&lv, mte_to_node(ref), mte_kind(ref), min, max, min);
	return lv;
}

// Brings a neighbour of the level at depth d into the big node: the next node to the right,
// under this parent or another, and only when the right edge is the tree's last node the
// previous one to the left. With `sibling`, a sibling under the same parent (the right one
// when there is one) is taken first.
void pull_neighbour(rebuild *rb, unsigned d, bool sibling)
{
	level *P = &rb->lpath[d - 1], *Q = &rb->rpath[d - 1];
	big_node *bn = &rb->bn;
	if (Q->off < Q->end) {
		Q->off++;
		rb->rpath[d] = child_level(Q, Q->off);
		bn_copy(bn, &rb->rpath[d], 0, rb->rpath[d].end);
	} else if (!(sibling && P->off > 0) && rb->rpath[d].max != MAPLE_MAX) {
		walk_path(rb->mt, rb->rpath[d].max + 1, rb->rpath, d);
		bn_copy(bn, &rb->rpath[d], 0, rb->rpath[d].end);
	} else if (P->off > 0) {
		P->off--;
		rb->lpath[d] = child_level(P, P->off);
		bn_prepend(bn, &rb->lpath[d]);
	} else {
		walk_path(rb->mt, rb->lpath[d].min - 1, rb->lpath, d);
		bn_prepend(bn, &rb->lpath[d]);
	}
}

// A leaf never ends on an empty entry: a cut at one moves up, or down when the part after it
// would be left too small (or the part before would overflow).
unsigned cut_adjust(const big_node *bn, unsigned c)
{
	if (!ma_is_leaf(bn->btype) || bn->bslots[c])
		return c;
	unsigned b = bn->count - 1;
	unsigned s = kind_slots[kidx(bn->btype)];
	unsigned md = kind_min_data[kidx(bn->btype)];
	return (c >= s - 1 || md >= b - c) ? c - 1 : c + 1;
}

// Cut points: the last big-node index of each new node.
unsigned split_ends(const big_node *bn, unsigned *ends)
{
	unsigned b = bn->count - 1;
	unsigned s = kind_slots[kidx(bn->btype)];
	bool leaf = ma_is_leaf(bn->btype);
	if (b < s) {
		ends[0] = b;
		return 1;
	}
	if (b < 2 * s) {
		unsigned c = b / 2;
		if (!leaf || bn->bslots[c] || b < 2 * s - 1) {
			ends[0] = cut_adjust(bn, c);
			ends[1] = b;
			return 2;
		}
	}
	BUG_ON(b >= 3 * s);
	unsigned c = b / 3;
	ends[0] = cut_adjust(bn, c);
	ends[1] = cut_adjust(bn, 2 * c);
	ends[2] = b;
	return 3;
}

// Copies big-node entries [from, to] into a zeroed node of the big node's kind.
void bn_copy_out(rebuild *rb, maple_node *node, unsigned from, unsigned to)
{
	big_node *bn = &rb->bn;
	mkind kind = bn->btype;
	unsigned kp = kind_pivots[kidx(kind)];
	u32 *pivots = ma_pivots(node, kind);
	void **slots = ma_slots(node, kind);
	unsigned n = to - from + 1;
	BUG_ON(n > kind_slots[kidx(kind)]);
	for (unsigned j = 0; j < n; j++) {
		slots[j] = bn->bslots[from + j];
		if (j < kp)
			pivots[j] = bn->bpivots[from + j];
		if (!ma_is_leaf(kind))
			ma_set_parent(mte_to_node((uintptr_t)slots[j]), node, j);
	}
	if (kind == mkind::gap_inner) {
		u32 *gaps = ma_gaps(node);
		unsigned best = 0;
		for (unsigned j = 0; j < n; j++) {
			gaps[j] = bn->bgaps[from + j];
			if (gaps[j] >= gaps[best])
				best = j;
		}
		ma_set_meta(node, n - 1, best);
	} else {
		ma_set_end_meta(node, kind, n - 1);
	}
}

// Largest gap of a freshly made node covering [min, max].
u32 made_gap(maple_node *node, mkind kind, u32 min, u32 max)
{
	return ma_node_max_gap(node, kind, min, max);
}

// Replaced nodes and the subtrees that fell inside the written range go away; nodes that moved
// under a new parent are kept.
void retire(rebuild *rb, maple_node *old_top, mkind kind)
{
	mt_destroy_subtree(rb->mt, mt_mk_node(old_top, kind), mt_in_rcu(rb->mt));
}

void publish_root(rebuild *rb, maple_node *root, mkind kind, unsigned height)
{
	maple_tree *mt = rb->mt;
	maple_node *old = rb->lpath[0].node;
	mkind old_kind = rb->lpath[0].kind;
	ma_set_root_parent(root, mt);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(mt->root, (void *)(mt_mk_node(root, kind) | 2));
	mt_set_height(mt, height);
	retire(rb, old, old_kind);
}

// Puts the single node that replaces the node at depth d (d > 0) into its parent's slot and
// retires the old node with whatever of its subtree was not moved under new nodes.
void install_node(rebuild *rb, unsigned d, maple_node *node, mkind kind)
{
	maple_tree *mt = rb->mt;
	level *P = &rb->lpath[d - 1];
	level *old = &rb->lpath[d];
	ma_set_parent(node, P->node, P->off);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(ma_slots(P->node, P->kind)[P->off], (void *)mt_mk_node(node, kind));
	retire(rb, old->node, old->kind);
	if (mt_is_alloc(mt))
		ma_update_gap_from(mt, node, made_gap(node, kind, old->min, old->max));
}

// Before a full node at depth d (d > 0) is split, its data and a sibling's are shared between
// two new nodes in place of both when they fit together, so the parent keeps its slot count
// and is rewritten as one new node. The left sibling is tried first. False when neither fits.
bool push_to_sibling(rebuild *rb, unsigned d)
{
	big_node *bn = &rb->bn;
	level *P = &rb->lpath[d - 1];
	level *N = &rb->lpath[d];
	mkind kind = bn->btype;
	unsigned s = kind_slots[kidx(kind)];
	unsigned b_end = bn->count - 1;
	unsigned room = 2 * s - 2 - (ma_is_leaf(kind) ? 1 : 0) - (N->max == MAPLE_MAX ? 1 : 0);
	for (int dir = -1; dir <= 1; dir += 2) {
		if (dir < 0 ? P->off == 0 : P->off >= P->end)
			continue;
		level sib = child_level(P, P->off + dir);
		unsigned t = b_end + sib.end;
		if (t >= room)
			continue;
		if (dir < 0)
			bn_prepend(bn, &sib);
		else
			bn_copy(bn, &sib, 0, sib.end);
		unsigned cut = cut_adjust(bn, dir < 0 ? s - 2 : t - (s - 2));
		unsigned ends[2] = {cut, bn->count - 1};
		u32 lo = dir < 0 ? sib.min : N->min;
		maple_node *made[2];
		u32 gaps[2] = {0, 0};
		for (unsigned i = 0, from = 0; i < 2; i++) {
			made[i] = mas_take_node(rb->mas);
			BUG_ON(!made[i]);
			bn_copy_out(rb, made[i], from, ends[i]);
			if (mt_is_alloc(rb->mt))
				gaps[i] = made_gap(made[i], kind, lo, bn->bpivots[ends[i]]);
			lo = bn->bpivots[ends[i]] + 1;
			from = ends[i] + 1;
		}
		u32 pivots[2] = {bn->bpivots[ends[0]], bn->bpivots[ends[1]]};
		unsigned first = dir < 0 ? P->off - 1 : P->off;

		// The parent with the two new nodes in place of the node and its sibling.
		bn->count = 0;
		bn->btype = P->kind;
		bn_copy(bn, P, 0, (int)first - 1);
		for (unsigned i = 0; i < 2; i++)
			bn_push(bn, (void *)mt_mk_node(made[i], kind), pivots[i], gaps[i]);
		bn_copy(bn, P, first + 2, P->end);
		maple_node *parent = mas_take_node(rb->mas);
		BUG_ON(!parent);
		bn_copy_out(rb, parent, 0, bn->count - 1);
		if (d == 1)
			publish_root(rb, parent, P->kind, rb->height);
		else
			install_node(rb, d - 1, parent, P->kind);
		return true;
	}
	return false;
}

} // namespace

void mas_wr_rebuild(write_state *wr)
{
	maple_state *mas = wr->state;
	rebuild rb;
	rb.mas = mas;
	rb.mt = mas->tree;
	rb.height = mt_height(rb.mt);
	rb.nmade = 0;
	maple_tree *mt = rb.mt;
	unsigned h = rb.height;
	u32 kind = mas->store_kind;
	void *entry = wr->entry;

	if (kind == store_spanning) {
		trace_ma_op("mas_wr_spanning_store", mas);
		if (mas->index == 0 && mas->last == MAPLE_MAX) {
			mas->store_kind = store_new_root;
			mas_store_entry(wr);
			return;
		}
	} else {
		trace_ma_op(kind == store_split ? "mas_split" : "mas_rebalance", mas);
		trace_ma_write("mas_wr_bnode", mas, 0, entry);
	}

	BUG_ON(h == 0 || h > PATH_MAX);
	walk_path(mt, mas->index, rb.lpath, h - 1);
	level *L = &rb.lpath[h - 1];
	// A spanning store ends in the leaf after `last`; the others stay in the leaf they found.
	if (kind == store_spanning && mas->last != MAPLE_MAX)
		walk_path(mt, mas->last + 1, rb.rpath, h - 1);
	else
		walk_path(mt, mas->last, rb.rpath, h - 1);
	level *R = &rb.rpath[h - 1];

	// The range after `last` in the right leaf, and the range holding `index` in the left.
	unsigned roff = R->off;
	u32 rhi = level_slot_max(R, roff);
	void *rcontent = ma_slots(R->node, R->kind)[roff];
	bool right_rest = mas->last != MAPLE_MAX && mas->last < rhi;
	unsigned loff = L->off;
	u32 llo = level_slot_min(L, loff);
	void *lcontent = ma_slots(L->node, L->kind)[loff];
	if (!entry) {
		if (right_rest && !rcontent) {
			mas->last = rhi;
			right_rest = false;
		}
		if (!lcontent)
			mas->index = llo;
	}

	big_node *bn = &rb.bn;
	bn->count = 0;
	bn_copy(bn, L, 0, (int)loff - 1);
	if (llo < mas->index)
		bn_push(bn, lcontent, mas->index - 1, 0);
	bn_push(bn, entry, mas->last, 0);
	if (right_rest)
		bn_push(bn, rcontent, rhi, 0);
	bn_copy(bn, R, roff + 1, R->end);
	bn_merge_empty(bn);

	for (int d = h - 1;; d--) {
		mkind lk = d == (int)h - 1 ? mkind::range_leaf : mt_inner_kind(mt);
		bn->btype = lk;
		unsigned md = kind_min_data[kidx(lk)];
		// A rebalanced leaf first takes in a sibling; later pulls follow the neighbour order.
		for (bool sibling = kind == store_rebalance && d == (int)h - 1;
		     d > 0 && bn->count - 1 <= md && !(rb.lpath[d].min == 0 && rb.rpath[d].max == MAPLE_MAX);
		     sibling = false)
			pull_neighbour(&rb, d, sibling);

		if (kind == store_split && d > 0 && bn->count > kind_slots[kidx(lk)] && push_to_sibling(&rb, d))
			break;

		unsigned ends[3];
		unsigned k = split_ends(bn, ends);
		unsigned from = 0;
		for (unsigned i = 0; i < k; i++) {
			maple_node *node = mas_take_node(mas);
			BUG_ON(!node);
			bn_copy_out(&rb, node, from, ends[i]);
			rb.made[i] = node;
			rb.made_max[i] = bn->bpivots[ends[i]];
			from = ends[i] + 1;
		}
		rb.nmade = k;
		u32 lmin = rb.lpath[d].min, rmax = rb.rpath[d].max;

		if (k == 1 && lmin == 0 && rmax == MAPLE_MAX) {
			publish_root(&rb, rb.made[0], lk, h - d);
			break;
		}
		if (k == 1 && d > 0 && rb.lpath[d].node == rb.rpath[d].node) {
			install_node(&rb, d, rb.made[0], lk);
			break;
		}

		// The gaps of the new nodes, for the level above.
		u32 gaps[3] = {0, 0, 0};
		if (mt_is_alloc(mt)) {
			u32 lo = lmin;
			for (unsigned i = 0; i < k; i++) {
				gaps[i] = made_gap(rb.made[i], lk, lo, rb.made_max[i]);
				lo = rb.made_max[i] + 1;
			}
		}
		mkind ik = mt_inner_kind(mt);
		if (d == 0) {
			maple_node *root = mas_take_node(mas);
			BUG_ON(!root);
			bn->count = 0;
			bn->btype = ik;
			for (unsigned i = 0; i < k; i++)
				bn_push(bn, (void *)mt_mk_node(rb.made[i], lk), rb.made_max[i], gaps[i]);
			bn_copy_out(&rb, root, 0, k - 1);
			publish_root(&rb, root, ik, h + 1);
			break;
		}

		level *P = &rb.lpath[d - 1], *Q = &rb.rpath[d - 1];
		bn->count = 0;
		bn_copy(bn, P, 0, (int)P->off - 1);
		for (unsigned i = 0; i < k; i++)
			bn_push(bn, (void *)mt_mk_node(rb.made[i], lk), rb.made_max[i], gaps[i]);
		bn_copy(bn, Q, Q->off + 1, Q->end);
	}

	mas->status = state_start;
	mas->node = 0;
	mas_state_walk(mas);
}
