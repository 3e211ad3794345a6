// XArray: node cache and RCU freeing of nodes, and the cursor operations (walks, path building,
// stores with node creation and removal, searches, steps and marks).
#include <zantor/bug.h>
#include <zantor/cpuhotplug.h>
#include <zantor/errno.h>
#include <zantor/find.h>
#include <zantor/kmem_cache.h>
#include <zantor/rcupdate.h>
#include <zantor/string.h>
#include <zantor/xarray.h>

kmem_cache *xarray_node_cache;

static_assert(sizeof(list_head) == sizeof(rcu_head), "private_link doubles as the RCU record");

// Nodes handed to RCU carry this in `array`.
#define XA_RCU_FREE ((xarray *)1)

void xa_node_ctor(void *obj)
{
	radix_tree_node *node = (radix_tree_node *)obj;
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_link);
}

int radix_tree_cpu_dead(unsigned int cpu);

void radix_tree_cache_init(void)
{
	if (xarray_node_cache)
		return;
	xarray_node_cache = kmem_cache_create("radix_tree_node", sizeof(radix_tree_node), 0,
					      SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, xa_node_ctor);
	int ret = cpuhp_setup_state_nocalls(CPUHP_RADIX_DEAD, "lib/radix:dead", nullptr, radix_tree_cpu_dead);
	BUG_ON(ret < 0);
}

static void xa_node_rcu_free(rcu_head *head)
{
	radix_tree_node *node = (radix_tree_node *)((char *)head - offsetof(radix_tree_node, private_link));
	xa_node_ctor(node);
	kmem_cache_free(xarray_node_cache, node);
}

static void xa_node_free(radix_tree_node *node)
{
	node->array = XA_RCU_FREE;
	call_rcu((rcu_head *)&node->private_link, xa_node_rcu_free);
}

void radix_tree_node_rcu_free(radix_tree_node *node)
{
	xa_node_free(node);
}

// ----- flags and marks ------------------------------------------------------------------------

static bool xa_track_free(const xarray *xa) { return xa->flags & XARRAY_TRACK_FREE; }
static bool xa_zero_busy(const xarray *xa) { return xa->flags & XARRAY_ZERO_BUSY; }
static void xa_mark_set(xarray *xa, xa_mark_t mark)
{
	if (!(xa->flags & (XARRAY_MARK_0 << mark)))
		WRITE_ONCE(xa->flags, xa->flags | (XARRAY_MARK_0 << mark));
}
static void xa_mark_clear(xarray *xa, xa_mark_t mark)
{
	if (xa->flags & (XARRAY_MARK_0 << mark))
		WRITE_ONCE(xa->flags, xa->flags & ~(XARRAY_MARK_0 << mark));
}

static bool node_get_mark(const radix_tree_node *node, unsigned offset, xa_mark_t mark)
{
	return node->marks[mark][offset / 32] & (1ul << (offset % 32));
}
// True when the bit was already set.
static bool node_set_mark(radix_tree_node *node, unsigned offset, xa_mark_t mark)
{
	unsigned long bit = 1ul << (offset % 32);
	unsigned long *w = &node->marks[mark][offset / 32];
	bool was = *w & bit;
	WRITE_ONCE(*w, *w | bit);
	return was;
}
// True when the bit was set.
static bool node_clear_mark(radix_tree_node *node, unsigned offset, xa_mark_t mark)
{
	unsigned long bit = 1ul << (offset % 32);
	unsigned long *w = &node->marks[mark][offset / 32];
	bool was = *w & bit;
	WRITE_ONCE(*w, *w & ~bit);
	return was;
}
static bool node_any_mark(const radix_tree_node *node, xa_mark_t mark)
{
	return node->marks[mark][0] || node->marks[mark][1];
}
static void node_mark_all(radix_tree_node *node, xa_mark_t mark)
{
	node->marks[mark][0] = ~0ul;
	node->marks[mark][1] = ~0ul;
}

// ----- index arithmetic -------------------------------------------------------------------------

static unsigned get_offset(u32 index, const radix_tree_node *node)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}

