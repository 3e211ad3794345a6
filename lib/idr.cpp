// ID maps and allocators: the IDR over a radix tree whose free tag finds the lowest free ID, and
// the IDA over an XArray whose entries are 1,024-bit chunks (value entries while only the low
// 31 IDs of a chunk are in use, a 128-byte bitmap from the general allocator beyond that).
#include <zantor/bitmap.h>
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/find.h>
#include <zantor/idr.h>
#include <zantor/slab.h>

constexpr int IDA_MAX = 0x7FFFFFFF;
constexpr int IDR_MAX = 0x7FFFFFFF;

int idr_alloc_u32(idr *idr, void *ptr, u32 *nextid, u32 max, gfp_t gfp)
{
	radix_tree_root *rt = &idr->idr_rt;
	if (WARN_ON_ONCE(!(rt->flags & ROOT_IS_IDR)))
		rt->flags |= IDR_RT_MARKER;
	if (max < idr->base_id)
		return -ENOSPC;
	u32 id = *nextid < idr->base_id ? 0 : *nextid - idr->base_id;
	radix_iter iter;
	radix_tree_iter_init(&iter, id);
	void **slot = idr_get_free(rt, &iter, gfp, max - idr->base_id);
	if (IS_ERR(slot))
		return (int)PTR_ERR(slot);
	*nextid = iter.index + idr->base_id;
	radix_tree_iter_replace(rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(rt, &iter, IDR_FREE);
	return 0;
}

int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	u32 id = start;
	int ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? (u32)end - 1 : IDR_MAX, gfp);
	if (ret)
		return ret;
	return (int)id;
}

int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	u32 id = idr->next_id;
	u32 max = end > 0 ? (u32)end - 1 : IDR_MAX;
	if ((int)id < start)
		id = start;
	int err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if (err == -ENOSPC && id > (u32)start) {
		id = start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;
	idr->next_id = id + 1;
	return (int)id;
}

void *idr_find(const idr *idr, u32 id)
{
	return radix_tree_lookup(&idr->idr_rt, id - idr->base_id);
}

void *idr_remove(idr *idr, u32 id)
{
	return radix_tree_delete_item(&idr->idr_rt, id - idr->base_id, nullptr);
}

void *idr_replace(idr *idr, void *ptr, u32 id)
{
	radix_tree_node *node = nullptr;
	void **slot = nullptr;
	id -= idr->base_id;
	void *entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || radix_tree_node_tag_get(&idr->idr_rt, node, IDR_FREE, node ? id & XA_CHUNK_MASK : 0))
		return ERR_PTR(-ENOENT);
	radix_tree_idr_replace(&idr->idr_rt, node, slot, ptr);
	return entry;
}

int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	radix_iter iter;
	void **slot;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		u32 id = iter.index + idr->base_id;
		if (WARN_ON_ONCE(id > (u32)IDR_MAX))
			break;
		int ret = fn((int)id, READ_ONCE(*slot), data);
		if (ret)
			return ret;
	}
	return 0;
}

void *idr_get_next_ul(idr *idr, u32 *nextid)
{
	radix_iter iter;
	void **slot;
	void *entry = nullptr;
	u32 id = *nextid < idr->base_id ? 0 : *nextid - idr->base_id;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id) {
		entry = READ_ONCE(*slot);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		if (slot != (void **)&idr->idr_rt.head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_resume(slot, &iter);
		iter.next_index = iter.index;
		entry = nullptr;
	}
	if (!slot)
		return nullptr;
	*nextid = iter.index + idr->base_id;
	return entry;
}

void *idr_get_next(idr *idr, int *nextid)
{
	u32 id = *nextid;
	void *entry = idr_get_next_ul(idr, &id);
	if (!entry)
		return nullptr;
	if (WARN_ON_ONCE(id > (u32)IDR_MAX))
		return nullptr;
	*nextid = (int)id;
	return entry;
}

