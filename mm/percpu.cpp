// The per-CPU allocator: objects that exist once per possible CPU at the same offset from each
// CPU's per-CPU base. Chunks sit in slot lists by their largest free run; allocation is first fit
// over the chunk maps (percpu_map.cpp), and a balance pass keeps a few empty populated pages.
#define pr_fmt(fmt) "percpu: " fmt
#include <zantor/bitmap.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/find.h>
#include <zantor/panic.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/string.h>

#include "percpu_internal.h"

extern "C" char __per_cpu_start[];

size_t percpu_unit_size;
int percpu_unit_pages;
int percpu_nr_units;
unsigned long percpu_unit_offsets[NR_CPUS];
void *percpu_base_addr;
unsigned int percpu_low_unit_cpu, percpu_high_unit_cpu;
int percpu_nr_groups;
unsigned long percpu_group_offsets[NR_CPUS];
size_t percpu_group_sizes[NR_CPUS];
size_t percpu_atom_size;

struct percpu_chunk *percpu_first_chunk;
int percpu_nr_slots;
int percpu_sidelined_slot, percpu_free_slot, percpu_to_depopulate_slot;
struct list_head *percpu_slots_lists;
int percpu_nr_empty_pop_pages;
int percpu_nr_populated;
bool percpu_atomic_alloc_failed;
DEFINE_RAW_SPINLOCK(percpu_lock);
DEFINE_MUTEX(percpu_alloc_mutex);

// Whether the balance pass has been asked for; queuing is possible from the "subsys" start-up
// level on (before it a request is dropped, as the first chunk serves start-up alone).
static bool percpu_balance_enabled;
bool percpu_balance_pending;
static int percpu_warn_budget = PCPU_WARN_BUDGET;

static inline int fls_int(unsigned int v)
{
	return v ? 32 - __builtin_clz(v) : 0;
}

static int size_to_slot_raw(int size)
{
	int slot = fls_int((unsigned int)size) - 3;
	return slot > 1 ? slot : 1;
}

int percpu_size_to_slot(int size)
{
	if ((size_t)size == percpu_unit_size)
		return percpu_free_slot;
	return size_to_slot_raw(size);
}

int percpu_chunk_slot(const struct percpu_chunk *chunk)
{
	if (chunk->bytes_free < 4 || chunk->chunk_hint.best_run == 0)
		return 0;
	return percpu_size_to_slot(chunk->chunk_hint.best_run * 4);
}

// Slot lists for the unit size: the ordinary slots, then sidelined, free and to-depopulate.
void percpu_slots_init(int unit_size)
{
	percpu_sidelined_slot = size_to_slot_raw(unit_size) + 1;
	percpu_free_slot = percpu_sidelined_slot + 1;
	percpu_to_depopulate_slot = percpu_free_slot + 1;
	percpu_nr_slots = percpu_to_depopulate_slot + 1;
}

static void chunk_move(struct percpu_chunk *chunk, int slot, bool front)
{
	if (front)
		list_move(&chunk->list, &percpu_slots_lists[slot]);
	else
		list_move_tail(&chunk->list, &percpu_slots_lists[slot]);
}

void percpu_chunk_move(struct percpu_chunk *chunk, int slot)
{
	chunk_move(chunk, slot, true);
}

// A chunk that grew goes to the front of its new slot; withdrawn chunks stay where they are.
void percpu_chunk_relocate(struct percpu_chunk *chunk, int oslot)
{
	int nslot = percpu_chunk_slot(chunk);
	if (chunk->withdrawn)
		return;
	if (oslot != nslot)
		chunk_move(chunk, nslot, oslot < nslot);
}

static void chunk_isolate(struct percpu_chunk *chunk)
{
	if (!chunk->withdrawn) {
		chunk->withdrawn = true;
		percpu_nr_empty_pop_pages -= chunk->empty_populated;
	}
	list_move(&chunk->list, &percpu_slots_lists[percpu_to_depopulate_slot]);
}

