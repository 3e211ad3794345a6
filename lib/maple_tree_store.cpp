// Maple tree stores: the write walk with its classification into store kinds, the writes that
// stay inside one leaf, and the public store, insert and erase interfaces.
#include "maple_tree_internal.h"
#include "maple_tree_trace.h"
#include <zantor/string.h>

void mt_init_flags(maple_tree *mt, u32 flags)
{
	spin_lock_init(&mt->lock);
	mt->flags = flags & ~MAPLE_HEIGHT_MASK;
	mt->root = nullptr;
}

void mt_set_in_rcu(maple_tree *mt)
{
	if (mt_external_lock(mt)) {
		WRITE_ONCE(mt->flags, mt->flags | MAPLE_USE_RCU);
		return;
	}
	mtree_lock(mt);
	WRITE_ONCE(mt->flags, mt->flags | MAPLE_USE_RCU);
	mtree_unlock(mt);
}

void mt_clear_in_rcu(maple_tree *mt)
{
	if (mt_external_lock(mt)) {
		WRITE_ONCE(mt->flags, mt->flags & ~MAPLE_USE_RCU);
		return;
	}
	mtree_lock(mt);
	WRITE_ONCE(mt->flags, mt->flags & ~MAPLE_USE_RCU);
	mtree_unlock(mt);
}

// Prepares a state for a store: a position that may not hold the whole write is dropped, and a
// state that must start over walks to the root word.
void mas_wr_setup(write_state *wr)
{
	maple_state *mas = wr->state;
	wr->content = nullptr;
	wr->vacant_height = 0;
	wr->sufficient_height = 0;
	switch (mas->status) {
	case state_none:
	case state_paused:
	case state_overflow:
	case state_underflow:
		mas->status = state_start;
		mas->node = 0;
		break;
	case state_active:
		if (mas->last > mas->max || mas->index < mas->min ||
		    (!wr->entry && mte_is_leaf(mas->node) && mas->last == mas->max)) {
			mas->status = state_start;
			mas->node = 0;
		}
		break;
	case state_root:
		mas->status = state_start;
		mas->node = 0;
		break;
	default:
		break;
	}
	if (mas->status == state_start) {
		void *root = mas_start(mas);
		if (mas->status == state_root && mas->index == 0)
			wr->content = root;
		mas->depth = 0;
	}
}

static void mas_wr_node_walk(write_state *wr)
{
	maple_state *mas = wr->state;
	maple_node *node = mte_to_node(mas->node);
	mkind kind = mte_kind(mas->node);
	u32 *pivots = ma_pivots(node, kind);
	u8 end = ma_data_end(node, kind, mas->max);
	unsigned off = 0;
	while (off < end && pivots[off] < mas->index)
		off++;
	wr->wnode = node;
	wr->kind = kind;
	wr->wpivots = pivots;
	wr->wslots = ma_slots(node, kind);
	wr->r_min = off ? pivots[off - 1] + 1 : mas->min;
	wr->r_max = off < end ? pivots[off] : mas->max;
	mas->offset = off;
	mas->end = end;
}

