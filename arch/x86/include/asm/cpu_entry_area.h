// Per-CPU entry areas: fixed per-CPU pages below the fixed mappings that the entry code reaches
// at known addresses (entry stack, TSS, double-fault stack and TSS).
#pragma once

#include <asm/fixmap.h>
#include <zantor/types.h>

// CPU n's area starts CEA_FIRST_OFFSET + n * CEA_AREA_STRIDE above the region base.
constexpr u32 CEA_FIRST_OFFSET = 0x1000;
constexpr u32 CEA_AREA_STRIDE = 0x2B000;
// Pages of an area that are backed: up to the end of the TSS (its limit 0x407B from 0x5000).
constexpr u32 CEA_BACKED_SIZE = 0xA000;
static_assert(CEA_BACKED_SIZE <= CEA_AREA_STRIDE);

static inline u32 cpu_entry_area_address(unsigned int cpu)
{
	return fixmap_region_base() + CEA_FIRST_OFFSET + cpu * CEA_AREA_STRIDE;
}

// Writes one entry-area page: (phys page | prot), the present protection filtered by the
// supported-bits mask and made global when the processor has global pages.
void cea_entry_set(u32 va, phys_addr_t phys, u32 prot);
// The entry value cea_entry_set writes, for a processor with or without global pages.
u32 cea_entry_value(phys_addr_t phys, u32 prot, bool pge);

// Maps each possible CPU's area: the running CPU's over the pages it already uses, the others
// over new zeroed pages. Returns false when backing pages are short.
[[nodiscard]] bool cpu_entry_areas_map(void);
// The start-up step: maps the areas, or reports why they stay where they are.
void cpu_entry_areas_init(void);
// True once the areas are mapped: their fixed addresses are then the live ones.
extern bool cpu_entry_areas_ready;
