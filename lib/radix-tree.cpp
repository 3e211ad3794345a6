// Radix tree over the XArray's records: node allocation with the root's flags and the per-CPU
// preload pool, growing, insertion, lookup, tags, removal with pruning and shrinking, chunk
// iteration and gang lookups, and the free-slot search the IDR allocates with.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/err.h>
#include <zantor/find.h>
#include <zantor/kmem_cache.h>
#include <zantor/list.h>
#include <zantor/percpu.h>
#include <zantor/radix-tree.h>
#include <zantor/rcupdate.h>
#include <zantor/smp.h>

DEFINE_PER_CPU(radix_preload_pool, radix_preloads);

namespace {

bool is_idr(const radix_tree_root *root) { return root->flags & ROOT_IS_IDR; }
gfp_t root_gfp(const radix_tree_root *root) { return root->flags & ROOT_GFP_MASK; }

bool root_tag_get(const radix_tree_root *root, unsigned tag) { return root->flags & (XARRAY_MARK_0 << tag); }
void root_tag_set(radix_tree_root *root, unsigned tag) { root->flags |= XARRAY_MARK_0 << tag; }
void root_tag_clear(radix_tree_root *root, unsigned tag) { root->flags &= ~(XARRAY_MARK_0 << tag); }
void root_tag_clear_all(radix_tree_root *root) { root->flags &= ~(7u * XARRAY_MARK_0); }

bool tag_get(const radix_tree_node *node, unsigned tag, unsigned offset)
{
	return node->marks[tag][offset / 32] & (1ul << (offset % 32));
}
void tag_set(radix_tree_node *node, unsigned tag, unsigned offset)
{
	node->marks[tag][offset / 32] |= 1ul << (offset % 32);
}
void tag_clear(radix_tree_node *node, unsigned tag, unsigned offset)
{
	node->marks[tag][offset / 32] &= ~(1ul << (offset % 32));
}
bool any_tag_set(const radix_tree_node *node, unsigned tag) { return node->marks[tag][0] || node->marks[tag][1]; }
void all_tag_set(radix_tree_node *node, unsigned tag)
{
	node->marks[tag][0] = ~0ul;
	node->marks[tag][1] = ~0ul;
}

// Largest index below a node (capped to 32 bits).
u64 node_maxindex(const radix_tree_node *node)
{
	return ((u64)64 << node->shift) - 1;
}

// Shift one above the top node (0 without nodes), the top entry and the largest index held.
unsigned load_root(const radix_tree_root *root, void **nodep, u64 *maxindex)
{
	void *node = READ_ONCE(root->head);
	*nodep = node;
	if (xa_is_node(node)) {
		radix_tree_node *n = xa_to_node(node);
		*maxindex = node_maxindex(n);
		return n->shift + XA_CHUNK_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

unsigned slot_offset(const radix_tree_node *node, void **slot)
{
	return node ? (unsigned)(slot - (void **)node->slots) : 0;
}

radix_tree_node *node_get(radix_tree_root *root, gfp_t gfp, radix_tree_node *parent, unsigned shift,
			  unsigned offset, unsigned count, unsigned values)
{
	radix_tree_node *ret = nullptr;
	// Callers that cannot sleep (inside their own lock) fall back on the preloaded nodes.
	if (!gfpflags_allow_blocking(gfp) && !in_interrupt()) {
		ret = (radix_tree_node *)kmem_cache_alloc_noprof(xarray_node_cache, gfp | __GFP_NOWARN);
		if (!ret) {
			radix_preload_pool *pool = this_cpu_ptr(&radix_preloads);
			if (pool->count) {
				ret = pool->nodes;
				pool->nodes = ret->parent;
				pool->count--;
			}
		}
	} else {
		ret = (radix_tree_node *)kmem_cache_alloc_noprof(xarray_node_cache, gfp);
	}
	if (!ret)
		return nullptr;
	BUG_ON(xa_is_internal(ret));
	ret->shift = shift;
	ret->offset = offset;
	ret->count = count;
	ret->value_count = values;
	ret->parent = parent;
	ret->array = root;
	return ret;
}

void node_free(radix_tree_node *node)
{
	WARN_ON_ONCE(!list_empty(&node->private_link));
	radix_tree_node_rcu_free(node);
}

int preload_fill(gfp_t gfp, unsigned nr)
{
	gfp &= ~__GFP_ACCOUNT;
	preempt_disable();
	radix_preload_pool *pool = this_cpu_ptr(&radix_preloads);
	while (pool->count < nr) {
		preempt_enable();
		radix_tree_node *node = (radix_tree_node *)kmem_cache_alloc_noprof(xarray_node_cache, gfp);
		if (!node)
			return -ENOMEM;
		preempt_disable();
		pool = this_cpu_ptr(&radix_preloads);
		if (pool->count < nr) {
			node->parent = pool->nodes;
			pool->nodes = node;
			pool->count++;
		} else {
			kmem_cache_free(xarray_node_cache, node);
		}
	}
	return 0;
}

// Grows the tree until it holds `index`; returns the shift one above the new top, or -ENOMEM.
int extend(radix_tree_root *root, gfp_t gfp, u32 index, unsigned shift)
{
	// maxshift: the shift the top node needs; `shift` is the shift of the next node on top.
	unsigned maxshift = shift;
	while ((u64)index > ((u64)64 << maxshift) - 1)
		maxshift += XA_CHUNK_SHIFT;
	void *entry = root->head;
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		return maxshift + XA_CHUNK_SHIFT;
	do {
		radix_tree_node *node = node_get(root, gfp, nullptr, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;
		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}
		if (xa_is_node(entry)) {
			radix_tree_node *old = xa_to_node(entry);
			old->parent = node;
			old->offset = 0;
		} else if (xa_is_value(entry)) {
			node->value_count = 1;
		}
		node->slots[0] = entry;
		entry = xa_mk_node(node);
		rcu_assign_pointer(root->head, entry);
		shift += XA_CHUNK_SHIFT;
	} while (shift <= maxshift);
	return maxshift + XA_CHUNK_SHIFT;
}

void node_tag_set(radix_tree_root *root, radix_tree_node *node, unsigned tag, unsigned offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

void node_tag_clear(radix_tree_root *root, radix_tree_node *node, unsigned tag, unsigned offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

// Collapses a top node with a single child (an IDR keeps its leaf: ID 0 lives in a node).
bool shrink(radix_tree_root *root)
{
	bool shrunk = false;
	for (;;) {
		void *top = root->head;
		if (!xa_is_node(top))
			break;
		radix_tree_node *node = xa_to_node(top);
		if (node->count != 1)
			break;
		void *child = node->slots[0];
		if (!child)
			break;
		if (!xa_is_node(child) && (node->shift || is_idr(root)))
			break;
		if (xa_is_node(child))
			xa_to_node(child)->parent = nullptr;
		rcu_assign_pointer(root->head, child);
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);
		node->count = 0;
		if (!xa_is_node(child))
			WRITE_ONCE(node->slots[0], XA_RETRY_ENTRY);
		node_free(node);
		shrunk = true;
	}
	return shrunk;
}

// Removes empty nodes from `node` up; true when any node was freed.
bool delete_node(radix_tree_root *root, radix_tree_node *node)
{
	bool deleted = false;
	do {
		if (node->count) {
			if (xa_is_node(root->head) && node == xa_to_node(root->head))
				deleted |= shrink(root);
			return deleted;
		}
		radix_tree_node *parent = node->parent;
		if (parent) {
			WRITE_ONCE(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			if (!is_idr(root))
				root_tag_clear_all(root);
			rcu_assign_pointer(root->head, nullptr);
		}
		node_free(node);
		deleted = true;
		node = parent;
	} while (node);
	return deleted;
}

bool remove_slot(radix_tree_root *root, radix_tree_node *node, void **slot)
{
	void *old = *slot;
	unsigned offset = slot_offset(node, slot);
	if (is_idr(root)) {
		node_tag_set(root, node, IDR_FREE, offset);
	} else {
		for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	}
	WRITE_ONCE(*slot, nullptr);
	if (!node)
		return false;
	node->count--;
	if (xa_is_value(old))
		node->value_count--;
	return delete_node(root, node);
}

} // namespace

int radix_tree_cpu_dead(unsigned int cpu)
{
	radix_preload_pool *pool = per_cpu_ptr(&radix_preloads, cpu);
	while (pool->nodes) {
		radix_tree_node *node = pool->nodes;
		pool->nodes = node->parent;
		node->parent = nullptr;
		kmem_cache_free(xarray_node_cache, node);
		pool->count--;
	}
	pool->count = 0;
	return 0;
}

int radix_tree_preload(gfp_t gfp)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp));
	return preload_fill(gfp, RADIX_PRELOAD_NODES);
}

int radix_tree_maybe_preload(gfp_t gfp)
{
	if (gfpflags_allow_blocking(gfp))
		return preload_fill(gfp, RADIX_PRELOAD_NODES);
	preempt_disable();
	return 0;
}

void idr_preload(gfp_t gfp)
{
	if (preload_fill(gfp, RADIX_PRELOAD_NODES))
		preempt_disable();
}

int radix_tree_insert(radix_tree_root *root, u32 index, void *item)
{
	BUG_ON(xa_is_internal(item));
	gfp_t gfp = root_gfp(root);
	void *child;
	u64 maxindex;
	unsigned shift = load_root(root, &child, &maxindex);
	radix_tree_node *node = nullptr;
	void **slot = &root->head;
	unsigned offset = 0;

	if (index > maxindex) {
		int err = extend(root, gfp, index, shift);
		if (err < 0)
			return err;
		shift = err;
		child = root->head;
	}
	while (shift > 0) {
		shift -= XA_CHUNK_SHIFT;
		if (!child) {
			child = node_get(root, gfp, node, shift, offset, 0, 0);
			if (!child)
				return -ENOMEM;
			rcu_assign_pointer(*slot, xa_mk_node((radix_tree_node *)child));
			if (node)
				node->count++;
			child = xa_mk_node((radix_tree_node *)child);
		} else if (!xa_is_node(child)) {
			break;
		}
		node = xa_to_node(child);
		offset = (index >> node->shift) & XA_CHUNK_MASK;
		child = node->slots[offset];
		slot = &node->slots[offset];
	}
	if (*slot)
		return -EEXIST;
	if (!is_idr(root)) {
		for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			BUG_ON(node ? tag_get(node, tag, offset) : root_tag_get(root, tag));
	}
	rcu_assign_pointer(*slot, item);
	if (node) {
		node->count++;
		if (xa_is_value(item))
			node->value_count++;
	}
	return 0;
}

void *__radix_tree_lookup(const radix_tree_root *root, u32 index, radix_tree_node **nodep, void ***slotp)
{
	radix_tree_node *parent;
	void **slot;
	void *node;
restart:
	parent = nullptr;
	slot = (void **)&root->head;
	u64 maxindex;
	load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (xa_is_node(node)) {
		parent = xa_to_node(node);
		unsigned offset = (index >> parent->shift) & XA_CHUNK_MASK;
		slot = &parent->slots[offset];
		node = READ_ONCE(*slot);
		if (node == XA_RETRY_ENTRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}
	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void *radix_tree_lookup(const radix_tree_root *root, u32 index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

void **radix_tree_lookup_slot(const radix_tree_root *root, u32 index)
{
	void **slot;
	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item)
{
	void *old = *slot;
	int count = !!item - !!old;
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	// Without the node the counts cannot follow: only the head may change them.
	WARN_ON_ONCE(slot != (void **)&root->head && (count || values));
	rcu_assign_pointer(*slot, item);
}

bool radix_tree_node_tag_get(const radix_tree_root *root, const radix_tree_node *node, unsigned tag,
			     unsigned offset)
{
	return node ? tag_get(node, tag, offset) : root_tag_get(root, tag);
}

void radix_tree_idr_replace(radix_tree_root *, radix_tree_node *node, void **slot, void *item)
{
	void *old = *slot;
	if (node)
		node->value_count += !!xa_is_value(item) - !!xa_is_value(old);
	rcu_assign_pointer(*slot, item);
}

void *radix_tree_delete_item(radix_tree_root *root, u32 index, void *item)
{
	radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) || radix_tree_node_tag_get(root, node, IDR_FREE, slot_offset(node, slot))))
		return nullptr;
	if (item && entry != item)
		return nullptr;
	remove_slot(root, node, slot);
	return entry;
}

void *radix_tree_delete(radix_tree_root *root, u32 index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

void *radix_tree_tag_set(radix_tree_root *root, u32 index, unsigned tag)
{
	void *node;
	u64 maxindex;
	load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);
	while (xa_is_node(node)) {
		radix_tree_node *parent = xa_to_node(node);
		unsigned offset = (index >> parent->shift) & XA_CHUNK_MASK;
		node = parent->slots[offset];
		BUG_ON(!node);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
		if (!parent->shift)
			break;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

void *radix_tree_tag_clear(radix_tree_root *root, u32 index, unsigned tag)
{
	radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!entry)
		return nullptr;
	node_tag_clear(root, node, tag, slot_offset(node, slot));
	return entry;
}

int radix_tree_tag_get(const radix_tree_root *root, u32 index, unsigned tag)
{
	if (!root_tag_get(root, tag))
		return 0;
	void *node;
	u64 maxindex;
	load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;
	while (xa_is_node(node)) {
		radix_tree_node *parent = xa_to_node(node);
		unsigned offset = (index >> parent->shift) & XA_CHUNK_MASK;
		if (!tag_get(parent, tag, offset))
			return 0;
		node = READ_ONCE(parent->slots[offset]);
		if (node == XA_RETRY_ENTRY || !parent->shift)
			break;
	}
	return 1;
}

static void set_iter_tags(radix_iter *iter, const radix_tree_node *node, unsigned offset, unsigned tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	unsigned word = offset / 32, bit = offset % 32;
	u32 tags = node->marks[tag][word] >> bit;
	if (word == 0) {
		if (bit)
			tags |= node->marks[tag][1] << (32 - bit);
		iter->next_index = iter->index + 32;
	}
	iter->tags = tags;
}

void **radix_tree_next_chunk(const radix_tree_root *root, radix_iter *iter, unsigned flags)
{
	unsigned tag = flags & RADIX_ITER_TAG_MASK;
	bool tagged = flags & RADIX_ITER_TAGGED;
	if (tagged && !root_tag_get(root, tag))
		return nullptr;
	u64 index = iter->next_index;
	if (!index && iter->index)
		return nullptr;
	radix_tree_node *node;
	unsigned offset;
	void *child;
restart:
	u64 maxindex;
	load_root(root, &child, &maxindex);
	if (index > maxindex || !child)
		return nullptr;
	if (!xa_is_node(child)) {
		iter->index = (u32)index;
		iter->next_index = (u32)(maxindex + 1);
		iter->tags = 1;
		iter->node = nullptr;
		return (void **)&root->head;
	}
	do {
		node = xa_to_node(child);
		offset = (index >> node->shift) & XA_CHUNK_MASK;
		child = READ_ONCE(node->slots[offset]);
		if (tagged ? !tag_get(node, tag, offset) : !child) {
			if (flags & RADIX_ITER_CONTIG)
				return nullptr;
			if (tagged) {
				offset = offset + 1 < XA_CHUNK_SIZE ? _find_next_bit(node->marks[tag], 64, offset + 1) : 64;
			} else {
				while (++offset < XA_CHUNK_SIZE)
					if (READ_ONCE(node->slots[offset]))
						break;
			}
			index &= ~node_maxindex(node);
			index += (u64)offset << node->shift;
			if (index > 0xFFFFFFFFu || index == 0)
				return nullptr;
			if (offset == XA_CHUNK_SIZE)
				goto restart;
			child = READ_ONCE(node->slots[offset]);
		}
		if (!child)
			goto restart;
		if (child == XA_RETRY_ENTRY)
			break;
	} while (node->shift && xa_is_node(child));

	iter->index = (u32)((index & ~node_maxindex(node)) | ((u64)offset << node->shift));
	iter->next_index = (u32)((index | node_maxindex(node)) + 1);
	iter->node = node;
	if (tagged)
		set_iter_tags(iter, node, offset, tag);
	return &node->slots[offset];
}

void **radix_tree_next_slot(void **slot, radix_iter *iter, unsigned flags)
{
	// A resumed iteration starts a new chunk.
	if (!slot)
		return nullptr;
	if (flags & RADIX_ITER_TAGGED) {
		iter->tags >>= 1;
		if (!iter->tags)
			return nullptr;
		unsigned n = __builtin_ctz(iter->tags);
		iter->tags >>= n;
		iter->index += n + 1;
		return slot + n + 1;
	}
	while (iter->index + 1 < iter->next_index || (iter->next_index == 0 && iter->index != 0xFFFFFFFFu)) {
		if (!iter->node)
			return nullptr;
		iter->index++;
		slot++;
		if (READ_ONCE(*slot))
			return slot;
		if (flags & RADIX_ITER_CONTIG)
			return nullptr;
	}
	return nullptr;
}

void **radix_tree_iter_resume(void **, radix_iter *iter)
{
	iter->next_index = iter->index + 1;
	iter->tags = 0;
	return nullptr;
}

void radix_tree_iter_delete(radix_tree_root *root, radix_iter *iter, void **slot)
{
	if (remove_slot(root, iter->node, slot))
		iter->index = iter->next_index;
}

unsigned radix_tree_gang_lookup(const radix_tree_root *root, void **results, u32 first, unsigned max_items)
{
	radix_iter iter;
	void **slot;
	unsigned n = 0;
	if (!max_items)
		return 0;
	radix_tree_for_each_slot(slot, root, &iter, first) {
		void *entry = READ_ONCE(*slot);
		if (!entry)
			continue;
		if (xa_is_internal(entry)) {
			slot = radix_tree_iter_resume(slot, &iter);
			iter.next_index = iter.index;
			continue;
		}
		results[n++] = entry;
		if (n == max_items)
			break;
	}
	return n;
}

unsigned radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results, u32 first,
				    unsigned max_items, unsigned tag)
{
	radix_iter iter;
	void **slot;
	unsigned n = 0;
	if (!max_items)
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first, tag) {
		void *entry = READ_ONCE(*slot);
		if (!entry)
			continue;
		if (xa_is_internal(entry)) {
			slot = radix_tree_iter_resume(slot, &iter);
			iter.next_index = iter.index;
			continue;
		}
		results[n++] = entry;
		if (n == max_items)
			break;
	}
	return n;
}

