// XArray whole-array operations: load, store, erase, insert, compare-and-exchange, range store,
// ID allocation, searches, extraction, marks, order and destruction, each over a cursor with
// its locking and memory retry.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/rcupdate.h>
#include <zantor/xarray.h>

namespace {

bool xa_track_free(const xarray *xa) { return xa->flags & XARRAY_TRACK_FREE; }

void *xa_zero_to_null(void *entry) { return xa_is_zero(entry) ? nullptr : entry; }

// The cursor's error entry when it failed, else the old entry.
void *xas_result(const xas_cursor *xas, void *curr)
{
	if (xas_error(xas))
		return (void *)xas->node;
	return curr;
}

// Memory retry with the array lock held in its own form: dropped around a sleeping allocation.
bool xas_retry_nomem(xas_cursor *xas, gfp_t gfp)
{
	if (xas_error(xas) != -ENOMEM) {
		xas_destroy(xas);
		return false;
	}
	if (!gfpflags_allow_blocking(gfp))
		return xas_nomem(xas, gfp);
	xarray *xa = xas->array;
	if (xa->flags & XARRAY_LOCK_IRQ)
		xa_unlock_irq(xa);
	else if (xa->flags & XARRAY_LOCK_BH)
		xa_unlock_bh(xa);
	else
		xa_unlock(xa);
	bool ok = xas_nomem(xas, gfp);
	if (xa->flags & XARRAY_LOCK_IRQ)
		xa_lock_irq(xa);
	else if (xa->flags & XARRAY_LOCK_BH)
		xa_lock_bh(xa);
	else
		xa_lock(xa);
	return ok;
}

} // namespace

void *xa_load(xarray *xa, u32 index)
{
	XA_STATE(xas, xa, index);
	void *entry;
	rcu_read_lock();
	do {
		entry = xa_zero_to_null(xas_load(&xas));
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	return entry;
}

void *__xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return xa_mk_err(-EINVAL);
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;
	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (xas_retry_nomem(&xas, gfp));
	return xas_result(&xas, xa_zero_to_null(curr));
}

void *xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

void *__xa_erase(xarray *xa, u32 index)
{
	XA_STATE(xas, xa, index);
	return xas_result(&xas, xa_zero_to_null(xas_store(&xas, nullptr)));
}

