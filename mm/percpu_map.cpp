// Per-CPU allocator maps: the allocation and boundary bitmaps of a chunk with their per-page and
// chunk-wide hints, the hint-guided fit search, and allocating and freeing an area.
#include <zantor/bitmap.h>
#include <zantor/find.h>

#include "percpu_internal.h"

static inline int block_index(int bit) { return bit / PCPU_BLOCK_BITS; }
static inline int block_offset(int bit) { return bit & (PCPU_BLOCK_BITS - 1); }
static inline int block_to_bit(int index, int off) { return index * PCPU_BLOCK_BITS + off; }
static inline int align_up(int v, int align) { return (v + align - 1) & ~(align - 1); }
static inline bool regions_overlap(int a, int b, int x, int y) { return a < y && x < b; }

static inline unsigned long *block_used_bits(const struct percpu_chunk *chunk, int index)
{
	return chunk->used_bits + (unsigned long)index * PCPU_BLOCK_BITS / (8 * sizeof(unsigned long));
}

int percpu_chunk_map_bits(const struct percpu_chunk *chunk)
{
	return chunk->nr_pages * PCPU_BLOCK_BITS;
}

void percpu_empty_pages_update(struct percpu_chunk *chunk, int nr)
{
	chunk->empty_populated += nr;
	if (!chunk->withdrawn)
		percpu_nr_empty_pop_pages += nr;
}

static void hint_init(struct percpu_block_hint *hint, int bits)
{
	hint->skip_run = 0;
	hint->skip_run_start = 0;
	hint->best_run = bits;
	hint->best_run_start = 0;
	hint->head_free = bits;
	hint->tail_free = bits;
	hint->lowest_free = 0;
	hint->bit_count = bits;
}

void percpu_hints_init(struct percpu_chunk *chunk)
{
	hint_init(&chunk->chunk_hint, percpu_chunk_map_bits(chunk));
	for (int i = 0; i < chunk->nr_pages; i++)
		hint_init(&chunk->block_hints[i], PCPU_BLOCK_BITS);
}

// Applies the free run [start, end) to a hint record.
void percpu_hint_update(struct percpu_block_hint *hint, int start, int end)
{
	int run = end - start;

	if (start < hint->lowest_free)
		hint->lowest_free = start;
	if (start == 0)
		hint->head_free = run;
	if (end == hint->bit_count)
		hint->tail_free = run;

	if (run > hint->best_run) {
		// The skip run always starts before the best run.
		if (start > hint->best_run_start) {
			if (hint->best_run > hint->skip_run) {
				hint->skip_run_start = hint->best_run_start;
				hint->skip_run = hint->best_run;
			} else if (start < hint->skip_run_start) {
				hint->skip_run = 0;
			}
		} else {
			hint->skip_run = 0;
		}
		hint->best_run_start = start;
		hint->best_run = run;
	} else if (run == hint->best_run) {
		if (hint->best_run_start &&
		    (!start || __builtin_ctz((unsigned int)start) > __builtin_ctz((unsigned int)hint->best_run_start))) {
			// Better aligned: the same run length serves more alignments from here.
			hint->best_run_start = start;
			if (start < hint->skip_run_start && hint->best_run > hint->skip_run)
				hint->skip_run = 0;
		} else if (start > hint->skip_run_start || hint->best_run > hint->skip_run) {
			hint->skip_run_start = start;
			hint->skip_run = run;
		}
	} else if (start < hint->best_run_start &&
		   (run > hint->skip_run || (run == hint->skip_run && start > hint->skip_run_start))) {
		hint->skip_run_start = start;
		hint->skip_run = run;
	}
}

