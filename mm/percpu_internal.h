// Internals of the per-CPU allocator shared by its files: the chunk and hint records, the
// geometry every chunk shares, the first-chunk layout and the map operations.
//
// Lock order: percpu_alloc_mutex, then percpu_lock (interrupts disabled).
#pragma once

#include <zantor/compiler.h>
#include <zantor/gfp.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/percpu_alloc.h>
#include <zantor/smp.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

constexpr unsigned int PCPU_MIN_ALLOC_SHIFT = 2;
constexpr int PCPU_BLOCK_BITS = 1024;             // one page of 4-byte map bits
constexpr unsigned long PCPU_PAGE_SIZE = 4096;
constexpr size_t PCPU_MIN_UNIT_SIZE = 32 * 1024;
constexpr size_t PCPU_DYNAMIC_EARLY_SIZE = 20 * 1024;
constexpr int PCPU_EMPTY_POP_PAGES_LOW = 2;
constexpr int PCPU_EMPTY_POP_PAGES_HIGH = 4;
constexpr int PCPU_SLOT_FAIL_THRESHOLD = 3;
constexpr int PCPU_WARN_BUDGET = 10;

// Hints over a region (one page of the map, or the whole chunk), all in map bits.
struct percpu_block_hint {
	int skip_run;        // a known free run no larger than best_run, which scans may skip
	int skip_run_start;
	int best_run;        // largest known free run (exact for a block)
	int best_run_start;
	int head_free;       // free bits at the region's start
	int tail_free;       // free bits at its end
	int lowest_free;
	int bit_count;
};
static_assert(sizeof(struct percpu_block_hint) == 32);

struct percpu_chunk {
	struct list_head list;     // in one slot list; percpu_lock
	int bytes_free;            // per unit; percpu_lock
	struct percpu_block_hint chunk_hint;
	unsigned long *start_map;  // map bits + 1: the start of every area and the end of the last
	void *base_addr;           // unit of CPU c at base_addr + percpu_unit_offsets[c]
	unsigned long *used_bits;
	struct percpu_block_hint *block_hints;  // one per page
	void *backing;
	bool fixed;                // pages never populated or depopulated (first chunk)
	bool withdrawn;            // out of the active slots for depopulation
	int head_pad;              // bytes before the managed area (marked used)
	int tail_pad;              // bytes after it (marked used)
	void **owner_groups;
	int nr_pages;
	int pages_populated;
	int empty_populated;       // populated pages without an allocation
	unsigned long *populated_map;
};

// Geometry every chunk shares, fixed when the first chunk is set up.
extern size_t percpu_unit_size;
extern int percpu_unit_pages;
extern int percpu_nr_units;
extern unsigned int percpu_low_unit_cpu, percpu_high_unit_cpu;
extern int percpu_nr_groups;
extern unsigned long percpu_group_offsets[NR_CPUS];
extern size_t percpu_group_sizes[NR_CPUS];
extern size_t percpu_atom_size;

extern struct percpu_chunk *percpu_first_chunk;
extern int percpu_nr_slots;
extern int percpu_sidelined_slot, percpu_free_slot, percpu_to_depopulate_slot;
extern struct list_head *percpu_slots_lists;
extern int percpu_nr_empty_pop_pages;
extern int percpu_nr_populated;
extern bool percpu_atomic_alloc_failed;
extern raw_spinlock_t percpu_lock;
extern struct mutex percpu_alloc_mutex;


// The first chunk's layout: groups of units, each unit one CPU's copy (or none).
constexpr unsigned int PCPU_UNIT_NO_CPU = NR_CPUS;
struct percpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int cpu_map[NR_CPUS];
};
struct percpu_layout {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	int nr_groups;
	struct percpu_group_info groups[NR_CPUS];
};


// Builds the layout for the possible CPUs; 0 or -EINVAL.
[[nodiscard]] int percpu_layout_build(struct percpu_layout *ai, size_t static_size, size_t reserved_size,
				      size_t dyn_size, size_t atom_size, percpu_distance_fn distance);