u32 mas_classify_store(write_state *wr)
{
	maple_state *mas = wr->state;
	if (mas->status == state_root || mas->status == state_none)
		return store_root;

	for (;;) {
		mas_wr_node_walk(wr);
		bool leaf = ma_is_leaf(wr->kind);
		u32 bound = leaf ? mas->max : wr->r_max;
		bool span = mas->last > bound ||
			    (mas->last == bound && !wr->entry && mas->last != MAPLE_MAX);
		if (span) {
			trace_ma_write("mas_is_span_wr", mas, wr->r_max, wr->entry);
			return store_spanning;
		}
		if (leaf)
			break;
		wr->content = wr->wslots[mas->offset];
		unsigned k = kidx(wr->kind);
		if (mas->end < kind_slots[k] - 1)
			wr->vacant_height = mas->depth + 1;
		if (ma_is_root(wr->wnode)) {
			if (mas->end > 2)
				wr->sufficient_height = 1;
		} else if (mas->end > kind_min_data[k] + 1) {
			wr->sufficient_height = mas->depth + 1;
		}
		mas->depth++;
		mas->max = wr->r_max;
		mas->min = wr->r_min;
		mas->node = (uintptr_t)wr->content;
		mas->offset = 0;
	}

	u32 *pivots = wr->wpivots;
	void **slots = wr->wslots;
	u8 end = mas->end;
	unsigned off = mas->offset;
	wr->content = slots[off];
	unsigned oe = off;
	while (oe < end && pivots[oe] < mas->last)
		oe++;
	wr->end_piv = oe < end ? pivots[oe] : mas->max;

	if (!wr->entry) {
		if (!slots[oe]) {
			mas->last = wr->end_piv;
		} else if (mas->last == wr->end_piv && oe < end && !slots[oe + 1]) {
			oe++;
			wr->end_piv = oe < end ? pivots[oe] : mas->max;
			mas->last = wr->end_piv;
		}
		if (!wr->content) {
			mas->index = wr->r_min;
		} else if (mas->index == wr->r_min && off > 0 && !slots[off - 1]) {
			off--;
			wr->r_min = off ? pivots[off - 1] + 1 : mas->min;
			wr->r_max = pivots[off];
			mas->index = wr->r_min;
			mas->offset = off;
			wr->content = nullptr;
		}
	}
	wr->offset_end = oe;

	// Emptying the whole index space empties the tree: a root leaf never holds only an empty
	// slot (insertion and gap search rely on that).
	if (mas->index == 0 && mas->last == MAPLE_MAX && !wr->entry)
		return store_new_root;
	if (wr->r_min == mas->index && wr->r_max == mas->last)
		return store_exact_fit;
	if (mas->index == 0 && mas->last == MAPLE_MAX)
		return store_new_root;

	int new_end = end + 2 - (int)(oe - off) - (wr->r_min == mas->index) - (wr->end_piv == mas->last);
	unsigned k = kidx(wr->kind);
	if (new_end < kind_min_data[k])
		return ma_is_root(wr->wnode) ? store_node : store_rebalance;
	if (new_end >= kind_slots[k])
		return store_split;
	bool rcu = mt_in_rcu(mas->tree);
	if (!rcu && off == end)
		return store_append;
	if (new_end == end && (!rcu || oe - off == 1))
		return store_slot;
	return store_node;
}

u32 mas_count_nodes(write_state *wr)
{
	maple_state *mas = wr->state;
	int h = mt_height(mas->tree);
	int v = wr->vacant_height, s = wr->sufficient_height;
	int low = v < s ? v : s;
	switch (mas->store_kind) {
	case store_spanning:
		return (h - low) * 3 + 1;
	case store_rebalance:
		return (h - low) * 2 + 1;
	case store_split:
		return (h - v) * 2 + 1;
	case store_node:
		return mt_in_rcu(mas->tree) ? 1 : 0;
	case store_exact_fit:
	case store_append:
	case store_slot:
		return 0;
	case store_new_root:
		return 1;
	case store_root:
		if (mas->index || mas->last)
			return 1;
		return xa_is_internal(wr->entry) ? 1 : 0;
	default:
		WARN_ON_ONCE(1);
		return h * 3 + 1;
	}
}

// Builds the first leaf of a tree that is empty or holds a direct entry.
static void mas_store_root(write_state *wr)
{
	maple_state *mas = wr->state;
	maple_tree *mt = mas->tree;
	void *entry = wr->entry;
	void *direct = READ_ONCE(mt->root);
	if (mt_root_is_node(direct))
		direct = nullptr;

	if (!entry) {
		// Only index 0 can hold anything: the direct entry.
		if (mas->index == 0)
			WRITE_ONCE(mt->root, nullptr);
		mas->status = state_start;
		return;
	}
	if (mas->index == 0 && mas->last == 0 && !xa_is_internal(entry)) {
		WRITE_ONCE(mt->root, entry);
		mas->status = state_start;
		return;
	}

	maple_node *node = mas_take_node(mas);
	if (!node)
		return;
	mkind kind = mkind::range_leaf;
	u32 *pivots = ma_pivots(node, kind);
	void **slots = ma_slots(node, kind);
	unsigned s = 0;
	if (direct && mas->index >= 1) {
		slots[s] = direct;
		pivots[s++] = 0;
		if (mas->index >= 2)
			pivots[s++] = mas->index - 1;
	} else if (mas->index) {
		pivots[s++] = mas->index - 1;
	}
	slots[s] = entry;
	pivots[s] = mas->last;
	if (mas->last < MAPLE_MAX)
		pivots[++s] = MAPLE_MAX;
	ma_set_meta(node, s, 0);
	ma_set_root_parent(node, mt);
	mas->node = mt_mk_node(node, kind);
	mas->status = state_active;
	mas->min = 0;
	mas->max = MAPLE_MAX;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(mt->root, (void *)(mas->node | 2));
	mt_set_height(mt, 1);
	if (mt_is_alloc(mt))
		mas_update_gaps(mas);
}