// Rebuilds a block's hints from its bitmap. The whole block is scanned: a skip run is not always
// the largest run before the best one (an allocation that breaks the skip run forgets what lay
// before it, and a later, smaller run takes its place), so starting after it could miss a larger
// run and leave best_run below the truth.
void percpu_block_rescan(struct percpu_chunk *chunk, int index)
{
	struct percpu_block_hint *block = &chunk->block_hints[index];
	const unsigned long *map = block_used_bits(chunk, index);
	unsigned long start = (unsigned long)block->lowest_free;

	block->skip_run = 0;
	block->best_run = 0;
	block->tail_free = 0;

	for (;;) {
		start = find_next_zero_bit(map, PCPU_BLOCK_BITS, start);
		if (start >= (unsigned long)PCPU_BLOCK_BITS)
			break;
		unsigned long end = find_next_bit(map, PCPU_BLOCK_BITS, start + 1);
		percpu_hint_update(block, (int)start, (int)end);
		start = end + 1;
	}
}

// The next free run from the block records at or after *bit_off; *bit_off is the map size
// when none is left.
static void next_hinted_free_run(const struct percpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = block_index(*bit_off);
	int off = block_offset(*bit_off);

	*bits = 0;
	for (; i < chunk->nr_pages; i++) {
		const struct percpu_block_hint *block = &chunk->block_hints[i];
		if (*bits) {
			*bits += block->head_free;
			if (block->head_free == PCPU_BLOCK_BITS)
				continue;
			return;
		}
		*bits = block->best_run;
		if (*bits && block->best_run_start >= off && *bits + block->best_run_start < PCPU_BLOCK_BITS) {
			*bit_off = block_to_bit(i, block->best_run_start);
			return;
		}
		// A run reaching the block's end is carried into the next block.
		off = 0;
		*bits = block->tail_free;
		*bit_off = (i + 1) * PCPU_BLOCK_BITS - block->tail_free;
	}
}

// Rebuilds the chunk's hints from the block records, from its lowest free bit (for the reason
// given at percpu_block_rescan: a promoted skip run could hide a larger run before it).
void percpu_chunk_rescan(struct percpu_chunk *chunk)
{
	struct percpu_block_hint *hint = &chunk->chunk_hint;
	int bit_off = hint->lowest_free, bits;

	hint->skip_run = 0;
	hint->best_run = 0;

	int map_bits = percpu_chunk_map_bits(chunk);
	for (next_hinted_free_run(chunk, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits + 1, next_hinted_free_run(chunk, &bit_off, &bits))
		percpu_hint_update(hint, bit_off, bit_off + bits);
}

// Where a search inside a hinted region starts: past the skip run when the request cannot use it.
static int hint_search_start(const struct percpu_block_hint *hint, int bits)
{
	if (hint->skip_run && hint->best_run_start > hint->skip_run_start && bits > hint->skip_run)
		return hint->skip_run_start + hint->skip_run;
	return hint->lowest_free;
}

static bool hint_can_fit(const struct percpu_block_hint *hint, int bits, int align)
{
	int pad = align_up(hint->best_run_start, align) - hint->best_run_start;
	return pad + bits <= hint->best_run;
}

// The next candidate run at or after *bit_off that the hints say can hold the request.
static void next_fit_run(const struct percpu_chunk *chunk, int alloc_bits, int align, int *bit_off, int *bits)
{
	int i = block_index(*bit_off);
	int off = block_offset(*bit_off);

	*bits = 0;
	for (; i < chunk->nr_pages; i++) {
		const struct percpu_block_hint *block = &chunk->block_hints[i];
		if (*bits) {
			*bits += block->head_free;
			if (*bits >= alloc_bits)
				return;
			if (block->head_free == PCPU_BLOCK_BITS)
				continue;
		}

		*bits = align_up(block->best_run_start, align) - block->best_run_start;
		if (block->best_run && block->best_run_start >= off && block->best_run >= *bits + alloc_bits) {
			int start = hint_search_start(block, alloc_bits);
			*bits += alloc_bits + block->best_run_start - start;
			*bit_off = block_to_bit(i, start);
			return;
		}

		off = 0;
		*bit_off = align_up(PCPU_BLOCK_BITS - block->tail_free, align);
		*bits = PCPU_BLOCK_BITS - *bit_off;
		*bit_off = block_to_bit(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
	}
	*bit_off = percpu_chunk_map_bits(chunk);
}

// Whether the pages of [bit_off, bit_off + bits) are all populated; if not, *next_off is the
// first bit of the first populated page after the first unpopulated run.
static bool run_populated(const struct percpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	unsigned long start = (unsigned long)bit_off * 4 / PCPU_PAGE_SIZE;
	unsigned long end = ((unsigned long)(bit_off + bits) * 4 + PCPU_PAGE_SIZE - 1) / PCPU_PAGE_SIZE;

	start = find_next_zero_bit(chunk->populated_map, end, start);
	if (start >= end)
		return true;
	end = find_next_bit(chunk->populated_map, end, start + 1);
	*next_off = (int)end * PCPU_BLOCK_BITS;
	return false;
}

int percpu_find_fit(struct percpu_chunk *chunk, int bits, int align, bool pop_only)
{
	const struct percpu_block_hint *hint = &chunk->chunk_hint;
	int map_bits = percpu_chunk_map_bits(chunk);
	int bit_off, run, next_off;

	// A request the chunk-wide hint cannot hold is refused without a scan.
	if (!hint_can_fit(hint, bits, align))
		return -1;

	bit_off = hint_search_start(hint, bits);
	for (next_fit_run(chunk, bits, align, &bit_off, &run); bit_off < map_bits;
	     bit_off += run, next_fit_run(chunk, bits, align, &bit_off, &run)) {
		if (!pop_only || run_populated(chunk, bit_off, run, &next_off))
			break;
		bit_off = next_off;
		run = 0;
	}
	return bit_off == map_bits ? -1 : bit_off;
}

// First-fit search of the allocation bitmap in [start, size), remembering the largest free run
// skipped on the way (better aligned wins a tie).
static unsigned long zero_area_find(const unsigned long *map, unsigned long size, unsigned long start,
				    unsigned long nr, unsigned long align_mask, unsigned long *largest_off,
				    unsigned long *largest_bits)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = (index + align_mask) & ~align_mask;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long used = find_next_bit(map, end, index);
		if (used >= end)
			return index;
		unsigned long area_bits = used - index;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off &&
		     (!index || __builtin_ctzl(index) > __builtin_ctzl(*largest_off)))) {
			*largest_off = index;
			*largest_bits = area_bits;
		}
		start = used + 1;
	}
}