void idr_destroy(idr *idr)
{
	radix_tree_free_all(&idr->idr_rt);
}

int ida_alloc_range(ida *ida, int min, int max, gfp_t gfp)
{
	if (min < 0)
		return -ENOSPC;
	if (max < 0)
		max = IDA_MAX;
	XA_STATE(xas, &ida->xa, (u32)min / IDA_CHUNK_BITS);
	unsigned bit = (u32)min % IDA_CHUNK_BITS;
	ida_chunk *alloc = nullptr;
	unsigned long flags;
	void *entry;

retry:
	spin_lock_irqsave(&ida->xa.lock, flags);
next:
	entry = xas_find_marked(&xas, (u32)max / IDA_CHUNK_BITS, XA_FREE_MARK);
	if (xas.index > (u32)min / IDA_CHUNK_BITS)
		bit = 0;
	if ((u64)xas.index * IDA_CHUNK_BITS + bit > (u64)max)
		goto nospc;

	if (xa_is_value(entry)) {
		unsigned long tmp = xa_to_value(entry);
		if (bit < IDA_VALUE_BITS) {
			bit = _find_next_zero_bit(&tmp, IDA_VALUE_BITS, bit);
			if ((u64)xas.index * IDA_CHUNK_BITS + bit > (u64)max)
				goto nospc;
			if (bit < IDA_VALUE_BITS) {
				tmp |= 1ul << bit;
				xas_store(&xas, xa_mk_value(tmp));
				goto out;
			}
		}
		// The chunk outgrows its value entry: move its bits into a bitmap.
		ida_chunk *chunk = alloc;
		if (!chunk)
			chunk = (ida_chunk *)kzalloc(sizeof(*chunk), GFP_NOWAIT);
		if (!chunk)
			goto alloc;
		chunk->bitmap[0] = tmp;
		xas_store(&xas, chunk);
		if (xas_error(&xas)) {
			chunk->bitmap[0] = 0;
			if (chunk != alloc)
				kfree(chunk);
			goto out;
		}
		entry = chunk;
	}

	if (entry) {
		ida_chunk *chunk = (ida_chunk *)entry;
		bit = _find_next_zero_bit(chunk->bitmap, IDA_CHUNK_BITS, bit);
		if ((u64)xas.index * IDA_CHUNK_BITS + bit > (u64)max)
			goto nospc;
		if (bit == IDA_CHUNK_BITS)
			goto next;
		chunk->bitmap[bit / 32] |= 1ul << (bit % 32);
		if (bitmap_full(chunk->bitmap, IDA_CHUNK_BITS))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else if (bit < IDA_VALUE_BITS) {
		entry = xa_mk_value(1ul << bit);
		xas_store(&xas, entry);
	} else {
		ida_chunk *chunk = alloc;
		if (!chunk)
			chunk = (ida_chunk *)kzalloc(sizeof(*chunk), GFP_NOWAIT);
		if (!chunk)
			goto alloc;
		chunk->bitmap[bit / 32] |= 1ul << (bit % 32);
		entry = chunk;
		xas_store(&xas, entry);
		if (xas_error(&xas)) {
			chunk->bitmap[bit / 32] = 0;
			if (chunk != alloc)
				kfree(chunk);
			entry = nullptr;
		}
	}
out:
	spin_unlock_irqrestore(&ida->xa.lock, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.index = (u32)min / IDA_CHUNK_BITS;
		bit = (u32)min % IDA_CHUNK_BITS;
		goto retry;
	}
	if (entry != alloc)
		kfree(alloc);
	if (xas_error(&xas))
		return xas_error(&xas);
	return (int)(xas.index * IDA_CHUNK_BITS + bit);

alloc:
	spin_unlock_irqrestore(&ida->xa.lock, flags);
	alloc = (ida_chunk *)kzalloc(sizeof(*alloc), gfp);
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, (u32)min / IDA_CHUNK_BITS);
	bit = (u32)min % IDA_CHUNK_BITS;
	goto retry;

nospc:
	spin_unlock_irqrestore(&ida->xa.lock, flags);
	kfree(alloc);
	return -ENOSPC;
}