static void mas_new_root(write_state *wr)
{
	maple_state *mas = wr->state;
	maple_tree *mt = mas->tree;
	void *old = READ_ONCE(mt->root);
	if (WARN_ON_ONCE(mas->index != 0 || mas->last != MAPLE_MAX))
		return;
	if (!wr->entry) {
		WRITE_ONCE(mt->root, nullptr);
		mt_set_height(mt, 0);
		mas->status = state_start;
		mas->node = 0;
	} else {
		maple_node *node = mas_take_node(mas);
		if (!node)
			return;
		mkind kind = mkind::range_leaf;
		ma_slots(node, kind)[0] = wr->entry;
		ma_pivots(node, kind)[0] = MAPLE_MAX;
		ma_set_meta(node, 0, 0);
		ma_set_root_parent(node, mt);
		mas->node = mt_mk_node(node, kind);
		mas->status = state_active;
		mas->min = 0;
		mas->max = MAPLE_MAX;
		mas->offset = 0;
		mas->end = 0;
		__atomic_thread_fence(__ATOMIC_RELEASE);
		WRITE_ONCE(mt->root, (void *)(mas->node | 2));
		mt_set_height(mt, 1);
	}
	if (mt_root_is_node(old))
		mt_destroy_subtree(mt, mt_root_ref(old), mt_in_rcu(mt));
}

static void mas_wr_append(write_state *wr, unsigned n)
{
	maple_state *mas = wr->state;
	u32 *pivots = wr->wpivots;
	void **slots = wr->wslots;
	unsigned e = mas->end;
	unsigned kp = kind_pivots[kidx(wr->kind)];
	if (n < kp) {
		pivots[n] = pivots[e];
		ma_set_meta(wr->wnode, n, 0);
	}
	if (n == e + 2) {
		slots[n] = wr->content;
		pivots[e + 1] = mas->last;
		slots[e + 1] = wr->entry;
		pivots[e] = mas->index - 1;
		mas->offset = e + 1;
	} else if (wr->r_max == mas->last) {
		slots[n] = wr->entry;
		pivots[e] = mas->index - 1;
		mas->offset = n;
	} else {
		slots[n] = wr->content;
		pivots[e] = mas->last;
		slots[e] = wr->entry;
	}
	mas->end = n;
	trace_ma_write("mas_wr_append", mas, n, wr->entry);
	if (mt_is_alloc(mas->tree))
		mas_update_gaps(mas);
}

static void mas_wr_slot_store(write_state *wr)
{
	maple_state *mas = wr->state;
	unsigned off = mas->offset;
	u32 *pivots = wr->wpivots;
	void **slots = wr->wslots;
	if (wr->offset_end == off + 1) {
		if (mas->index == wr->r_min) {
			WRITE_ONCE(slots[off], wr->entry);
			__atomic_thread_fence(__ATOMIC_RELEASE);
			WRITE_ONCE(pivots[off], mas->last);
		} else {
			WRITE_ONCE(slots[off + 1], wr->entry);
			__atomic_thread_fence(__ATOMIC_RELEASE);
			WRITE_ONCE(pivots[off], mas->index - 1);
			mas->offset = off + 1;
		}
	} else {
		WARN_ON_ONCE(mt_in_rcu(mas->tree));
		slots[off + 1] = wr->entry;
		pivots[off] = mas->index - 1;
		pivots[off + 1] = mas->last;
		mas->offset = off + 1;
	}
	trace_ma_write("mas_wr_slot_store", mas, 0, wr->entry);
	if (mt_is_alloc(mas->tree))
		mas_update_gaps(mas);
}

