// Maple tree destruction and duplication: tearing down a tree or a replaced subtree without
// allocating or recursing, with RCU-delayed frees, and copying a whole tree node for node.
#include "maple_tree_internal.h"
#include <zantor/kmem_cache.h>
#include <zantor/rcupdate.h>
#include <zantor/string.h>

namespace {

// Bookkeeping of a dead node waiting to be freed (words 1 and 2 are its RCU callback record):
// word 3 the reference of the node above, byte 16 the slot there, word 5 the node's kind, and
// byte 24 the number of child addresses at the front of its slot array.
constexpr unsigned DEAD_ABOVE = 3, DEAD_SLOT_BYTE = 16, DEAD_KIND = 5, DEAD_COUNT_BYTE = 24;

void dead_record(maple_node *node, uintptr_t above, unsigned slot, mkind kind)
{
	node->words[DEAD_ABOVE] = above;
	((u8 *)node)[DEAD_SLOT_BYTE] = slot;
	node->words[DEAD_KIND] = (uintptr_t)kind;
}
maple_node *dead_above(const maple_node *node) { return mte_to_node(node->words[DEAD_ABOVE]); }
unsigned dead_slot(const maple_node *node) { return ((const u8 *)node)[DEAD_SLOT_BYTE]; }
mkind dead_kind(const maple_node *node) { return (mkind)node->words[DEAD_KIND]; }
u8 &dead_count(maple_node *node) { return ((u8 *)node)[DEAD_COUNT_BYTE]; }

constexpr unsigned WALK_MAX = MAPLE_HEIGHT_MAX + 1;

// Replaces the child references of a dead inner node, all of whose inner children are already
// dead and recorded, by the plain addresses of the children it owns, packed at the front so
// that the array can go to one bulk free. Leaf children are marked dead here. Children that a
// rebuild moved under a new parent carry that parent in their parent word and are dropped
// from the array; each inner child's recorded slot follows its packed position.
unsigned collect_children(maple_node *node)
{
	mkind kind = dead_kind(node);
	void **slots = ma_slots(node, kind);
	unsigned n = kind_slots[kidx(kind)], count = 0;
	for (unsigned i = 0; i < n; i++) {
		void *w = slots[i];
		if (!mte_is_node_ref(w))
			break;
		maple_node *child = mte_to_node((uintptr_t)w);
		if (mte_is_leaf((uintptr_t)w)) {
			if (ma_dead_node(child) || ma_parent(child) != node)
				continue;
			ma_set_dead(child);
			dead_record(child, 0, 0, mte_kind((uintptr_t)w));
		} else {
			if (!ma_dead_node(child) || dead_above(child) != node)
				continue;
			((u8 *)child)[DEAD_SLOT_BYTE] = count;
		}
		WRITE_ONCE(slots[count++], (void *)child);
	}
	dead_count(node) = count;
	return count;
}

// Frees what a deferred destruction left: every recorded slot array below the top node, each
// with one bulk free, bottom-up, then the top node itself. Runs as the top node's RCU callback.
void maple_free_walk(rcu_head *head)
{
	maple_node *top = (maple_node *)((uintptr_t)head - sizeof(uintptr_t));
	maple_node *node = top;
	unsigned i = 0;
	for (;;) {
		void **slots = ma_slots(node, dead_kind(node));
		unsigned count = dead_count(node);
		if (i < count && !ma_is_leaf(dead_kind((maple_node *)slots[i]))) {
			node = (maple_node *)slots[i];
			i = 0;
			continue;
		}
		if (count)
			kmem_cache_free_bulk(maple_node_cache, count, slots);
		if (node == top)
			break;
		i = dead_slot(node) + 1;
		node = dead_above(node);
	}
	ma_free_node(top);
}

} // namespace

// Tears down the subtree under `ref` without allocating or recursing: every node is marked dead
// (readers restart) before any of its words is rewritten, the walk goes down the first owned
// child of each level and back up through the recorded parents, and each node's children go
// back to the cache with one bulk free of its slot array. Outside RCU mode the arrays are freed
// as the walk finishes them; in RCU mode the top node's callback frees them after a grace period.
void mt_destroy_subtree(maple_tree *, uintptr_t ref, bool rcu)
{
	maple_node *top = mte_to_node(ref);
	ma_set_dead(top);
	dead_record(top, 0, 0, mte_kind(ref));
	if (ma_is_leaf(mte_kind(ref))) {
		if (rcu)
			ma_free_node_rcu(top);
		else
			ma_free_node(top);
		return;
	}
	maple_node *node = top;
	unsigned i = 0;
	for (;;) {
		mkind kind = dead_kind(node);
		void **slots = ma_slots(node, kind);
		unsigned n = kind_slots[kidx(kind)];
		maple_node *down = nullptr;
		for (; i < n; i++) {
			void *w = slots[i];
			if (!mte_is_node_ref(w) || mte_is_leaf((uintptr_t)w))
				break;
			maple_node *child = mte_to_node((uintptr_t)w);
			if (ma_dead_node(child) || ma_parent(child) != node)
				continue;
			ma_set_dead(child);
			dead_record(child, mt_mk_node(node, kind), i, mte_kind((uintptr_t)w));
			down = child;
			break;
		}
		if (down) {
			node = down;
			i = 0;
			continue;
		}
		unsigned count = collect_children(node);
		if (!rcu && count)
			kmem_cache_free_bulk(maple_node_cache, count, slots);
		if (node == top)
			break;
		i = dead_slot(node) + 1;
		node = dead_above(node);
	}
	if (!rcu) {
		ma_free_node(top);
		return;
	}
	// The metadata bytes overlap the last slot of a full 31-pivot node, which must stay intact.
	if (dead_kind(top) == mkind::gap_inner || dead_count(top) < kind_slots[kidx(dead_kind(top))])
		ma_set_meta(top, 0, 0);
	call_rcu((rcu_head *)&top->words[1], maple_free_walk);
}