void *xa_erase(xarray *xa, u32 index)
{
	xa_lock(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

int __xa_insert(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;
	do {
		void *curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (xas_retry_nomem(&xas, gfp));
	return xas_error(&xas);
}

void *__xa_cmpxchg(xarray *xa, u32 index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return xa_mk_err(-EINVAL);
	do {
		curr = xas_load(&xas);
		if (curr == old) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (xas_retry_nomem(&xas, gfp));
	return xas_result(&xas, xa_zero_to_null(curr));
}

// The cursor covers the largest block that starts at `first`, is aligned to a whole number of
// slots of one level and ends at or before `last`.
static void xas_set_range(xas_cursor *xas, u64 first, u64 last)
{
	unsigned shift = 0;
	while (shift + XA_CHUNK_SHIFT <= 30 && (first & (((u64)1 << (shift + XA_CHUNK_SHIFT)) - 1)) == 0 &&
	       first + ((u64)1 << (shift + XA_CHUNK_SHIFT)) - 1 <= last)
		shift += XA_CHUNK_SHIFT;
	u64 offset = (first >> shift) & XA_CHUNK_MASK;
	u64 n = (last - first + 1) >> shift;
	if (n > XA_CHUNK_SIZE - offset)
		n = XA_CHUNK_SIZE - offset;
	xas->index = (u32)first;
	xas->shift = shift;
	xas->sibs = (u8)(n - 1);
	xas->node = CURSOR_RESTART;
}

void *xa_store_range(xarray *xa, u32 first, u32 last, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);
	if (WARN_ON_ONCE(xa_is_internal(entry)))
		return xa_mk_err(-EINVAL);
	if (last < first)
		return xa_mk_err(-EINVAL);
	do {
		xa_lock(xa);
		// Every node the stores need is made before the first store, so that a failed
		// allocation changes no entry (the nodes made stay empty until deletes remove them).
		// Stores of a non-empty entry neither free nodes another block's path needs nor
		// take new ones: each writes only slots of its own block or slots that belonged to
		// the entries it replaces.
		for (u64 f = first; entry && f <= last;) {
			xas_set_range(&xas, f, last);
			f += (u64)(xas.sibs + 1) << xas.shift;
			xas_create(&xas, true);
			if (xas_error(&xas))
				break;
		}
		u64 f = first;
		while (!xas_error(&xas) && f <= last) {
			xas_set_range(&xas, f, last);
			f += (u64)(xas.sibs + 1) << xas.shift;
			xas_store(&xas, entry);
			if (xas_error(&xas))
				break;
			if (entry && xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
		xa_unlock(xa);
	} while (xas_nomem(&xas, gfp));
	return xas_result(&xas, nullptr);
}

int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;
	do {
		xas.index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.node == CURSOR_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = xas.index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (xas_retry_nomem(&xas, gfp));
	return xas_error(&xas);
}

int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next, gfp_t gfp)
{
	u32 min = limit.min;
	if (*next > limit.min)
		limit.min = *next;
	int ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->flags & XARRAY_ALLOC_WRAPPED) && ret == 0) {
		xa->flags &= ~XARRAY_ALLOC_WRAPPED;
		ret = 1;
	}
	if (ret < 0 && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}
	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->flags |= XARRAY_ALLOC_WRAPPED;
	}
	return ret;
}

static void *xas_find_filtered(xas_cursor *xas, u32 max, xa_mark_t filter)
{
	return filter < XA_MAX_MARKS ? xas_find_marked(xas, max, filter) : xas_find(xas, max);
}

void *xa_find(xarray *xa, u32 *index, u32 max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *index);
	void *entry;
	rcu_read_lock();
	do {
		entry = xas_find_filtered(&xas, max, filter);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	if (entry)
		*index = xas.index;
	return entry;
}

// True when the entry the cursor found begins before `start`: the search began inside it.
static bool xas_found_before(const xas_cursor *xas, u32 start)
{
	if (!xas_is_node(xas))
		return false;
	u64 mask = ((u64)XA_CHUNK_SIZE << xas->node->shift) - 1;
	u64 first = ((u64)xas->index & ~mask) + ((u64)xas->offset << xas->node->shift);
	return first < start;
}

void *xa_find_after(xarray *xa, u32 *index, u32 max, xa_mark_t filter)
{
	if (*index == 0xFFFFFFFFu)
		return nullptr;
	XA_STATE(xas, xa, *index + 1);
	void *entry;
	rcu_read_lock();
	for (;;) {
		entry = xas_find_filtered(&xas, max, filter);
		if (xas_invalid(&xas))
			break;
		if (xas_found_before(&xas, *index + 1))
			continue;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();
	if (entry)
		*index = xas.index;
	return entry;
}

unsigned xa_extract(xarray *xa, void **dst, u32 start, u32 max, unsigned n, xa_mark_t filter)
{
	if (!n)
		return 0;
	XA_STATE(xas, xa, start);
	unsigned i = 0;
	rcu_read_lock();
	for (;;) {
		// Nothing ends the walk; so does an empty free slot in a mark-0 search.
		void *entry = xas_find_filtered(&xas, max, filter);
		if (!entry)
			break;
		if (xas_retry(&xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();
	return i;
}

bool xa_get_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	bool ret = false;
	rcu_read_lock();
	void *entry = READ_ONCE(xa->head);
	if (!xa_marked(xa, mark))
		goto out;
	if (!xa_is_node(entry)) {
		ret = index == 0 && entry;
		goto out;
	}
	if ((u64)index > (((u64)XA_CHUNK_SIZE << xa_to_node(entry)->shift) - 1))
		goto out;
	while (xa_is_node(entry)) {
		radix_tree_node *node = xa_to_node(entry);
		unsigned offset = (index >> node->shift) & XA_CHUNK_MASK;
		entry = READ_ONCE(node->slots[offset]);
		if (xa_is_sibling(entry)) {
			offset = xa_to_sibling(entry);
			entry = READ_ONCE(node->slots[offset]);
		}
		if (!(node->marks[mark][offset / 32] & (1ul << (offset % 32))))
			goto out;
		if (!node->shift)
			break;
	}
	ret = true;
out:
	rcu_read_unlock();
	return ret;
}

void __xa_set_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);
	if (entry)
		xas_set_mark(&xas, mark);
}

void __xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);
	if (entry)
		xas_clear_mark(&xas, mark);
}

void xa_set_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

void xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

unsigned xa_get_order(xarray *xa, u32 index)
{
	XA_STATE(xas, xa, index);
	unsigned order = 0;
	rcu_read_lock();
	void *entry = xas_load(&xas);
	if (entry && xas_is_node(&xas))
		order = xas_get_order(&xas);
	rcu_read_unlock();
	return order;
}

void xa_delete_node(radix_tree_node *node, xa_update_fn update)
{
	xas_cursor xas = {};
	xas.array = node->array;
	xas.index = (u32)((u64)node->offset << (node->shift + XA_CHUNK_SHIFT));
	xas.shift = node->shift + XA_CHUNK_SHIFT;
	xas.offset = node->offset;
	xas.node = node->parent;
	xas.update = update;
	xas_store(&xas, nullptr);
}

void xa_destroy(xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;
	spin_lock_irqsave(&xa->lock, flags);
	void *entry = xa->head;
	rcu_assign_pointer(xa->head, nullptr);
	xas.node = nullptr;
	xas_init_marks(&xas);
	if (xa->flags & XARRAY_ZERO_BUSY)
		xa->flags &= ~XARRAY_MARK_0;
	if (xa_is_node(entry))
		xas_release_subtree(&xas, xa_to_node(entry));
	spin_unlock_irqrestore(&xa->lock, flags);
}