// Rewrites the leaf: in place through a scratch node without RCU, as a new node with RCU.
static void mas_wr_node_store(write_state *wr, unsigned n)
{
	maple_state *mas = wr->state;
	maple_tree *mt = mas->tree;
	bool rcu = mt_in_rcu(mt);
	maple_node scratch;
	maple_node *dst;
	if (rcu) {
		dst = mas_take_node(mas);
		if (!dst)
			return;
	} else {
		memset(&scratch, 0, sizeof(scratch));
		dst = &scratch;
	}
	mkind kind = wr->kind;
	unsigned kp = kind_pivots[kidx(kind)];
	u32 *dp = ma_pivots(dst, kind);
	void **ds = ma_slots(dst, kind);
	u32 *sp = wr->wpivots;
	void **ss = wr->wslots;
	unsigned off = mas->offset, end = mas->end, j = 0;

	dst->words[0] = wr->wnode->words[0];
	for (; j < off; j++) {
		ds[j] = ss[j];
		dp[j] = sp[j];
	}
	if (wr->r_min < mas->index) {
		ds[j] = wr->content;
		dp[j++] = mas->index - 1;
	}
	unsigned new_off = j;
	ds[j] = wr->entry;
	if (j < kp)
		dp[j] = mas->last;
	j++;
	unsigned c = wr->offset_end + (wr->end_piv == mas->last ? 1 : 0);
	if (c <= end) {
		for (unsigned i = c; i <= end; i++, j++) {
			ds[j] = ss[i];
			if (i < end && j < kp)
				dp[j] = sp[i];
		}
		if (n < kp)
			dp[n] = mas->max;
	}
	if (n < 31)
		ma_set_meta(dst, n, 0);

	if (!rcu) {
		memcpy(wr->wnode, &scratch, sizeof(scratch));
	} else {
		maple_node *old = wr->wnode;
		mas->node = mt_mk_node(dst, kind);
		if (ma_is_root(old)) {
			ma_set_root_parent(dst, mt);
			__atomic_thread_fence(__ATOMIC_RELEASE);
			WRITE_ONCE(mt->root, (void *)(mas->node | 2));
		} else {
			maple_node *parent = ma_parent(old);
			__atomic_thread_fence(__ATOMIC_RELEASE);
			WRITE_ONCE(ma_slots(parent, mt_inner_kind(mt))[ma_parent_slot(old)], (void *)mas->node);
		}
		ma_set_dead(old);
		ma_free_node_rcu(old);
	}
	mas->offset = new_off;
	mas->end = n;
	trace_ma_write("mas_wr_node_store", mas, 0, wr->entry);
	if (mt_is_alloc(mt))
		mas_update_gaps(mas);
}

void mas_store_entry(write_state *wr)
{
	maple_state *mas = wr->state;
	unsigned n = 0;
	if (mas->store_kind >= store_append) {
		int ne = mas->end + 2 - (int)(wr->offset_end - mas->offset) - (wr->r_min == mas->index) -
			 (wr->end_piv == mas->last);
		n = (unsigned)ne;
	}
	switch (mas->store_kind) {
	case store_exact_fit:
		WRITE_ONCE(wr->wslots[mas->offset], wr->entry);
		if (mt_is_alloc(mas->tree) && (!wr->entry != !wr->content))
			mas_update_gaps(mas);
		break;
	case store_root:
		mas_store_root(wr);
		break;
	case store_new_root:
		mas_new_root(wr);
		break;
	case store_append:
		mas_wr_append(wr, n);
		break;
	case store_slot:
		mas_wr_slot_store(wr);
		break;
	case store_node:
		mas_wr_node_store(wr, n);
		break;
	case store_split:
	case store_rebalance:
	case store_spanning:
		mas_wr_rebuild(wr);
		break;
	default:
		BUG();
	}
}