// Indices covered by a node, minus one (2^36 - 1 for a shift of 30).
static u64 node_mask(const radix_tree_node *node)
{
	return ((u64)XA_CHUNK_SIZE << node->shift) - 1;
}

// Largest index the head's tree can hold: 0 for a head without nodes.
static u64 max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	u64 m = node_mask(xa_to_node(entry));
	return m > 0xFFFFFFFFu ? 0xFFFFFFFFu : m;
}

// Largest index the cursor's operation touches. A multi-index range at index 0 asks one more so
// that it never fits in the head; the whole space caps at 0xFFFFFFFF.
static u64 xas_max(const xas_cursor *xas)
{
	u64 max = xas->index;
	if (xas->shift || xas->sibs) {
		u64 size = (u64)(xas->sibs + 1) << xas->shift;
		max = xas->index + size - 1;
		if (xas->index == 0)
			max = size;
		if (max > 0xFFFFFFFFu)
			max = 0xFFFFFFFFu;
	}
	return max;
}

static void *set_bounds(xas_cursor *xas)
{
	xas->node = CURSOR_BOUNDS;
	return nullptr;
}

static void xas_update(const xas_cursor *xas, radix_tree_node *node)
{
	if (xas->update)
		xas->update(node);
}

// Moves the index to the first index of slot `offset` of the cursor's node.
static void xas_move_index(xas_cursor *xas, unsigned offset)
{
	unsigned shift = xas->node->shift;
	u64 idx = ((u64)xas->index & ~node_mask(xas->node)) + ((u64)offset << shift);
	xas->index = (u32)idx;
}

// ----- walks ------------------------------------------------------------------------------------

static void *xas_reload(xas_cursor *xas)
{
	radix_tree_node *node = xas->node;
	if (!node)
		return READ_ONCE(xas->array->head);
	unsigned offset = get_offset(xas->index, node);
	void *entry = READ_ONCE(node->slots[offset]);
	if (xa_is_sibling(entry)) {
		offset = xa_to_sibling(entry);
		entry = READ_ONCE(node->slots[offset]);
	}
	xas->offset = offset;
	return entry;
}

