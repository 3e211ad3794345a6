// Fixed mappings: single pages at addresses known when the kernel is built, counted down from
// the top of the address space. Slots below FIX_PERMANENT_END stay for the life of the system;
// the rest serve the start-up mappings of firmware tables and the RAM disk.
#pragma once

#include <asm/page_types.h>
#include <zantor/types.h>

enum fixed_addresses : unsigned int {
	FIX_HOLE = 0,
	FIX_DBGP_BASE = 1,
	FIX_EARLYCON_MEM_BASE = 2,
	FIX_APIC_BASE = 3,           // the local APIC's register page, three pages below the top
	FIX_IO_APIC_BASE_0 = 4,
	FIX_IO_APIC_BASE_END = 67,   // 64 I/O APICs
	FIX_KMAP_BEGIN = 68,         // the temporary per-CPU slots: 16 per CPU, 8 CPUs
	FIX_KMAP_END = 195,
	FIX_PCIE_MCFG = 196,
	FIX_PERMANENT_END = 197,
	// Start-up mappings: 8 windows of 64 pages, the first window at the highest slots.
	FIX_BTMAP_END = FIX_PERMANENT_END,
	FIX_BTMAP_BEGIN = 708,
	FIX_BOOT_LAST = 709,
	__end_of_fixed_addresses = 710,
};
constexpr unsigned int NR_FIX_BTMAPS = 64;
constexpr unsigned int FIX_BTMAPS_SLOTS = 8;
static_assert(FIX_BTMAP_BEGIN - FIX_BTMAP_END + 1 == NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS);
static_assert(FIX_KMAP_END - FIX_KMAP_BEGIN + 1 == 16 * 8);

// Address of slot 0; lowered only at start-up before any slot is set.
extern u32 __FIXADDR_TOP;
// Number of slots set so far.
extern unsigned int fixmaps_set;

static inline u32 __fix_to_virt(unsigned int idx) { return __FIXADDR_TOP - (idx << 12); }
static inline unsigned int __virt_to_fix(u32 addr) { return (__FIXADDR_TOP - (addr & ~0xFFFu)) >> 12; }
// Lowest address of the fixed mappings.
static inline u32 fixaddr_start(void) { return __fix_to_virt(__end_of_fixed_addresses - 1); }
// Bottom of the region that holds the CPU entry areas and the fixed mappings: its page tables
// are built with the direct map.
static inline u32 fixmap_region_base(void) { return (__FIXADDR_TOP - 0x41F000) & ~0x3FFFFFu; }

// Writes the slot's entry (a slot past the last is a fatal bug) and counts it.
void __native_set_fixmap(unsigned int idx, u32 pte);
// Maps the physical page of phys into the slot with the protections (filtered by the masks).
void __set_fixmap(unsigned int idx, phys_addr_t phys, u32 prot);

static inline void set_fixmap(unsigned int idx, phys_addr_t phys) { __set_fixmap(idx, phys, PAGE_KERNEL_PROT); }
static inline void set_fixmap_nocache(unsigned int idx, phys_addr_t phys)
{
	__set_fixmap(idx, phys, PAGE_KERNEL_PROT | cachemode2protval(PCM_UC));
}
static inline void clear_fixmap(unsigned int idx) { __set_fixmap(idx, 0, 0); }

// Start-up mappings on the start-up slots: up to FIX_BTMAPS_SLOTS at once, each at most
// NR_FIX_BTMAPS pages. The address of phys's byte, or null.
void *boot_mapping_create(phys_addr_t phys, unsigned long size, u32 prot);
void boot_mapping_remove(void *addr, unsigned long size);
// A firmware table, mapped write-back for reading at start-up; null for address or size 0.
void *acpi_boot_table_map(phys_addr_t phys, unsigned long size);
void acpi_boot_table_unmap(void *addr, unsigned long size);