// Prepares and classifies one store; leaves the node count in the state.
static void mas_wr_prepare(write_state *wr, maple_state *mas, void *entry)
{
	*wr = write_state{};
	wr->state = mas;
	wr->entry = entry;
	mas_wr_setup(wr);
	mas->store_kind = mas_classify_store(wr);
	mas->node_request = mas_count_nodes(wr);
}

int mas_store_gfp(maple_state *mas, void *entry, gfp_t gfp)
{
	u32 index = mas->index, last = mas->last;
	write_state wr;
	int ret = 0;
	for (;;) {
		mas_wr_prepare(&wr, mas, entry);
		mas_alloc_nodes(mas, GFP_NOWAIT);
		if (!mas_is_err(mas))
			break;
		if (!out_of_memory_retry(mas, gfp)) {
			ret = -ENOMEM;
			goto out;
		}
		if (!entry) {
			mas->index = index;
			mas->last = last;
		}
	}
	mas_store_entry(&wr);
out:
	mas_release_nodes(mas);
	return ret;
}

void *mas_store(maple_state *mas, void *entry)
{
	trace_ma_write("mas_store", mas, 0, entry);
	write_state wr;
	mas_wr_prepare(&wr, mas, entry);
	void *content = wr.content;
	if (mas->state_flags & STATE_PREALLOCATED) {
		mas->node_request = 0;
		mas_store_entry(&wr);
		BUG_ON(mas_is_err(mas));
		return content;
	}
	mas_alloc_nodes(mas, GFP_NOWAIT);
	if (mas_is_err(mas)) {
		mas_release_nodes(mas);
		mas_set_err(mas, -ENOMEM);
		return nullptr;
	}
	mas_store_entry(&wr);
	mas_release_nodes(mas);
	return content;
}

// Rebuilds the write state of a classified store from the node the classification stopped
// at: the range of `offset`, its content, the slot holding `last` and that slot's bound.
static void mas_wr_restore(write_state *wr)
{
	maple_state *mas = wr->state;
	maple_node *node = mte_to_node(mas->node);
	mkind kind = mte_kind(mas->node);
	u32 *pivots = ma_pivots(node, kind);
	void **slots = ma_slots(node, kind);
	unsigned off = mas->offset, end = mas->end;
	wr->wnode = node;
	wr->kind = kind;
	wr->wpivots = pivots;
	wr->wslots = slots;
	wr->r_min = off ? pivots[off - 1] + 1 : mas->min;
	wr->r_max = off < end ? pivots[off] : mas->max;
	wr->content = slots[off];
	unsigned oe = off;
	while (oe < end && pivots[oe] < mas->last)
		oe++;
	wr->offset_end = oe;
	wr->end_piv = oe < end ? pivots[oe] : mas->max;
}

// Stores with the nodes and the classification of a successful mas_preallocate: the tree has
// not changed since, so the state still stands where the store goes.
void mas_store_prealloc(maple_state *mas, void *entry)
{
	trace_ma_write("mas_store_prealloc", mas, 0, entry);
	BUG_ON(!(mas->state_flags & STATE_PREALLOCATED));
	write_state wr{};
	wr.state = mas;
	wr.entry = entry;
	if (mas->store_kind == store_root) {
		mas->status = state_start;
		mas->node = 0;
		mas_wr_setup(&wr);
	} else if (mas->status == state_active) {
		mas_wr_restore(&wr);
	}
	mas->node_request = 0;
	mas_store_entry(&wr);
	BUG_ON(mas_is_err(mas));
	mas_release_nodes(mas);
}

void *mas_erase(maple_state *mas)
{
	u32 index = mas->index;
	mas->status = state_start;
	mas->node = 0;
	mas->last = index;
	void *entry = mas_walk(mas);
	if (!entry)
		return nullptr;
	write_state wr;
	for (;;) {
		mas_wr_prepare(&wr, mas, nullptr);
		mas_alloc_nodes(mas, GFP_NOWAIT);
		if (!mas_is_err(mas))
			break;
		if (!out_of_memory_retry(mas, GFP_KERNEL))
			goto out;
		mas->index = mas->last = index;
		mas->status = state_start;
		mas->node = 0;
		if (!mas_walk(mas))
			goto out;
	}
	mas_store_entry(&wr);
out:
	mas_release_nodes(mas);
	return entry;
}

