// Per-CPU chunk records after the first: the record, its maps and hints from the general
// allocator, and the backing of its pages in kernel virtual space.
#define pr_fmt(fmt) "percpu: " fmt
#include <zantor/bitmap.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/printk.h>
#include <zantor/slab.h>

#include "percpu_internal.h"

static inline size_t bitmap_bytes(unsigned long bits)
{
	return (bits + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long)) * sizeof(unsigned long);
}

// Chunk records need the general allocator; before it works every request fails (once
// reported), so chunk creation fails cleanly and the first chunk serves every allocation.
void *percpu_meta_zalloc(size_t size, gfp_t gfp)
{
	static bool reported;
	void *ptr = size <= PCPU_PAGE_SIZE ? kzalloc(size, gfp) : kvmalloc(size, gfp | __GFP_ZERO);

	if (!ptr && !reported) {
		reported = true;
		pr_warn("no allocator for chunk records yet (%zu bytes)\n", size);
	}
	return ptr;
}

void percpu_meta_free(void *ptr)
{
	kvfree(ptr);
}

struct percpu_chunk *percpu_chunk_alloc(gfp_t gfp)
{
	int nr_pages = percpu_unit_pages;
	unsigned long region_bits = (unsigned long)nr_pages * PCPU_BLOCK_BITS;

	struct percpu_chunk *chunk = (struct percpu_chunk *)percpu_meta_zalloc(
		sizeof(*chunk) + bitmap_bytes((unsigned long)nr_pages), gfp);
	if (!chunk)
		return nullptr;
	chunk->populated_map = (unsigned long *)(chunk + 1);
	chunk->used_bits = (unsigned long *)percpu_meta_zalloc(bitmap_bytes(region_bits), gfp);
	if (!chunk->used_bits)
		goto free_chunk;
	chunk->start_map = (unsigned long *)percpu_meta_zalloc(bitmap_bytes(region_bits + 1), gfp);
	if (!chunk->start_map)
		goto free_used;
	chunk->block_hints = (struct percpu_block_hint *)percpu_meta_zalloc(
		(size_t)nr_pages * sizeof(struct percpu_block_hint), gfp);
	if (!chunk->block_hints)
		goto free_start;

	INIT_LIST_HEAD(&chunk->list);
	chunk->nr_pages = nr_pages;
	percpu_hints_init(chunk);
	chunk->bytes_free = nr_pages * (int)PCPU_PAGE_SIZE;
	return chunk;

free_start:
	percpu_meta_free(chunk->start_map);
free_used:
	percpu_meta_free(chunk->used_bits);
free_chunk:
	percpu_meta_free(chunk);
	return nullptr;
}

void percpu_chunk_free(struct percpu_chunk *chunk)
{
	if (!chunk)
		return;
	percpu_meta_free(chunk->block_hints);
	percpu_meta_free(chunk->start_map);
	percpu_meta_free(chunk->used_bits);
	percpu_meta_free(chunk);
}

static void *no_backing_reserve(struct percpu_chunk *, gfp_t)
{
	return nullptr;
}

static void no_backing_release(struct percpu_chunk *)
{
}

static int no_backing_populate(struct percpu_chunk *, int, int, gfp_t)
{
	return -ENOMEM;
}

static void no_backing_depopulate(struct percpu_chunk *, int, int)
{
}

static void no_backing_tlb_flush(struct percpu_chunk *, int, int)
{
}

static const struct percpu_backing_ops no_backing_ops = {
	.reserve = no_backing_reserve,
	.release = no_backing_release,
	.populate = no_backing_populate,
	.depopulate = no_backing_depopulate,
	.tlb_flush = no_backing_tlb_flush,
};

const struct percpu_backing_ops *percpu_backing = &no_backing_ops;

struct percpu_chunk *percpu_chunk_create(gfp_t gfp)
{
	struct percpu_chunk *chunk = percpu_chunk_alloc(gfp);
	if (!chunk)
		return nullptr;
	chunk->backing = percpu_backing->reserve(chunk, gfp);
	if (!chunk->backing) {
		percpu_chunk_free(chunk);
		return nullptr;
	}
	return chunk;
}

void percpu_chunk_destroy(struct percpu_chunk *chunk)
{
	if (chunk->backing)
		percpu_backing->release(chunk);
	percpu_chunk_free(chunk);
}

int percpu_chunk_populate(struct percpu_chunk *chunk, int start, int end, gfp_t gfp)
{
	return percpu_backing->populate(chunk, start, end, gfp);
}

// The first chunk is never depopulated.
void percpu_chunk_depopulate(struct percpu_chunk *chunk, int start, int end)
{
	if (WARN_ON_ONCE(chunk->fixed))
		return;
	percpu_backing->depopulate(chunk, start, end);
}

void percpu_chunk_tlb_flush(struct percpu_chunk *chunk, int start, int end)
{
	percpu_backing->tlb_flush(chunk, start, end);
}

void percpu_chunk_mark_populated(struct percpu_chunk *chunk, int start, int end)
{
	int nr = end - start;
	bitmap_set(chunk->populated_map, (unsigned int)start, (unsigned int)nr);
	chunk->pages_populated += nr;
	percpu_nr_populated += nr;
	percpu_empty_pages_update(chunk, nr);
}

void percpu_chunk_mark_depopulated(struct percpu_chunk *chunk, int start, int end)
{
	int nr = end - start;
	bitmap_clear(chunk->populated_map, (unsigned int)start, (unsigned int)nr);
	chunk->pages_populated -= nr;
	percpu_nr_populated -= nr;
	percpu_empty_pages_update(chunk, -nr);
}
