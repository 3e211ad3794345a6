// Maple tree node supply: the node cache, the per-store node count turned into a spare node or
// a sheaf before the tree is touched, the out-of-memory retry, and node freeing.
#include "maple_tree_internal.h"
#include <zantor/kmem_cache.h>
#include <zantor/rcupdate.h>
#include <zantor/string.h>

kmem_cache *maple_node_cache;

// Idempotent: the test image's self-check may run before the start-up step is wired in.
void maple_tree_cache_init(void)
{
	if (maple_node_cache)
		return;
	kmem_cache_args args{};
	args.align = sizeof(maple_node);
	args.sheaf_capacity = 32;
	maple_node_cache = __kmem_cache_create_args("maple_node", sizeof(maple_node), &args, SLAB_PANIC);
}

void mas_alloc_nodes(maple_state *mas, gfp_t gfp)
{
	u32 n = mas->node_request;
	if (!n)
		return;
	if (n == 1 && !mas->sheaf) {
		if (!mas->spare_node) {
			mas->spare_node = (maple_node *)kmem_cache_alloc_lru_noprof(maple_node_cache, nullptr, gfp);
			if (!mas->spare_node)
				goto fail;
		}
		mas->node_request = 0;
		return;
	}
	if (mas->spare_node) {
		kmem_cache_free(maple_node_cache, mas->spare_node);
		mas->spare_node = nullptr;
	}
	if (!mas->sheaf) {
		mas->sheaf = slab_sheaf_prefill(maple_node_cache, gfp, n);
		if (!mas->sheaf)
			goto fail;
	} else if (slab_sheaf_count(mas->sheaf) < n) {
		if (slab_sheaf_refill(maple_node_cache, gfp, &mas->sheaf, n))
			goto fail;
	}
	mas->node_request = 0;
	return;
fail:
	mas_set_err(mas, -ENOMEM);
}

maple_node *mas_take_node(maple_state *mas)
{
	maple_node *node = mas->spare_node;
	if (node) {
		mas->spare_node = nullptr;
	} else if (mas->sheaf && slab_sheaf_count(mas->sheaf)) {
		node = (maple_node *)slab_sheaf_alloc(maple_node_cache, GFP_NOWAIT, mas->sheaf);
	}
	// The count of this store was too small: the write must not go on.
	if (WARN_ON_ONCE(!node)) {
		mas_set_err(mas, -ENOMEM);
		return nullptr;
	}
	memset(node, 0, sizeof(*node));
	return node;
}

void mas_release_nodes(maple_state *mas)
{
	mas->state_flags &= ~STATE_PREALLOCATED;
	mas->node_request = 0;
	if (mas->sheaf) {
		slab_sheaf_return(maple_node_cache, GFP_NOWAIT, mas->sheaf);
		mas->sheaf = nullptr;
	}
	if (mas->spare_node) {
		kmem_cache_free(maple_node_cache, mas->spare_node);
		mas->spare_node = nullptr;
	}
}

// Gets the nodes of a store that failed with -ENOMEM using the caller's flags; the tree lock is
// dropped around a blocking allocation unless the caller owns an external lock. True when the
// store should be classified again from the root.
bool out_of_memory_retry(maple_state *mas, gfp_t gfp)
{
	if (mas->status != state_error || mas_error(mas) != -ENOMEM)
		return false;
	u32 request = mas->node_request;
	mas->status = state_start;
	mas->node = 0;
	mas->node_request = request;
	maple_tree *mt = mas->tree;
	if (gfpflags_allow_blocking(gfp) && !mt_external_lock(mt)) {
		mtree_unlock(mt);
		mas_alloc_nodes(mas, gfp);
		mtree_lock(mt);
	} else {
		mas_alloc_nodes(mas, gfp);
	}
	// A failed allocation gives up even when an older, too small sheaf is still held: the
	// next non-blocking attempt would fail the same way.
	if (mas_is_err(mas) || (!mas->sheaf && !mas->spare_node)) {
		mas_set_err(mas, -ENOMEM);
		return false;
	}
	mas->status = state_start;
	mas->node = 0;
	return true;
}

void ma_free_node(maple_node *node)
{
	kmem_cache_free(maple_node_cache, node);
}

// Readers may still be inside the node: its words 1 and 2 carry the callback record.
void ma_free_node_rcu(maple_node *node)
{
	kvfree_call_rcu((rcu_head *)&node->words[1], node);
}