// A free run that the bitmap search passed over may beat the block's hints.
static void block_note_skipped_run(struct percpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = block_offset(bit_off);
	int e_off = s_off + bits;
	if (e_off > PCPU_BLOCK_BITS)
		return;
	int index = block_index(bit_off);
	unsigned long last = find_last_bit(block_used_bits(chunk, index), (unsigned long)s_off);
	s_off = (unsigned long)s_off == last ? 0 : (int)last + 1;
	percpu_hint_update(&chunk->block_hints[index], s_off, e_off);
}

void percpu_hints_after_alloc(struct percpu_chunk *chunk, int bit_off, int bits)
{
	struct percpu_block_hint *hint = &chunk->chunk_hint;
	int nr_empty_pages = 0;
	int s_index = block_index(bit_off);
	int e_index = block_index(bit_off + bits - 1);
	int s_off = block_offset(bit_off);
	int e_off = block_offset(bit_off + bits - 1) + 1;
	struct percpu_block_hint *s_block = &chunk->block_hints[s_index];
	struct percpu_block_hint *e_block = &chunk->block_hints[e_index];

	if (s_block->best_run == PCPU_BLOCK_BITS)
		nr_empty_pages++;
	if (s_off == s_block->lowest_free)
		s_block->lowest_free = (int)find_next_zero_bit(block_used_bits(chunk, s_index), PCPU_BLOCK_BITS,
							       (unsigned long)(s_off + bits));
	if (regions_overlap(s_block->skip_run_start, s_block->skip_run_start + s_block->skip_run, s_off, s_off + bits))
		s_block->skip_run = 0;
	if (regions_overlap(s_block->best_run_start, s_block->best_run_start + s_block->best_run, s_off, s_off + bits)) {
		if (!s_off)
			s_block->head_free = 0;
		percpu_block_rescan(chunk, s_index);
	} else {
		if (s_off < s_block->head_free)
			s_block->head_free = s_off;
		if (s_index == e_index) {
			if (PCPU_BLOCK_BITS - e_off < s_block->tail_free)
				s_block->tail_free = PCPU_BLOCK_BITS - e_off;
		} else {
			s_block->tail_free = 0;
		}
	}

	if (s_index != e_index) {
		if (e_block->best_run == PCPU_BLOCK_BITS)
			nr_empty_pages++;
		e_block->lowest_free = (int)find_next_zero_bit(block_used_bits(chunk, e_index), PCPU_BLOCK_BITS,
							       (unsigned long)e_off);
		if (e_off == PCPU_BLOCK_BITS) {
			// Filled to its end: cleared with the blocks in between.
			e_block++;
		} else {
			if (e_off > e_block->skip_run_start)
				e_block->skip_run = 0;
			e_block->head_free = 0;
			if (e_off > e_block->best_run_start)
				percpu_block_rescan(chunk, e_index);
			else if (PCPU_BLOCK_BITS - e_off < e_block->tail_free)
				e_block->tail_free = PCPU_BLOCK_BITS - e_off;
		}
		nr_empty_pages += e_index - s_index - 1;
		for (struct percpu_block_hint *b = s_block + 1; b < e_block; b++) {
			b->skip_run = 0;
			b->best_run = 0;
			b->head_free = 0;
			b->tail_free = 0;
		}
	}

	// Pages the area makes non-empty; population adds unpopulated ones back.
	if (nr_empty_pages)
		percpu_empty_pages_update(chunk, -nr_empty_pages);

	if (regions_overlap(hint->skip_run_start, hint->skip_run_start + hint->skip_run, bit_off, bit_off + bits))
		hint->skip_run = 0;
	if (regions_overlap(hint->best_run_start, hint->best_run_start + hint->best_run, bit_off, bit_off + bits))
		percpu_chunk_rescan(chunk);
}