void ida_free(ida *ida, int id)
{
	if (id < 0)
		return;
	unsigned bit = (u32)id % IDA_CHUNK_BITS;
	XA_STATE(xas, &ida->xa, (u32)id / IDA_CHUNK_BITS);
	unsigned long flags;
	spin_lock_irqsave(&ida->xa.lock, flags);
	void *entry = xas_load(&xas);
	if (xa_is_value(entry)) {
		unsigned long v = xa_to_value(entry);
		if (bit >= IDA_VALUE_BITS || !(v & (1ul << bit)))
			goto err;
		v &= ~(1ul << bit);
		xas_store(&xas, v ? xa_mk_value(v) : nullptr);
	} else {
		ida_chunk *chunk = (ida_chunk *)entry;
		if (!chunk || !(chunk->bitmap[bit / 32] & (1ul << (bit % 32))))
			goto err;
		chunk->bitmap[bit / 32] &= ~(1ul << (bit % 32));
		xas_set_mark(&xas, XA_FREE_MARK);
		if (bitmap_empty(chunk->bitmap, IDA_CHUNK_BITS)) {
			kfree(chunk);
			xas_store(&xas, nullptr);
		}
	}
	spin_unlock_irqrestore(&ida->xa.lock, flags);
	return;
err:
	spin_unlock_irqrestore(&ida->xa.lock, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

int ida_find_first_range(ida *ida, int min, int max)
{
	if (min < 0)
		return -EINVAL;
	if ((u32)max > (u32)IDA_MAX)
		max = IDA_MAX;
	u32 index = (u32)min / IDA_CHUNK_BITS;
	unsigned offset = (u32)min % IDA_CHUNK_BITS;
	unsigned long flags;
	int ret = -ENOENT;
	spin_lock_irqsave(&ida->xa.lock, flags);
	// A chunk with nothing at or after the starting bit sends the search on to the next
	// present chunk: the result is the lowest allocated ID of the whole range.
	for (void *entry = xa_find(&ida->xa, &index, (u32)max / IDA_CHUNK_BITS, XA_PRESENT); entry;
	     entry = xa_find_after(&ida->xa, &index, (u32)max / IDA_CHUNK_BITS, XA_PRESENT)) {
		if (index > (u32)min / IDA_CHUNK_BITS)
			offset = 0;
		unsigned bit;
		if (xa_is_value(entry)) {
			unsigned long v = xa_to_value(entry);
			bit = offset < IDA_VALUE_BITS ? _find_next_bit(&v, IDA_VALUE_BITS, offset) : IDA_VALUE_BITS;
			if (bit >= IDA_VALUE_BITS)
				continue;
		} else {
			bit = _find_next_bit(((ida_chunk *)entry)->bitmap, IDA_CHUNK_BITS, offset);
			if (bit >= IDA_CHUNK_BITS)
				continue;
		}
		u64 id = (u64)index * IDA_CHUNK_BITS + bit;
		if (id <= (u64)(u32)max)
			ret = (int)id;
		break;
	}
	spin_unlock_irqrestore(&ida->xa.lock, flags);
	return ret;
}

void ida_destroy(ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	unsigned long flags;
	spin_lock_irqsave(&ida->xa.lock, flags);
	for (void *entry = xas_find(&xas, 0xFFFFFFFFu); entry; entry = xas_find(&xas, 0xFFFFFFFFu)) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
		// Removing an entry may collapse the tree under the cursor: walk again from there.
		if (xas_invalid(&xas))
			xas_set(&xas, xas.index);
	}
	spin_unlock_irqrestore(&ida->xa.lock, flags);
	// Nodes that a failed allocation built stay empty in the tree: release them too.
	xa_destroy(&ida->xa);
}