static void chunk_reintegrate(struct percpu_chunk *chunk)
{
	if (chunk->withdrawn) {
		chunk->withdrawn = false;
		percpu_nr_empty_pop_pages += chunk->empty_populated;
		percpu_chunk_relocate(chunk, -1);
	}
}

static void balance_queue(void)
{
	if (percpu_balance_enabled)
		percpu_balance_pending = true;
}

static void *chunk_addr_to_ptr(unsigned long addr)
{
	return (void *)(addr - (unsigned long)percpu_base_addr + (unsigned long)__per_cpu_start);
}

static unsigned long ptr_to_chunk_addr(const void *ptr)
{
	return (unsigned long)ptr + (unsigned long)percpu_base_addr - (unsigned long)__per_cpu_start;
}

static bool chunk_holds(const struct percpu_chunk *chunk, unsigned long addr)
{
	unsigned long base = (unsigned long)chunk->base_addr;
	return addr >= base && addr - base < (unsigned long)chunk->nr_pages * PCPU_PAGE_SIZE;
}

// The chunk whose first unit holds addr (an address relative to the chunk bases).
static struct percpu_chunk *chunk_find(unsigned long addr)
{
	if (chunk_holds(percpu_first_chunk, addr))
		return percpu_first_chunk;
	for (int slot = 0; slot < percpu_nr_slots; slot++) {
		struct percpu_chunk *chunk;
		list_for_each_entry(chunk, &percpu_slots_lists[slot], list) {
			if (chunk_holds(chunk, addr))
				return chunk;
		}
	}
	return nullptr;
}