unsigned radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results, u32 first,
					 unsigned max_items, unsigned tag)
{
	radix_iter iter;
	void **slot;
	unsigned n = 0;
	if (!max_items)
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first, tag) {
		results[n++] = slot;
		if (n == max_items)
			break;
	}
	return n;
}

void **idr_get_free(radix_tree_root *root, radix_iter *iter, gfp_t gfp, u32 max)
{
	radix_tree_node *node = nullptr;
	void *child;
	void **slot = &root->head;
	u64 maxindex;
	u64 start = iter->next_index;
	unsigned offset = 0;
	unsigned shift;
grow:
	shift = load_root(root, &child, &maxindex);
	if (!root_tag_get(root, IDR_FREE) && start < maxindex + 1)
		start = maxindex + 1;
	if (start > max)
		return (void **)ERR_PTR(-ENOSPC);
	if (start > maxindex || !child) {
		int err = extend(root, gfp, (u32)start, shift);
		if (err < 0)
			return (void **)ERR_PTR(err);
		shift = err;
		child = root->head;
	}
	slot = &root->head;
	node = nullptr;
	offset = 0;
	while (shift) {
		shift -= XA_CHUNK_SHIFT;
		if (!child) {
			radix_tree_node *n = node_get(root, gfp, node, shift, offset, 0, 0);
			if (!n)
				return (void **)ERR_PTR(-ENOMEM);
			all_tag_set(n, IDR_FREE);
			child = xa_mk_node(n);
			rcu_assign_pointer(*slot, child);
			if (node)
				node->count++;
		} else if (!xa_is_node(child)) {
			break;
		}
		node = xa_to_node(child);
		offset = (start >> node->shift) & XA_CHUNK_MASK;
		child = node->slots[offset];
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = offset + 1 < XA_CHUNK_SIZE ? _find_next_bit(node->marks[IDR_FREE], 64, offset + 1) : 64;
			start = (start & ~node_maxindex(node)) + ((u64)offset << node->shift);
			if (start > max || start > 0xFFFFFFFFu)
				return (void **)ERR_PTR(-ENOSPC);
			while (offset == XA_CHUNK_SIZE) {
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = node->slots[offset];
		}
		slot = &node->slots[offset];
	}
	iter->index = (u32)start;
	u64 end = start | node_maxindex(node);
	iter->next_index = (u32)(1 + (end < max ? end : max));
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);
	return slot;
}

