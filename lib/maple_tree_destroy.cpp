// Maple tree destruction and duplication: tearing down a tree or a replaced subtree without
// allocating or recursing, with RCU-delayed frees, and copying a whole tree node for node.
#include "maple_tree_internal.h"
#include <zantor/kmem_cache.h>
#include <zantor/string.h>

namespace {

struct walk_level {
	maple_node *node;
	mkind kind;
	int slot;
};

constexpr unsigned WALK_MAX = MAPLE_HEIGHT_MAX + 1;

void retire_node(maple_node *node, bool rcu)
{
	if (rcu)
		ma_free_node_rcu(node);
	else
		ma_free_node(node);
}

// Next child of `lv` that still belongs to it; children that a rebuild moved under a new
// parent carry that parent in their parent word and are left alone.
maple_node *next_owned_child(walk_level *lv, mkind *kind)
{
	void **slots = ma_slots(lv->node, lv->kind);
	unsigned n = kind_slots[kidx(lv->kind)];
	for (unsigned i = lv->slot + 1; i < n; i++) {
		void *w = slots[i];
		if (!mte_is_node_ref(w))
			break;
		lv->slot = i;
		maple_node *child = mte_to_node((uintptr_t)w);
		if (ma_parent(child) != lv->node)
			continue;
		*kind = mte_kind((uintptr_t)w);
		return child;
	}
	return nullptr;
}

} // namespace

// Marks every node of the subtree dead (readers restart) and frees it, after a grace period
// when readers may be inside.
void mt_destroy_subtree(maple_tree *, uintptr_t ref, bool rcu)
{
	walk_level stack[WALK_MAX];
	int d = 0;
	stack[0] = {mte_to_node(ref), mte_kind(ref), -1};
	ma_set_dead(stack[0].node);
	while (d >= 0) {
		walk_level *lv = &stack[d];
		mkind kind;
		maple_node *child = ma_is_leaf(lv->kind) ? nullptr : next_owned_child(lv, &kind);
		if (!child) {
			retire_node(lv->node, rcu);
			d--;
			continue;
		}
		BUG_ON(d + 1 >= (int)WALK_MAX);
		ma_set_dead(child);
		stack[++d] = {child, kind, -1};
	}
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
			for (int i = 0; i <= end; i++) {
				maple_node *c = (maple_node *)kmem_cache_alloc_lru_noprof(maple_node_cache, nullptr, gfp);
				if (!c) {
					for (int j = i; j <= end; j++)
						new_slots[j] = nullptr;
					ret = -ENOMEM;
					goto fail;
				}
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
	return 0;

fail:
	// Every new node is linked and holds only new children (or none): free the copy.
	dup_free(new_mt, new_root);
	new_mt->root = nullptr;
	new_mt->flags &= ~MAPLE_HEIGHT_MASK;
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