int percpu_area_alloc(struct percpu_chunk *chunk, int bits, int align, int start)
{
	struct percpu_block_hint *hint = &chunk->chunk_hint;
	int map_bits = percpu_chunk_map_bits(chunk);
	unsigned long area_off = 0, area_bits = 0;
	int oslot = percpu_chunk_slot(chunk);

	int end = start + bits + PCPU_BLOCK_BITS;
	if (end > map_bits)
		end = map_bits;
	unsigned long bit_off = zero_area_find(chunk->used_bits, (unsigned long)end, (unsigned long)start,
					       (unsigned long)bits, (unsigned long)align - 1, &area_off, &area_bits);
	if (bit_off >= (unsigned long)end)
		return -1;
	if (area_bits)
		block_note_skipped_run(chunk, (int)area_off, (int)area_bits);

	bitmap_set(chunk->used_bits, (unsigned int)bit_off, (unsigned int)bits);
	__bitmap_set(chunk->start_map, (unsigned int)bit_off, 1);
	bitmap_clear(chunk->start_map, (unsigned int)bit_off + 1, (unsigned int)bits - 1);
	__bitmap_set(chunk->start_map, (unsigned int)bit_off + (unsigned int)bits, 1);

	chunk->bytes_free -= bits * 4;
	if ((int)bit_off == hint->lowest_free)
		hint->lowest_free = (int)find_next_zero_bit(chunk->used_bits, (unsigned long)map_bits,
							    bit_off + (unsigned long)bits);

	percpu_hints_after_alloc(chunk, (int)bit_off, bits);
	percpu_chunk_relocate(chunk, oslot);
	return (int)bit_off * 4;
}