void *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	(void)reserved;  // no reserved chunk on this build: the ordinary search serves it
	const char *err;
	bool is_atomic = !(gfp & __GFP_DIRECT_RECLAIM);
	bool do_warn = !(gfp & __GFP_NOWARN);
	gfp_t page_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	struct percpu_chunk *chunk = nullptr;
	unsigned long flags;
	int off = -1, slot;

	size = (size + 3) & ~(size_t)3;
	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	if (unlikely(!size || size > PCPU_MAX_ALLOC_SIZE || align > PCPU_MAX_ALIGN || (align & (align - 1)))) {
		if (do_warn)
			WARN(true, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	int bits = (int)(size / 4);
	int bit_align = (int)(align / 4);

	if (!is_atomic)
		mutex_lock(&percpu_alloc_mutex);

	raw_spin_lock_irqsave(&percpu_lock, flags);
restart:
	for (slot = percpu_size_to_slot((int)size); slot <= percpu_free_slot; slot++) {
		struct percpu_chunk *next;
		list_for_each_entry_safe(chunk, next, &percpu_slots_lists[slot], list) {
			off = percpu_find_fit(chunk, bits, bit_align, is_atomic);
			if (off < 0) {
				if (slot < PCPU_SLOT_FAIL_THRESHOLD)
					percpu_chunk_move(chunk, 0);
				continue;
			}
			off = percpu_area_alloc(chunk, bits, bit_align, off);
			if (off >= 0) {
				chunk_reintegrate(chunk);
				goto area_found;
			}
		}
	}
	raw_spin_unlock_irqrestore(&percpu_lock, flags);

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}
	if (list_empty(&percpu_slots_lists[percpu_free_slot])) {
		chunk = percpu_chunk_create(page_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		raw_spin_lock_irqsave(&percpu_lock, flags);
		list_add(&chunk->list, &percpu_slots_lists[percpu_chunk_slot(chunk)]);
	} else {
		raw_spin_lock_irqsave(&percpu_lock, flags);
	}
	goto restart;

area_found:
	if (percpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		balance_queue();
	raw_spin_unlock_irqrestore(&percpu_lock, flags);

	if (!is_atomic) {
		unsigned long rs = (unsigned long)off / PCPU_PAGE_SIZE;
		unsigned long page_end = ((unsigned long)off + size + PCPU_PAGE_SIZE - 1) / PCPU_PAGE_SIZE;
		for (;;) {
			rs = find_next_zero_bit(chunk->populated_map, page_end, rs);
			if (rs >= page_end)
				break;
			unsigned long re = find_next_bit(chunk->populated_map, page_end, rs + 1);
			WARN_ON(chunk->fixed);
			if (percpu_chunk_populate(chunk, (int)rs, (int)re, page_gfp)) {
				raw_spin_lock_irqsave(&percpu_lock, flags);
				(void)percpu_area_free(chunk, off);
				raw_spin_unlock_irqrestore(&percpu_lock, flags);
				err = "failed to populate";
				goto fail;
			}
			raw_spin_lock_irqsave(&percpu_lock, flags);
			percpu_chunk_mark_populated(chunk, (int)rs, (int)re);
			raw_spin_unlock_irqrestore(&percpu_lock, flags);
			rs = re;
		}
		mutex_unlock(&percpu_alloc_mutex);
	}

	{
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			memset((void *)(percpu_chunk_addr(chunk, cpu, 0) + (unsigned long)off), 0, size);
	}
	return chunk_addr_to_ptr((unsigned long)chunk->base_addr + (unsigned long)off);

fail:
	if (do_warn && percpu_warn_budget > 0) {
		percpu_warn_budget--;
		pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic, err);
		if (!is_atomic)
			dump_stack();
		if (!percpu_warn_budget)
			pr_info("limit reached, disable warning\n");
	}
	if (is_atomic) {
		percpu_atomic_alloc_failed = true;
		balance_queue();
	} else {
		mutex_unlock(&percpu_alloc_mutex);
	}
	return nullptr;
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;

	unsigned long addr = ptr_to_chunk_addr(ptr);
	unsigned long flags;
	bool need_balance = false;

	raw_spin_lock_irqsave(&percpu_lock, flags);
	struct percpu_chunk *chunk = chunk_find(addr);
	if (WARN_ON_ONCE(!chunk)) {
		raw_spin_unlock_irqrestore(&percpu_lock, flags);
		return;
	}
	(void)percpu_area_free(chunk, (int)(addr - (unsigned long)chunk->base_addr));

	if (!chunk->withdrawn && (size_t)chunk->bytes_free == percpu_unit_size) {
		// A second wholly free chunk is surplus.
		struct percpu_chunk *pos;
		list_for_each_entry(pos, &percpu_slots_lists[percpu_free_slot], list) {
			if (pos != chunk) {
				need_balance = true;
				break;
			}
		}
	} else if (chunk != percpu_first_chunk &&
		   ((chunk->withdrawn && chunk->empty_populated) ||
		    (percpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->empty_populated &&
		     chunk->empty_populated >= chunk->nr_pages / 4))) {
		chunk_isolate(chunk);
		need_balance = true;
	}
	raw_spin_unlock_irqrestore(&percpu_lock, flags);

	if (need_balance)
		balance_queue();
}

unsigned long percpu_populated_pages(void)
{
	return (unsigned long)percpu_nr_populated * (unsigned long)percpu_nr_units;
}

bool percpu_balance_requested(void)
{
	return percpu_balance_pending;
}

// Queuing opens at the "subsys" start-up level.
void percpu_balance_enable(void)
{
	percpu_balance_enabled = true;
}

void percpu_state_reset(void)
{
	percpu_unit_size = 0;
	percpu_unit_pages = 0;
	percpu_nr_units = 0;
	memset(percpu_unit_offsets, 0, sizeof(percpu_unit_offsets));
	percpu_base_addr = nullptr;
	percpu_first_chunk = nullptr;
	percpu_slots_lists = nullptr;
	percpu_nr_slots = 0;
	percpu_nr_empty_pop_pages = 0;
	percpu_nr_populated = 0;
	percpu_atomic_alloc_failed = false;
	percpu_balance_enabled = false;
	percpu_balance_pending = false;
	percpu_warn_budget = PCPU_WARN_BUDGET;
}