void radix_tree_iter_replace(radix_tree_root *, const radix_iter *iter, void **slot, void *item)
{
	radix_tree_node *node = iter->node;
	// The slot was free: it counts from now on, whatever the pointer.
	if (node) {
		node->count++;
		if (xa_is_value(item))
			node->value_count++;
	}
	rcu_assign_pointer(*slot, item);
}

void radix_tree_iter_tag_clear(radix_tree_root *root, const radix_iter *iter, unsigned tag)
{
	node_tag_clear(root, iter->node, tag, iter->index & XA_CHUNK_MASK);
}

void radix_tree_free_all(radix_tree_root *root)
{
	void *top = root->head;
	if (xa_is_node(top)) {
		radix_tree_node *node = xa_to_node(top);
		unsigned offset = 0;
		for (;;) {
			void *entry = node->slots[offset];
			if (node->shift && xa_is_node(entry)) {
				node = xa_to_node(entry);
				offset = 0;
				continue;
			}
			offset++;
			while (offset == XA_CHUNK_SIZE) {
				radix_tree_node *parent = node->parent;
				offset = node->offset + 1;
				bool last = node == xa_to_node(top);
				node_free(node);
				if (last)
					goto done;
				node = parent;
			}
		}
	}
done:
	rcu_assign_pointer(root->head, nullptr);
	root_tag_clear_all(root);
	if (is_idr(root))
		root_tag_set(root, IDR_FREE);
}
