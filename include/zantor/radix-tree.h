// Radix tree: the older interface to the XArray's head and nodes, with caller locking, node
// allocation flags kept in the root, per-CPU preloaded nodes and slot-pointer lookups.
//
// Locking: callers serialise changes; lookups may run under RCU. A successful preload leaves
// preemption disabled until radix_tree_preload_end().
#pragma once

#include <zantor/preempt.h>
#include <zantor/xarray.h>

typedef xarray radix_tree_root;

// Root flags: allocation flags in bits 4-24, the IDR bit, root tags in bits 25-27.
constexpr u32 ROOT_GFP_MASK = 0x1FFFFF0;
constexpr u32 ROOT_IS_IDR = XARRAY_TRACK_FREE;
constexpr unsigned IDR_FREE = 0;
constexpr unsigned RADIX_TREE_MAX_TAGS = 3;
constexpr unsigned RADIX_PRELOAD_NODES = 11;

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, (mask) & ROOT_GFP_MASK)
#define RADIX_TREE(name, mask) radix_tree_root name = RADIX_TREE_INIT(name, mask)
inline void INIT_RADIX_TREE(radix_tree_root *root, gfp_t mask) { xa_init_flags(root, mask & ROOT_GFP_MASK); }
inline bool radix_tree_empty(const radix_tree_root *root) { return READ_ONCE(root->head) == nullptr; }

// Chunk iterator.
struct radix_iter {
	u32 index;
	u32 next_index;   // 0 after a wrap past the last index
	u32 tags;         // tagged iteration: bit 0 is the current slot
	radix_tree_node *node;
};
static_assert(sizeof(radix_iter) == 16, "radix_iter is four words");

constexpr unsigned RADIX_ITER_TAG_MASK = 0x0f;
constexpr unsigned RADIX_ITER_TAGGED = 0x10;
constexpr unsigned RADIX_ITER_CONTIG = 0x20;

// Per-CPU pool of preloaded nodes, chained through `parent`.
struct radix_preload_pool {
	unsigned count;
	radix_tree_node *nodes;
};

[[nodiscard]] int radix_tree_preload(gfp_t gfp);
[[nodiscard]] int radix_tree_maybe_preload(gfp_t gfp);
inline void radix_tree_preload_end(void) { preempt_enable(); }
void idr_preload(gfp_t gfp);
inline void idr_preload_end(void) { preempt_enable(); }
int radix_tree_cpu_dead(unsigned int cpu);

[[nodiscard]] int radix_tree_insert(radix_tree_root *root, u32 index, void *item);
void *radix_tree_lookup(const radix_tree_root *root, u32 index);
void **radix_tree_lookup_slot(const radix_tree_root *root, u32 index);
void *__radix_tree_lookup(const radix_tree_root *root, u32 index, radix_tree_node **nodep, void ***slotp);
void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item);
void *radix_tree_delete_item(radix_tree_root *root, u32 index, void *item);
void *radix_tree_delete(radix_tree_root *root, u32 index);
void *radix_tree_tag_set(radix_tree_root *root, u32 index, unsigned tag);
void *radix_tree_tag_clear(radix_tree_root *root, u32 index, unsigned tag);
int radix_tree_tag_get(const radix_tree_root *root, u32 index, unsigned tag);
inline int radix_tree_tagged(const radix_tree_root *root, unsigned tag) { return xa_marked(root, tag); }
void **radix_tree_next_chunk(const radix_tree_root *root, radix_iter *iter, unsigned flags);
void **radix_tree_iter_resume(void **slot, radix_iter *iter);
void radix_tree_iter_delete(radix_tree_root *root, radix_iter *iter, void **slot);
unsigned radix_tree_gang_lookup(const radix_tree_root *root, void **results, u32 first, unsigned max_items);
unsigned radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results, u32 first,
				    unsigned max_items, unsigned tag);
unsigned radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results, u32 first,
					 unsigned max_items, unsigned tag);

inline void **radix_tree_iter_init(radix_iter *iter, u32 start)
{
	iter->index = 0;
	iter->next_index = start;
	iter->tags = 0;
	iter->node = nullptr;
	return nullptr;
}

// The next slot of the current chunk, or null at its end.
void **radix_tree_next_slot(void **slot, radix_iter *iter, unsigned flags);

#define radix_tree_for_each_slot(slot, root, iter, start)                              \
	for (slot = radix_tree_iter_init(iter, start);                                   \
	     slot || (slot = radix_tree_next_chunk(root, iter, 0));                        \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                       \
	for (slot = radix_tree_iter_init(iter, start);                                   \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_ITER_TAGGED | (tag)))

// Used by the IDR.
void **idr_get_free(radix_tree_root *root, radix_iter *iter, gfp_t gfp, u32 max);
void radix_tree_iter_replace(radix_tree_root *root, const radix_iter *iter, void **slot, void *item);
void radix_tree_iter_tag_clear(radix_tree_root *root, const radix_iter *iter, unsigned tag);
// Replaces the pointer of an allocated IDR slot (it stays allocated even for null).
void radix_tree_idr_replace(radix_tree_root *root, radix_tree_node *node, void **slot, void *item);
bool radix_tree_node_tag_get(const radix_tree_root *root, const radix_tree_node *node, unsigned tag,
			     unsigned offset);
// Frees every node (through RCU) and empties the root; an IDR gets its free bit back.
void radix_tree_free_all(radix_tree_root *root);