int mas_preallocate(maple_state *mas, void *entry, gfp_t gfp)
{
	write_state wr;
	mas_wr_prepare(&wr, mas, entry);
	mas->state_flags &= ~STATE_PREALLOCATED;
	mas_alloc_nodes(mas, gfp);
	if (!mas_is_err(mas)) {
		mas->node_request = 0;
		mas->state_flags |= STATE_PREALLOCATED;
		return 0;
	}
	mas_release_nodes(mas);
	mas->status = state_start;
	mas->node = 0;
	return -ENOMEM;
}

void mas_destroy(maple_state *mas)
{
	mas_release_nodes(mas);
}

static int mtree_check_args(u32 first, u32 last, void *entry)
{
	if (WARN_ON_ONCE(mt_entry_reserved(entry)))
		return -EINVAL;
	if (last < first)
		return -EINVAL;
	return 0;
}

int mtree_store_range(maple_tree *mt, u32 first, u32 last, void *entry, gfp_t gfp)
{
	maple_state mas;
	mas_init(&mas, mt, first, last);
	trace_ma_write("mtree_store_range", &mas, 0, entry);
	int ret = mtree_check_args(first, last, entry);
	if (ret)
		return ret;
	mtree_lock(mt);
	ret = mas_store_gfp(&mas, entry, gfp);
	mtree_unlock(mt);
	return ret;
}

int mtree_store(maple_tree *mt, u32 index, void *entry, gfp_t gfp)
{
	return mtree_store_range(mt, index, index, entry, gfp);
}

// Insertion: the classified store must not overwrite anything.
static bool mas_insert_conflicts(const write_state *wr)
{
	const maple_state *mas = wr->state;
	switch (mas->store_kind) {
	case store_spanning:
	case store_new_root:
		return true;
	case store_root:
		return wr->content != nullptr;
	default:
		return wr->content || mas->last > wr->r_max;
	}
}

// One insertion attempt over [index, last] of the state with non-blocking allocation: 0,
// -EEXIST, or -ENOMEM with the state in state_error and its node count kept for the retry.
// The caller holds the lock and releases the state's nodes.
int mas_insert_try(maple_state *mas, void *entry)
{
	write_state wr;
	mas_wr_prepare(&wr, mas, entry);
	if (mas_insert_conflicts(&wr)) {
		mas_set_err(mas, -EEXIST);
		return -EEXIST;
	}
	mas_alloc_nodes(mas, GFP_NOWAIT);
	if (mas_is_err(mas))
		return -ENOMEM;
	mas_store_entry(&wr);
	return 0;
}

int mas_insert_gfp(maple_state *mas, void *entry, gfp_t gfp)
{
	u32 index = mas->index, last = mas->last;
	int ret;
	for (;;) {
		ret = mas_insert_try(mas, entry);
		if (ret != -ENOMEM || !out_of_memory_retry(mas, gfp))
			break;
		mas->index = index;
		mas->last = last;
	}
	mas_release_nodes(mas);
	return ret;
}

int mtree_insert_range(maple_tree *mt, u32 first, u32 last, void *entry, gfp_t gfp)
{
	int ret = mtree_check_args(first, last, entry);
	if (ret)
		return ret;
	maple_state mas;
	mas_init(&mas, mt, first, last);
	mtree_lock(mt);
	ret = mas_insert_gfp(&mas, entry, gfp);
	mtree_unlock(mt);
	return ret;
}

int mtree_insert(maple_tree *mt, u32 index, void *entry, gfp_t gfp)
{
	return mtree_insert_range(mt, index, index, entry, gfp);
}

void *mtree_erase(maple_tree *mt, u32 index)
{
	maple_state mas;
	mas_init(&mas, mt, index, index);
	trace_ma_op("mtree_erase", &mas);
	mtree_lock(mt);
	void *entry = mas_erase(&mas);
	mtree_unlock(mt);
	return entry;
}
