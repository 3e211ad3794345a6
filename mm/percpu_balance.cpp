// The per-CPU allocator's balance pass: keeps a few empty populated pages for callers that
// cannot sleep, frees surplus wholly free chunks and depopulates chunks withdrawn for it.
#include <zantor/bitmap.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/find.h>

#include "percpu_internal.h"

// Depopulates and destroys every chunk of the free slot but its first; with empty_only, only
// those without empty populated pages. Called and returns with percpu_lock held.
static void balance_free(bool empty_only)
{
	struct list_head *free_head = &percpu_slots_lists[percpu_free_slot];
	struct list_head to_free;
	struct percpu_chunk *chunk, *next;

	INIT_LIST_HEAD(&to_free);
	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->fixed);
		if (chunk == list_first_entry(free_head, struct percpu_chunk, list))
			continue;
		if (!empty_only || chunk->empty_populated == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;

	raw_spin_unlock_irq(&percpu_lock);
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		unsigned long rs = 0;
		for (;;) {
			rs = find_next_bit(chunk->populated_map, (unsigned long)chunk->nr_pages, rs);
			if (rs >= (unsigned long)chunk->nr_pages)
				break;
			unsigned long re = find_next_zero_bit(chunk->populated_map, (unsigned long)chunk->nr_pages, rs + 1);
			percpu_chunk_depopulate(chunk, (int)rs, (int)re);
			raw_spin_lock_irq(&percpu_lock);
			percpu_chunk_mark_depopulated(chunk, (int)rs, (int)re);
			raw_spin_unlock_irq(&percpu_lock);
			rs = re;
		}
		list_del(&chunk->list);
		percpu_chunk_destroy(chunk);
	}
	raw_spin_lock_irq(&percpu_lock);
}

static void chunk_reintegrate(struct percpu_chunk *chunk)
{
	if (chunk->withdrawn) {
		chunk->withdrawn = false;
		percpu_nr_empty_pop_pages += chunk->empty_populated;
		percpu_chunk_relocate(chunk, -1);
	}
}

// Depopulates the wholly free populated pages of withdrawn chunks, last page first. Called and
// returns with percpu_lock held.
static void balance_reclaim(void)
{
	struct list_head *head = &percpu_slots_lists[percpu_to_depopulate_slot];

	while (!list_empty(head)) {
		struct percpu_chunk *chunk = list_first_entry(head, struct percpu_chunk, list);
		int freed_start = chunk->nr_pages, freed_end = 0;
		bool reintegrate = false;

		WARN_ON(chunk->fixed);
		for (int i = chunk->nr_pages - 1, end = -1; i >= 0; i--) {
			if (chunk->empty_populated == 0)
				break;
			// The system runs short: keep the chunk's pages for atomic callers.
			if (percpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			if (chunk->block_hints[i].best_run == PCPU_BLOCK_BITS && test_bit(i, chunk->populated_map)) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
				i--;
			}
			if (end == -1)
				continue;
			raw_spin_unlock_irq(&percpu_lock);
			percpu_chunk_depopulate(chunk, i + 1, end + 1);
			raw_spin_lock_irq(&percpu_lock);
			percpu_chunk_mark_depopulated(chunk, i + 1, end + 1);
			if (i + 1 < freed_start)
				freed_start = i + 1;
			if (end + 1 > freed_end)
				freed_end = end + 1;
			end = -1;
		}

		// One flush for the chunk's whole depopulated range.
		if (freed_start < freed_end) {
			raw_spin_unlock_irq(&percpu_lock);
			percpu_chunk_tlb_flush(chunk, freed_start, freed_end);
			raw_spin_lock_irq(&percpu_lock);
		}

		if (reintegrate || (size_t)chunk->bytes_free == percpu_unit_size)
			chunk_reintegrate(chunk);
		else
			list_move_tail(&chunk->list, &percpu_slots_lists[percpu_sidelined_slot]);
	}
}

// Populates pages up to the high-water mark of empty populated pages, creating chunks when none
// has unpopulated pages left. Called and returns with percpu_lock held.
static void balance_populate(void)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	int nr_to_pop;

retry:
	if (percpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		percpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH - percpu_nr_empty_pop_pages;
		if (nr_to_pop < 0)
			nr_to_pop = 0;
	}

	for (int slot = percpu_size_to_slot((int)PCPU_PAGE_SIZE); slot <= percpu_free_slot && nr_to_pop; slot++) {
		struct percpu_chunk *chunk, *found = nullptr;
		list_for_each_entry(chunk, &percpu_slots_lists[slot], list) {
			if (chunk->nr_pages - chunk->pages_populated) {
				found = chunk;
				break;
			}
		}
		if (!found)
			continue;

		unsigned long rs = 0;
		while (nr_to_pop) {
			rs = find_next_zero_bit(found->populated_map, (unsigned long)found->nr_pages, rs);
			if (rs >= (unsigned long)found->nr_pages)
				break;
			unsigned long re = find_next_bit(found->populated_map, (unsigned long)found->nr_pages, rs + 1);
			int nr = (int)(re - rs) < nr_to_pop ? (int)(re - rs) : nr_to_pop;
			raw_spin_unlock_irq(&percpu_lock);
			int ret = percpu_chunk_populate(found, (int)rs, (int)rs + nr, gfp);
			raw_spin_lock_irq(&percpu_lock);
			if (ret) {
				nr_to_pop = 0;
				break;
			}
			nr_to_pop -= nr;
			percpu_chunk_mark_populated(found, (int)rs, (int)rs + nr);
			rs += (unsigned long)nr;
		}
	}

	if (nr_to_pop) {
		raw_spin_unlock_irq(&percpu_lock);
		struct percpu_chunk *chunk = percpu_chunk_create(gfp);
		raw_spin_lock_irq(&percpu_lock);
		if (chunk) {
			list_add(&chunk->list, &percpu_slots_lists[percpu_chunk_slot(chunk)]);
			goto retry;
		}
	}
}

void percpu_balance_work(void)
{
	mutex_lock(&percpu_alloc_mutex);
	raw_spin_lock_irq(&percpu_lock);
	percpu_balance_pending = false;
	balance_free(false);
	balance_reclaim();
	balance_populate();
	balance_free(true);
	raw_spin_unlock_irq(&percpu_lock);
	mutex_unlock(&percpu_alloc_mutex);
}
