// The boot-time block allocator: the "memory" and "reserved" range lists that start-up code
// fills from the firmware map, allocations from the gaps between them, and the range walk.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr unsigned long MEMBLOCK_INIT_REGIONS = 128;

// Range attributes. The walk's skip rule honours each of them (memblock_region_skip).
constexpr u32 MEMBLOCK_NONE = 0x0;
constexpr u32 MEMBLOCK_HOTPLUG = 0x1;
constexpr u32 MEMBLOCK_MIRROR = 0x2;
constexpr u32 MEMBLOCK_NOMAP = 0x4;
constexpr u32 MEMBLOCK_DRIVER_MANAGED = 0x8;
constexpr u32 MEMBLOCK_SCRATCH = 0x40;

// An open upper bound: allocate below the current limit.
constexpr phys_addr_t MEMBLOCK_ALLOC_ACCESSIBLE = 0;
// No upper bound at all.
constexpr phys_addr_t MEMBLOCK_ALLOC_ANYWHERE = ~(phys_addr_t)0;

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	u32 flags;
};
static_assert(sizeof(struct memblock_region) == 12);

// Entries sorted by base, never overlapping; adjacent entries with equal flags are merged.
// Changed only by the boot CPU during start-up.
struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	u64 total_size;
	struct memblock_region *regions;
	const char *name;
};

extern struct memblock_type memblock_memory;
extern struct memblock_type memblock_reserved;

[[nodiscard]] int memblock_add(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_add_flags(phys_addr_t base, phys_addr_t size, u32 flags);
[[nodiscard]] int memblock_remove(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_reserve(phys_addr_t base, phys_addr_t size);
// Gives a reserved range back to the allocator.
[[nodiscard]] int memblock_phys_free(phys_addr_t base, phys_addr_t size);
// Cuts every "memory" entry to whole pages; entries shorter than a page disappear.
void memblock_trim_memory(phys_addr_t align);

// Lets the region arrays grow beyond their 128 static entries (they double by allocating from
// the allocator itself).
void memblock_allow_resize(void);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit(void);

// Top-down allocation of size bytes aligned to align inside [low, high); high
// MEMBLOCK_ALLOC_ACCESSIBLE means the current limit. The range is reserved. 0 when nothing fits.
[[nodiscard]] phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t low,
						    phys_addr_t high);
// The same as a zeroed direct-map address below the current limit, or null.
[[nodiscard]] void *memblock_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t low, phys_addr_t high);
[[nodiscard]] void *memblock_alloc(phys_addr_t size, phys_addr_t align);
// Panics with "<from>: Failed to allocate <size> bytes" when nothing fits.
void *memblock_alloc_or_panic_from(phys_addr_t size, phys_addr_t align, const char *from);
void memblock_free(void *ptr, phys_addr_t size);

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_is_memory(phys_addr_t addr);
phys_addr_t memblock_end_of_DRAM(void);

// The range walk. The index pair holds the index into a (low half) and into b (high half)
// and becomes all ones at the end; with b, the walk yields the parts of a's entries that lie
// in the gaps of b.
void memblock_range_next(u64 *idx, int nid, u32 flags, struct memblock_type *a, struct memblock_type *b,
			 phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
bool memblock_region_skip(const struct memblock_type *type, const struct memblock_region *m, int nid,
			  u32 flags);

// Free ranges ("memory" minus "reserved").
#define for_each_free_mem_range(i, flags, p_start, p_end)                                  \
	for (i = 0, memblock_range_next(&i, 0, flags, &memblock_memory, &memblock_reserved,  \
					p_start, p_end, nullptr);                             \
	     i != ~(u64)0;                                                                   \
	     memblock_range_next(&i, 0, flags, &memblock_memory, &memblock_reserved, p_start, \
				 p_end, nullptr))

// Prints both lists at debug level when "memblock=debug" was given.
void memblock_dump_all(void);
extern bool memblock_debug;

// Named reserved areas of "reserve_mem=".
constexpr unsigned int RESERVE_MEM_MAX_ENTRIES = 8;
constexpr unsigned int RESERVE_MEM_NAME_SIZE = 16;
struct reserve_mem_entry {
	char name[RESERVE_MEM_NAME_SIZE];
	phys_addr_t start;
	phys_addr_t size;
};
// 1 when the area was added, else a negative errno.
// A request read before the "memory" list has entries waits for reserve_mem_apply.
[[nodiscard]] int reserve_mem_parse(char *arg);
// Reserves the requests that waited for the firmware map.
void reserve_mem_apply(void);
int reserve_mem_find_by_name(const char *name, phys_addr_t *start, phys_addr_t *size);
// Frees a named area to the page allocator (zeroed); 1 when one was released, else 0.
int reserve_mem_release(const char *name);

// Set once the free ranges are handed to the page allocator: from then on allocations come
// from it and frees go back to it.
extern bool memblock_handed_over;

// Back to the empty state with the static arrays (host tests).
void memblock_reset_for_test(void);