static void *xas_start(xas_cursor *xas)
{
	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;
	void *entry = READ_ONCE(xas->array->head);
	if (!xa_is_node(entry)) {
		if (xas->index)
			return set_bounds(xas);
	} else if ((xas->index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK) {
		return set_bounds(xas);
	}
	xas->node = nullptr;
	return entry;
}

static void *xas_descend(xas_cursor *xas, radix_tree_node *node)
{
	unsigned offset = get_offset(xas->index, node);
	void *entry = READ_ONCE(node->slots[offset]);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	while (xa_is_sibling(entry)) {
		offset = xa_to_sibling(entry);
		entry = READ_ONCE(node->slots[offset]);
		// A sibling of a slot that became a node: a split is racing with us.
		if (node->shift && xa_is_node(entry))
			entry = XA_RETRY_ENTRY;
	}
	xas->node = node;
	xas->offset = offset;
	return entry;
}

void *xas_load(xas_cursor *xas)
{
	void *entry = xas_start(xas);
	while (xa_is_node(entry)) {
		radix_tree_node *node = xa_to_node(entry);
		if (xas->shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

// ----- node supply ------------------------------------------------------------------------------

static gfp_t xas_gfp(const xas_cursor *xas, gfp_t gfp)
{
	if (xas->array->flags & XARRAY_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	return gfp;
}

void xas_destroy(xas_cursor *xas)
{
	radix_tree_node *node = xas->alloc;
	xas->alloc = nullptr;
	while (node) {
		radix_tree_node *next = node->parent;
		// Split preallocations are already filled: back to the constructed state first.
		xa_node_ctor(node);
		kmem_cache_free(xarray_node_cache, node);
		node = next;
	}
}

bool xas_nomem(xas_cursor *xas, gfp_t gfp)
{
	if (xas_error(xas) != -ENOMEM) {
		xas_destroy(xas);
		return false;
	}
	radix_tree_node *node =
		(radix_tree_node *)kmem_cache_alloc_lru_noprof(xarray_node_cache, xas->lru, xas_gfp(xas, gfp));
	if (!node)
		return false;
	node->parent = xas->alloc;
	xas->alloc = node;
	xas->node = CURSOR_RESTART;
	return true;
}

static radix_tree_node *xas_alloc(xas_cursor *xas, unsigned shift)
{
	radix_tree_node *parent = xas_is_node(xas) ? xas->node : nullptr;
	radix_tree_node *node = xas->alloc;
	if (node) {
		xas->alloc = node->parent;
	} else {
		node = (radix_tree_node *)kmem_cache_alloc_lru_noprof(xarray_node_cache, xas->lru,
								       xas_gfp(xas, GFP_NOWAIT));
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}
	if (parent) {
		node->offset = xas->offset;
		parent->count++;
		xas_update(xas, parent);
	} else {
		node->offset = 0;
	}
	node->shift = shift;
	node->count = 0;
	node->value_count = 0;
	node->parent = parent;
	node->array = xas->array;
	return node;
}

// ----- building the path ------------------------------------------------------------------------

// Grows the tree until the top spans the cursor's range. Returns the shift one level above the
// top node (0 when the head itself can hold the entry), or -1 on allocation failure.
static int xas_expand(xas_cursor *xas, void *head)
{
	xarray *xa = xas->array;
	u64 max = xas_max(xas);
	unsigned shift = 0;
	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return shift + XA_CHUNK_SHIFT;
	}
	radix_tree_node *node = nullptr;
	if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->node = nullptr;
	while (max > (shift ? ((u64)XA_CHUNK_SIZE << (shift - XA_CHUNK_SHIFT)) - 1 : 0)) {
		radix_tree_node *top = xas_alloc(xas, shift);
		if (!top)
			return -1;
		top->count = 1;
		if (xa_is_value(head))
			top->value_count = 1;
		RCU_INIT_POINTER(top->slots[0], head);
		for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(top, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(top, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(top, 0, mark);
			}
		}
		if (node) {
			node->parent = top;
			node->offset = 0;
		}
		head = xa_mk_node(top);
		rcu_assign_pointer(xa->head, head);
		xas_update(xas, top);
		node = top;
		shift += XA_CHUNK_SHIFT;
	}
	xas->node = node;
	return shift;
}

void *xas_create(xas_cursor *xas, bool allow_root)
{
	xarray *xa = xas->array;
	void *entry;
	void **slot;
	radix_tree_node *node = xas->node;
	int shift;
	unsigned order = xas->shift;

	if (xas_top(node)) {
		entry = xa->head;
		xas->node = nullptr;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry);
		if (shift < 0)
			return nullptr;
		if (!shift && !allow_root)
			shift = XA_CHUNK_SHIFT;
		entry = xa->head;
		slot = &xa->head;
		xas->node = nullptr;
	} else if (xas_error(xas)) {
		return nullptr;
	} else if (node) {
		unsigned offset = xas->offset;
		shift = node->shift;
		entry = node->slots[offset];
		slot = &node->slots[offset];
	} else {
		shift = 0;
		entry = xa->head;
		slot = &xa->head;
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			rcu_assign_pointer(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->offset];
	}
	return entry;
}

// ----- stores -----------------------------------------------------------------------------------

// Releases a subtree: every slot becomes the retry entry, every node goes to RCU.
void xas_release_subtree(xas_cursor *xas, radix_tree_node *top)
{
	unsigned offset = 0;
	radix_tree_node *node = top;
	for (;;) {
		void *entry = node->slots[offset];
		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			WRITE_ONCE(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			radix_tree_node *parent = node->parent;
			offset = node->offset + 1;
			node->count = 0;
			node->value_count = 0;
			xas_update(xas, node);
			// The node is only queued: its parent and offset stay readable below.
			xa_node_free(node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

// Collapses a top node that holds a single entry at slot 0 into the head.
static void xas_shrink(xas_cursor *xas)
{
	xarray *xa = xas->array;
	radix_tree_node *node = xas->node;
	for (;;) {
		if (node->count != 1)
			break;
		void *entry = node->slots[0];
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->node = CURSOR_BOUNDS;
		rcu_assign_pointer(xa->head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);
		node->count = 0;
		node->value_count = 0;
		if (!xa_is_node(entry))
			WRITE_ONCE(node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_free(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		node->parent = nullptr;
	}
}

// Removes empty nodes from the cursor's node upwards, then shrinks the top.
static void xas_delete_node(xas_cursor *xas)
{
	radix_tree_node *node = xas->node;
	for (;;) {
		if (node->count)
			break;
		radix_tree_node *parent = node->parent;
		xas->node = parent;
		xas->offset = node->offset;
		xa_node_free(node);
		if (!parent) {
			rcu_assign_pointer(xas->array->head, nullptr);
			xas->node = CURSOR_BOUNDS;
			return;
		}
		WRITE_ONCE(parent->slots[xas->offset], nullptr);
		parent->count--;
		xas_update(xas, parent);
		node = parent;
	}
	if (!node->parent)
		xas_shrink(xas);
}

static void update_node(xas_cursor *xas, radix_tree_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;
	node->count += count;
	node->value_count += values;
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

// Marks of a multi-index range live on its first slot.
static void xas_squash_marks(radix_tree_node *node, unsigned first, unsigned last)
{
	for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
		bool any = false;
		for (unsigned i = first + 1; i <= last && i < XA_CHUNK_SIZE; i++)
			any |= node_clear_mark(node, i, mark);
		if (any)
			node_set_mark(node, first, mark);
	}
}

void *xas_store(xas_cursor *xas, void *entry)
{
	radix_tree_node *node;
	void **slot;
	unsigned offset, max;
	int count = 0, values = 0;
	void *first, *next, *ret;
	bool value = xa_is_value(entry);

	if (entry)
		first = xas_create(xas, !xa_is_node(entry) && !xa_is_zero(entry));
	else
		first = xas_load(xas);

	if (xas_invalid(xas))
		return first;
	node = xas->node;
	if (node && xas->shift < node->shift)
		xas->sibs = 0;
	if (first == entry && !xas->sibs)
		return first;

	ret = first;
	next = first;
	offset = xas->offset;
	max = xas->offset + xas->sibs;
	if (node) {
		// Entries of several slots (a range store makes runs of any length) may overlap the
		// range without nesting in it: an entry the walk entered through a sibling slot, and
		// one that starts inside the range, are replaced whole, and the range still reaches
		// its own last slot. No sibling is left naming a slot that changes hands.
		if (node->shift == xas->shift && xas->sibs)
			max = get_offset(xas->index, node) + xas->sibs;
		while (entry && max < XA_CHUNK_MASK && xa_is_sibling(node->slots[max + 1]) &&
		       xa_to_sibling(node->slots[max + 1]) <= max)
			max++;
		slot = &node->slots[offset];
		if (max > offset)
			xas_squash_marks(node, offset, max);
	} else {
		slot = &xas->array->head;
	}
	if (!entry)
		xas_init_marks(xas);

	bool track = xas->array->flags & XARRAY_TRACK_FREE;
	for (;;) {
		rcu_assign_pointer(*slot, entry);
		if (xa_is_node(next) && (!node || node->shift))
			xas_release_subtree(xas, xa_to_node(next));
		if (!node)
			break;
		// Every slot a delete empties is free, siblings included (their marks were never set).
		if (!entry && track)
			node_set_mark(node, offset, XA_FREE_MARK);
		count += !next - !entry;
		values += !xa_is_value(first) - !value;
		if (entry) {
			if (offset == max)
				break;
			if (!xa_is_sibling(entry))
				entry = xa_mk_sibling(xas->offset);
		} else if (offset == XA_CHUNK_MASK) {
			break;
		}
		next = node->slots[++offset];
		if (!xa_is_sibling(next)) {
			if (!entry && offset > max)
				break;
			first = next;
		}
		slot++;
	}
	update_node(xas, node, count, values);
	return ret;
}

// ----- marks ------------------------------------------------------------------------------------

bool xas_get_mark(const xas_cursor *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->node)
		return xa_marked(xas->array, mark);
	return node_get_mark(xas->node, xas->offset, mark);
}

void xas_set_mark(const xas_cursor *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return;
	radix_tree_node *node = xas->node;
	unsigned offset = xas->offset;
	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}
	xa_mark_set(xas->array, mark);
}

void xas_clear_mark(const xas_cursor *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return;
	radix_tree_node *node = xas->node;
	unsigned offset = xas->offset;
	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}
	xa_mark_clear(xas->array, mark);
}

void xas_init_marks(const xas_cursor *xas)
{
	for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
		if (xa_track_free(xas->array) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

unsigned xas_get_order(xas_cursor *xas)
{
	if (!xas_is_node(xas))
		return 0;
	radix_tree_node *node = xas->node;
	unsigned sibs = 0;
	for (unsigned i = xas->offset + 1; i < XA_CHUNK_SIZE; i++) {
		void *e = node->slots[i];
		if (!xa_is_sibling(e) || xa_to_sibling(e) != xas->offset)
			break;
		sibs++;
	}
	unsigned order = node->shift;
	while ((2u << (order - node->shift)) <= sibs + 1 && order - node->shift < 6)
		order++;
	return order;
}

// ----- searches and steps -----------------------------------------------------------------------

// First index of the slot after the cursor's one (0 after the very last index).
static void xas_advance(xas_cursor *xas)
{
	unsigned shift = xas->node->shift;
	u32 mask = shift < 32 ? (1u << shift) - 1 : 0xFFFFFFFFu;
	xas->index = (xas->index | mask) + 1;
	xas->offset++;
}

void *xas_find(xas_cursor *xas, u32 max)
{
	if (xas_error(xas) || xas->node == CURSOR_BOUNDS)
		return nullptr;
	if (xas->index > max)
		return set_bounds(xas);
	if (!xas->node) {
		xas->index = 1;
		return set_bounds(xas);
	}
	if (xas->node == CURSOR_RESTART) {
		void *entry = xas_load(xas);
		if (entry || !xas_is_node(xas))
			return entry;
	} else if (xas->offset != get_offset(xas->index, xas->node)) {
		// The cursor stands on the first slot of a multi-index entry while its index lies in a
		// later slot of it: continue from the slot that holds the index, so that index and
		// offset move together.
		xas->offset = get_offset(xas->index, xas->node);
	}

	xas_advance(xas);
	while (xas->node && xas->index <= max) {
		if (xas->offset == XA_CHUNK_SIZE) {
			xas->offset = xas->node->offset + 1;
			xas->node = xas->node->parent;
			continue;
		}
		void *entry = READ_ONCE(xas->node->slots[xas->offset]);
		if (xa_is_node(entry)) {
			xas->node = xa_to_node(entry);
			xas->offset = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;
		xas_advance(xas);
	}
	if (!xas->node)
		xas->node = CURSOR_BOUNDS;
	return nullptr;
}

// Next slot at or after `offset` whose bit is set (64 for none).
static unsigned node_next_marked(const radix_tree_node *node, unsigned offset, xa_mark_t mark)
{
	if (offset >= XA_CHUNK_SIZE)
		return XA_CHUNK_SIZE;
	return _find_next_bit(node->marks[mark], XA_CHUNK_SIZE, offset);
}

void *xas_find_marked(xas_cursor *xas, u32 max, xa_mark_t mark)
{
	bool advance = true;
	void *entry;

	if (xas_error(xas))
		return nullptr;
	if (xas->index > max)
		goto max;
	if (!xas->node) {
		xas->index = 1;
		goto out;
	} else if (xas_top(xas->node)) {
		advance = false;
		entry = READ_ONCE(xas->array->head);
		xas->node = nullptr;
		if (xas->index > max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->array, mark))
				return entry;
			xas->index = 1;
			goto out;
		}
		xas->node = xa_to_node(entry);
		xas->offset = xas->index >> xas->node->shift;
	}

	for (;;) {
		if (xas->offset == XA_CHUNK_SIZE) {
			xas->offset = xas->node->offset + 1;
			xas->node = xas->node->parent;
			if (!xas->node)
				break;
			advance = false;
			continue;
		}
		if (!advance) {
			entry = READ_ONCE(xas->node->slots[xas->offset]);
			if (xa_is_sibling(entry)) {
				xas->offset = xa_to_sibling(entry);
				xas_move_index(xas, xas->offset);
			}
		}
		unsigned offset = node_next_marked(xas->node, xas->offset + advance, mark);
		if (offset > xas->offset) {
			advance = false;
			u32 before = xas->index;
			xas_move_index(xas, offset);
			// Passing the maximum, or wrapping past the end of the index space.
			if (xas->index - 1 >= max || xas->index < before)
				goto max;
			xas->offset = offset;
			if (offset == XA_CHUNK_SIZE)
				continue;
		}
		entry = READ_ONCE(xas->node->slots[xas->offset]);
		if (!entry && !(xa_track_free(xas->array) && mark == XA_FREE_MARK)) {
			advance = true;
			continue;
		}
		if (xa_is_sibling(entry)) {
			advance = true;
			continue;
		}
		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas->offset = get_offset(xas->index, xas->node);
	}
out:
	if (xas->index > max)
		goto max;
	return set_bounds(xas);
max:
	xas->node = CURSOR_RESTART;
	return nullptr;
}

void xas_pause(xas_cursor *xas)
{
	if (xas_invalid(xas))
		return;
	radix_tree_node *node = xas->node;
	xas->node = CURSOR_RESTART;
	if (node) {
		unsigned offset = xas->offset;
		while (++offset < XA_CHUNK_SIZE) {
			if (!xa_is_sibling(node->slots[offset]))
				break;
		}
		u64 idx = ((u64)xas->index & ~node_mask(node)) + ((u64)offset << node->shift);
		if (idx > 0xFFFFFFFFu)
			xas->node = CURSOR_BOUNDS;
		xas->index = (u32)idx;
	} else {
		xas->index++;
	}
}

// Enters node entries down to the cursor's index and returns what lies there.
static void *xas_descend_to_index(xas_cursor *xas)
{
	for (;;) {
		void *entry = READ_ONCE(xas->node->slots[xas->offset]);
		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas->offset = get_offset(xas->index, xas->node);
	}
}

void *__xas_next(xas_cursor *xas)
{
	if (xas->node == CURSOR_RESTART || xas_error(xas))
		return xas_load(xas);
	xas->index++;
	if (!xas->node)
		return set_bounds(xas);
	if (xas->node == CURSOR_BOUNDS) {
		xas->node = CURSOR_RESTART;
		return xas_load(xas);
	}
	if (xas->offset != get_offset(xas->index, xas->node))
		xas->offset++;
	while (xas->offset == XA_CHUNK_SIZE) {
		xas->offset = xas->node->offset + 1;
		xas->node = xas->node->parent;
		if (!xas->node)
			return set_bounds(xas);
	}
	return xas_descend_to_index(xas);
}

void *__xas_prev(xas_cursor *xas)
{
	if (xas->node == CURSOR_RESTART || xas_error(xas))
		return xas_load(xas);
	xas->index--;
	if (!xas->node)
		return set_bounds(xas);
	if (xas->node == CURSOR_BOUNDS) {
		xas->node = CURSOR_RESTART;
		return xas_load(xas);
	}
	if (xas->offset != get_offset(xas->index, xas->node))
		xas->offset--;
	while (xas->offset == 255) {
		xas->offset = xas->node->offset - 1;
		xas->node = xas->node->parent;
		if (!xas->node)
			return set_bounds(xas);
	}
	return xas_descend_to_index(xas);
}


// ----- range helpers ----------------------------------------------------------------------------

void *xas_find_conflict(xas_cursor *xas)
{
	void *curr;
	if (xas_error(xas) || !xas->node)
		return nullptr;
	if (xas_top(xas->node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr))
			curr = xas_descend(xas, xa_to_node(curr));
		if (curr)
			return curr;
	}
	if (xas->node->shift > xas->shift)
		return nullptr;
	for (;;) {
		if (xas->node->shift == xas->shift) {
			if ((xas->offset & xas->sibs) == xas->sibs)
				break;
		} else if (xas->offset == XA_CHUNK_MASK) {
			xas->offset = xas->node->offset;
			xas->node = xas->node->parent;
			if (!xas->node)
				break;
			continue;
		}
		curr = xas->node->slots[++xas->offset];
		if (xa_is_sibling(curr))
			continue;
		while (xa_is_node(curr)) {
			xas->node = xa_to_node(curr);
			xas->offset = 0;
			curr = xas->node->slots[0];
		}
		if (curr)
			return curr;
	}
	// Back to the first slot of the range.
	xas->offset -= xas->sibs;
	return nullptr;
}

void xas_create_range(xas_cursor *xas)
{
	u32 index = xas->index;
	unsigned shift = xas->shift;
	unsigned sibs = xas->sibs;

	u64 last = (u64)xas->index | ((((u64)sibs + 1) << shift) - 1);
	xas->index = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)last;
	if (xas_is_node(xas) && xas->node->shift == xas->shift)
		xas->offset |= sibs;
	xas->shift = 0;
	xas->sibs = 0;

	for (;;) {
		xas_create(xas, true);
		if (xas_error(xas))
			goto restore;
		if (xas->index <= (index | XA_CHUNK_MASK))
			goto success;
		xas->index -= XA_CHUNK_SIZE;
		// Step to the previous group of 64 indices: climb while this node was its parent's
		// first child, stopping at the level of the range.
		for (;;) {
			radix_tree_node *node = xas->node;
			if (node->shift >= shift)
				break;
			xas->node = node->parent;
			xas->offset = node->offset - 1;
			if (node->offset != 0)
				break;
		}
	}
restore:
	xas->shift = shift;
	xas->sibs = sibs;
	xas->index = index;
	return;
success:
	xas->index = index;
	if (xas_is_node(xas))
		xas->offset = get_offset(index, xas->node);
}

unsigned xas_try_split_min_order(unsigned order)
{
	if (order % XA_CHUNK_SHIFT == 0)
		return order == 0 ? 0 : order - 1;
	return order - (order % XA_CHUNK_SHIFT);
}

// ----- splitting --------------------------------------------------------------------------------

void xas_split_alloc(xas_cursor *xas, void *entry, unsigned order, gfp_t gfp)
{
	unsigned sibs = (1u << (order % XA_CHUNK_SHIFT)) - 1;
	unsigned mask = xas->sibs;
	// Entries two or more levels above the cursor's order are not split in one go.
	if (WARN_ON(xas->shift + 2 * XA_CHUNK_SHIFT <= order))
		goto nomem;
	if (xas->shift + XA_CHUNK_SHIFT > order)
		return;
	for (unsigned n = 0; n <= sibs; n++) {
		radix_tree_node *node = (radix_tree_node *)kmem_cache_alloc_lru_noprof(xarray_node_cache, xas->lru,
										      xas_gfp(xas, gfp));
		if (!node)
			goto nomem;
		node->array = xas->array;
		void *sibling = nullptr;
		for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
			if ((i & mask) == 0) {
				node->slots[i] = entry;
				sibling = xa_mk_sibling(i);
			} else {
				node->slots[i] = sibling;
			}
		}
		node->parent = xas->alloc;
		xas->alloc = node;
	}
	return;
nomem:
	xas_destroy(xas);
	xas_set_err(xas, -ENOMEM);
}

// Sets the marks on a slot and, for a new child, on every entry slot of it.
static void node_set_marks(radix_tree_node *node, unsigned offset, radix_tree_node *child, unsigned sibs,
			   unsigned marks)
{
	for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
		if (!(marks & (1u << mark)))
			continue;
		node_set_mark(node, offset, mark);
		if (child)
			for (unsigned i = 0; i < XA_CHUNK_SIZE; i += sibs + 1)
				node_set_mark(child, i, mark);
	}
}

// The marks of one slot as a bit set (bit n = mark n).
static unsigned node_marks_at(const radix_tree_node *node, unsigned offset)
{
	unsigned marks = 0;
	for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++)
		if (node_get_mark(node, offset, mark))
			marks |= 1u << mark;
	return marks;
}

// Hangs a filled child of a split at offset, in place of the entry it splits.
static void node_install_split_child(xas_cursor *xas, radix_tree_node *node, radix_tree_node *child,
				     unsigned offset, void *entry, unsigned marks)
{
	child->shift = node->shift - XA_CHUNK_SHIFT;
	child->offset = offset;
	child->count = XA_CHUNK_SIZE;
	child->value_count = xa_is_value(entry) ? XA_CHUNK_SIZE : 0;
	child->parent = node;
	node_set_marks(node, offset, child, xas->sibs, marks);
	rcu_assign_pointer(node->slots[offset], xa_mk_node(child));
	xas_update(xas, child);
}

void xas_split(xas_cursor *xas, void *entry, unsigned order)
{
	unsigned sibs = (1u << (order % XA_CHUNK_SHIFT)) - 1;
	void *curr = xas_load(xas);
	radix_tree_node *node = xas->node;
	if (xas_top(node) || xas_error(xas))
		return;
	unsigned marks = node_marks_at(node, xas->offset);
	int values = 0;
	unsigned offset = xas->offset + sibs;
	do {
		if (xas->shift < node->shift) {
			radix_tree_node *child = xas->alloc;
			BUG_ON(!child);
			xas->alloc = child->parent;
			node_install_split_child(xas, node, child, offset, entry, marks);
			if (xa_is_value(curr))
				values--;
		} else {
			unsigned canon = offset - xas->sibs;
			node_set_marks(node, canon, nullptr, 0, marks);
			rcu_assign_pointer(node->slots[canon], entry);
			while (offset > canon)
				node->slots[offset--] = xa_mk_sibling(canon);
			values += ((int)xa_is_value(entry) - (int)xa_is_value(curr)) * (xas->sibs + 1);
		}
	} while (offset-- > xas->offset);
	node->value_count += values;
	xas_update(xas, node);
}

// Fills a node for a split: the entry on every (sibs + 1)-th slot, siblings between.
static void node_fill_for_split(radix_tree_node *node, void *entry, unsigned mask)
{
	void *sibling = nullptr;
	for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
		if ((i & mask) == 0) {
			node->slots[i] = entry;
			sibling = xa_mk_sibling(i);
		} else {
			node->slots[i] = sibling;
		}
	}
}

void xas_try_split(xas_cursor *xas, void *entry, unsigned order)
{
	unsigned sibs = (1u << (order % XA_CHUNK_SHIFT)) - 1;
	void *curr = xas_load(xas);
	radix_tree_node *node = xas->node;
	if (xas_top(node) || xas_error(xas))
		return;
	unsigned marks = node_marks_at(node, xas->offset);
	int values = 0;
	unsigned offset = xas->offset + sibs;

	if (xas->shift < node->shift) {
		// One level down: only an entry of a whole slot, halved into the child.
		unsigned expected = order ? (1u << ((order - 1) % XA_CHUNK_SHIFT)) - 1 : 0;
		if (order % XA_CHUNK_SHIFT || xas->sibs != expected) {
			xas_destroy(xas);
			xas_set_err(xas, -EINVAL);
			return;
		}
		radix_tree_node *child = xas->alloc;
		if (child) {
			xas->alloc = child->parent;
		} else {
			child = (radix_tree_node *)kmem_cache_alloc_lru_noprof(xarray_node_cache, xas->lru,
									     xas_gfp(xas, GFP_NOWAIT));
			if (!child) {
				xas_destroy(xas);
				xas_set_err(xas, -ENOMEM);
				return;
			}
		}
		node_fill_for_split(child, entry, xas->sibs);
		child->array = xas->array;
		node_install_split_child(xas, node, child, offset, entry, marks);
		if (xa_is_value(curr))
			values--;
	} else {
		do {
			unsigned canon = offset - xas->sibs;
			node_set_marks(node, canon, nullptr, 0, marks);
			rcu_assign_pointer(node->slots[canon], entry);
			while (offset > canon)
				node->slots[offset--] = xa_mk_sibling(canon);
			values += ((int)xa_is_value(entry) - (int)xa_is_value(curr)) * (xas->sibs + 1);
		} while (offset-- > xas->offset);
	}
	node->value_count += values;
	xas_update(xas, node);
}