void percpu_layout_dump(const char *level, const struct percpu_layout *ai);
// Takes the layout's geometry and builds the first chunk around [base, base + static size) +
// the dynamic area; records come from alloc (a failure is fatal).
void percpu_first_chunk_setup(const struct percpu_layout *ai, void *base);

// Slots and lists.
int percpu_size_to_slot(int size);
int percpu_chunk_slot(const struct percpu_chunk *chunk);
void percpu_chunk_relocate(struct percpu_chunk *chunk, int oslot);
void percpu_chunk_move(struct percpu_chunk *chunk, int slot);
void percpu_slots_init(int nr_slots_for_unit_size);

// Map operations (percpu_lock held).
void percpu_hint_update(struct percpu_block_hint *hint, int start, int end);
void percpu_block_rescan(struct percpu_chunk *chunk, int index);
void percpu_chunk_rescan(struct percpu_chunk *chunk);
int percpu_find_fit(struct percpu_chunk *chunk, int bits, int align, bool pop_only);
int percpu_area_alloc(struct percpu_chunk *chunk, int bits, int align, int start);
int percpu_area_free(struct percpu_chunk *chunk, int off);
void percpu_hints_init(struct percpu_chunk *chunk);
// Hint upkeep after [bit_off, bit_off + bits) was marked used.
void percpu_hints_after_alloc(struct percpu_chunk *chunk, int bit_off, int bits);
// Marks a first chunk's head and tail pads used.
void percpu_first_chunk_pads_mark(struct percpu_chunk *chunk);
void percpu_empty_pages_update(struct percpu_chunk *chunk, int nr);
int percpu_chunk_map_bits(const struct percpu_chunk *chunk);

// The kernel virtual space behind chunks after the first: a congruent group of areas per chunk
// and the pages mapped into it. The vmalloc allocator supplies the real table; until then
// reservation fails, so no chunk beyond the first exists.
struct percpu_backing_ops {
	// Reserves the chunk's areas; sets base_addr and returns the backing's private pointer.
	void *(*reserve)(struct percpu_chunk *chunk, gfp_t gfp);
	void (*release)(struct percpu_chunk *chunk);
	// Allocates and maps pages [start, end) of every unit: 0 or -ENOMEM, nothing left behind.
	int (*populate)(struct percpu_chunk *chunk, int start, int end, gfp_t gfp);
	// Unmaps and frees pages [start, end) of every unit without a TLB flush.
	void (*depopulate)(struct percpu_chunk *chunk, int start, int end);
	void (*tlb_flush)(struct percpu_chunk *chunk, int start, int end);
};
extern const struct percpu_backing_ops *percpu_backing;

// Chunk records and backing.
[[nodiscard]] void *percpu_meta_zalloc(size_t size, gfp_t gfp);
void percpu_meta_free(void *ptr);
struct percpu_chunk *percpu_chunk_alloc(gfp_t gfp);
void percpu_chunk_free(struct percpu_chunk *chunk);
struct percpu_chunk *percpu_chunk_create(gfp_t gfp);
void percpu_chunk_destroy(struct percpu_chunk *chunk);
[[nodiscard]] int percpu_chunk_populate(struct percpu_chunk *chunk, int start, int end, gfp_t gfp);
void percpu_chunk_depopulate(struct percpu_chunk *chunk, int start, int end);
void percpu_chunk_tlb_flush(struct percpu_chunk *chunk, int start, int end);
void percpu_chunk_mark_populated(struct percpu_chunk *chunk, int start, int end);
void percpu_chunk_mark_depopulated(struct percpu_chunk *chunk, int start, int end);

static inline unsigned long percpu_chunk_addr(const struct percpu_chunk *chunk, unsigned int cpu, int page)
{
	return (unsigned long)chunk->base_addr + percpu_unit_offsets[cpu] + ((unsigned long)page << 12);
}

// The balance pass: requested by allocation and free once enabled at the "subsys" level.
extern bool percpu_balance_pending;  // percpu_lock
bool percpu_balance_requested(void);
void percpu_balance_enable(void);
// One balance pass (under the allocation mutex): frees surplus chunks, depopulates withdrawn
// ones and populates pages up to the high-water mark.
void percpu_balance_work(void);

// Resets every global of the allocator (host tests).
void percpu_state_reset(void);