static void hints_after_free(struct percpu_chunk *chunk, int bit_off, int bits)
{
	int nr_empty_pages = 0;
	int s_index = block_index(bit_off);
	int e_index = block_index(bit_off + bits - 1);
	int s_off = block_offset(bit_off);
	int e_off = block_offset(bit_off + bits - 1) + 1;
	struct percpu_block_hint *s_block = &chunk->block_hints[s_index];
	struct percpu_block_hint *e_block = &chunk->block_hints[e_index];

	// Extend the freed run to the free space around it inside its first and last blocks.
	int start = s_off;
	if (s_off == s_block->best_run + s_block->best_run_start) {
		start = s_block->best_run_start;
	} else {
		unsigned long last = find_last_bit(block_used_bits(chunk, s_index), (unsigned long)start);
		start = (unsigned long)start == last ? 0 : (int)last + 1;
	}
	int end = e_off;
	if (e_off == e_block->best_run_start)
		end = e_block->best_run_start + e_block->best_run;
	else
		end = (int)find_next_bit(block_used_bits(chunk, e_index), PCPU_BLOCK_BITS, (unsigned long)end);

	int s_end = s_index == e_index ? end : PCPU_BLOCK_BITS;
	if (!start && s_end == PCPU_BLOCK_BITS)
		nr_empty_pages++;
	percpu_hint_update(s_block, start, s_end);

	if (s_index != e_index) {
		if (end == PCPU_BLOCK_BITS)
			nr_empty_pages++;
		percpu_hint_update(e_block, 0, end);
		nr_empty_pages += e_index - s_index - 1;
		for (struct percpu_block_hint *b = s_block + 1; b < e_block; b++)
			hint_init(b, PCPU_BLOCK_BITS);
	}

	if (nr_empty_pages)
		percpu_empty_pages_update(chunk, nr_empty_pages);

	// A run reaching a block edge may join free space of the neighbouring block, which the
	// block-local extension does not see: only a full rescan keeps the chunk's best run an upper
	// bound of its largest free run then.
	bool joins_prev = start == 0 && s_index > 0 && chunk->block_hints[s_index - 1].tail_free;
	bool joins_next = end == PCPU_BLOCK_BITS && e_index + 1 < chunk->nr_pages &&
			  chunk->block_hints[e_index + 1].head_free;
	if (end - start >= PCPU_BLOCK_BITS || s_index != e_index || joins_prev || joins_next)
		percpu_chunk_rescan(chunk);
	else
		percpu_hint_update(&chunk->chunk_hint, block_to_bit(s_index, start), block_to_bit(s_index, end));
}

int percpu_area_free(struct percpu_chunk *chunk, int off)
{
	int oslot = percpu_chunk_slot(chunk);
	int bit_off = off / 4;
	int end = (int)find_next_bit(chunk->start_map, (unsigned long)percpu_chunk_map_bits(chunk),
				     (unsigned long)bit_off + 1);
	int bits = end - bit_off;

	bitmap_clear(chunk->used_bits, (unsigned int)bit_off, (unsigned int)bits);
	chunk->bytes_free += bits * 4;
	if (bit_off < chunk->chunk_hint.lowest_free)
		chunk->chunk_hint.lowest_free = bit_off;

	hints_after_free(chunk, bit_off, bits);
	percpu_chunk_relocate(chunk, oslot);
	return bits * 4;
}

void percpu_first_chunk_pads_mark(struct percpu_chunk *chunk)
{
	int map_bits = percpu_chunk_map_bits(chunk);
	if (chunk->head_pad) {
		int bits = chunk->head_pad / 4;
		bitmap_set(chunk->used_bits, 0, (unsigned int)bits);
		__bitmap_set(chunk->start_map, 0, 1);
		__bitmap_set(chunk->start_map, (unsigned int)bits, 1);
		chunk->chunk_hint.lowest_free = bits;
		percpu_hints_after_alloc(chunk, 0, bits);
	}
	if (chunk->tail_pad) {
		int bits = chunk->tail_pad / 4;
		bitmap_set(chunk->used_bits, (unsigned int)(map_bits - bits), (unsigned int)bits);
		__bitmap_set(chunk->start_map, (unsigned int)(map_bits - bits), 1);
		__bitmap_set(chunk->start_map, (unsigned int)map_bits, 1);
		percpu_hints_after_alloc(chunk, map_bits - bits, bits);
	}
}