void __mt_destroy(maple_tree *mt)
{
	void *root = mt->root;
	WRITE_ONCE(mt->root, nullptr);
	if (mt_root_is_node(root))
		mt_destroy_subtree(mt, mt_root_ref(root), mt_in_rcu(mt));
	mt->flags &= ~MAPLE_HEIGHT_MASK;
}

void mtree_destroy(maple_tree *mt)
{
	mtree_lock(mt);
	__mt_destroy(mt);
	mtree_unlock(mt);
}

// Frees a partial copy; its nodes were never visible to readers.
static void dup_free(maple_tree *new_mt, maple_node *root)
{
	mt_destroy_subtree(new_mt, mt_mk_node(root, mte_kind(mt_root_ref(new_mt->root))), false);
}

int __mt_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp)
{
	if (((mt->flags ^ new_mt->flags) & ~MAPLE_HEIGHT_MASK) || new_mt->root)
		return -EINVAL;
	void *root = mt->root;
	if (!mt_root_is_node(root)) {
		new_mt->flags = mt->flags;
		new_mt->root = root;
		return 0;
	}

	uintptr_t old_ref = mt_root_ref(root);
	maple_node *new_root = (maple_node *)kmem_cache_alloc_lru_noprof(maple_node_cache, nullptr, gfp);
	if (!new_root)
		return -ENOMEM;

	struct dup_level {
		maple_node *old_node;
		maple_node *new_node;
		mkind kind;
		int slot;
		int end;
	} stack[WALK_MAX];
	int d = 0;
	int ret = 0;
	slab_sheaf *sheaf = nullptr;
	memcpy(new_root, mte_to_node(old_ref), sizeof(*new_root));
	ma_set_root_parent(new_root, new_mt);
	stack[0] = {mte_to_node(old_ref), new_root, mte_kind(old_ref), -1, -1};
	// Partial copies must be freeable: set the future root word aside for dup_free.
	new_mt->root = (void *)(mt_mk_node(new_root, mte_kind(old_ref)) | 2);

	while (d >= 0) {
		dup_level *lv = &stack[d];
		if (ma_is_leaf(lv->kind)) {
			d--;
			continue;
		}
		void **old_slots = ma_slots(lv->old_node, lv->kind);
		void **new_slots = ma_slots(lv->new_node, lv->kind);
		if (lv->slot < 0) {
			// Take every child of this node before descending, so that a failure leaves
			// only fully linked (possibly empty) nodes behind.
			unsigned n = kind_slots[kidx(lv->kind)];
			int end = -1;
			for (unsigned i = 0; i < n && mte_is_node_ref(old_slots[i]); i++)
				end = i;
			// All the children's nodes come in one batch before any is taken.
			unsigned need = end + 1;
			bool got;
			if (!sheaf) {
				sheaf = slab_sheaf_prefill(maple_node_cache, gfp, need);
				got = sheaf != nullptr;
			} else {
				got = slab_sheaf_count(sheaf) >= need ||
				      !slab_sheaf_refill(maple_node_cache, gfp, &sheaf, need);
			}
			if (!got) {
				for (int j = 0; j <= end; j++)
					new_slots[j] = nullptr;
				ret = -ENOMEM;
				goto fail;
			}
			for (int i = 0; i <= end; i++) {
				maple_node *c = (maple_node *)slab_sheaf_alloc(maple_node_cache, gfp, sheaf);
				memset(c, 0, sizeof(*c));
				ma_set_parent(c, lv->new_node, i);
				new_slots[i] = (void *)((uintptr_t)c | ((uintptr_t)old_slots[i] & 0xff));
			}
			lv->end = end;
		}
		if (++lv->slot > lv->end) {
			d--;
			continue;
		}
		uintptr_t oref = (uintptr_t)old_slots[lv->slot];
		maple_node *oc = mte_to_node(oref);
		maple_node *nc = mte_to_node((uintptr_t)new_slots[lv->slot]);
		uintptr_t parent = nc->words[0];
		memcpy(nc, oc, sizeof(*nc));
		nc->words[0] = parent;
		BUG_ON(d + 1 >= (int)WALK_MAX);
		stack[++d] = {oc, nc, mte_kind(oref), -1, -1};
	}
	new_mt->flags = mt->flags;
	goto out;

fail:
	// Every new node is linked and holds only new children (or none): free the copy.
	dup_free(new_mt, new_root);
	new_mt->root = nullptr;
	new_mt->flags &= ~MAPLE_HEIGHT_MASK;
out:
	if (sheaf)
		slab_sheaf_return(maple_node_cache, GFP_NOWAIT, sheaf);
	return ret;
}

int mtree_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp)
{
	mtree_lock(new_mt);
	mtree_lock(mt);
	int ret = __mt_dup(mt, new_mt, gfp);
	mtree_unlock(mt);
	mtree_unlock(new_mt);
	return ret;
}
