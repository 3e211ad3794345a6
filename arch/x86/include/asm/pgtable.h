// Two-level 32-bit page tables: entry bits, the master page directory and the direct map of low
// memory that the architecture set-up builds.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr u32 _PAGE_PRESENT = 1u << 0;
constexpr u32 _PAGE_RW = 1u << 1;
constexpr u32 _PAGE_USER = 1u << 2;
constexpr u32 _PAGE_ACCESSED = 1u << 5;
constexpr u32 _PAGE_DIRTY = 1u << 6;
constexpr u32 _PAGE_PSE = 1u << 7;
constexpr u32 _PAGE_GLOBAL = 1u << 8;
constexpr u32 PAGE_KERNEL_FLAGS = _PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY;
constexpr u32 PAGE_TABLE_FLAGS = _PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY;

constexpr unsigned int PTRS_PER_PGD = 1024;
constexpr unsigned int PTRS_PER_PTE = 1024;
constexpr unsigned int PGDIR_SHIFT = 22;
constexpr u32 PMD_PAGE_SIZE = 1u << PGDIR_SHIFT;  // one directory entry: 4 MiB
constexpr unsigned int KERNEL_PGD_BOUNDARY = 768;  // first directory entry of 0xC0000000

// Highest physical address the direct map covers: the 1 GiB kernel half minus 8 MiB of guard and
// fixed mappings and a 128 MiB vmalloc reserve.
constexpr u32 LOWMEM_LIMIT = 0x36800000;

// Page-size mask bits of a mapping part.
constexpr u32 PG_LEVEL_2M_MASK = 1u << 2;  // 4 MiB directory pages
constexpr u32 PG_LEVEL_1G_MASK = 1u << 3;  // never allowed without PAE

struct mapping_part {
	u32 start;
	u32 end;
	u32 page_size_mask;
};
static_assert(sizeof(struct mapping_part) == 12);
constexpr unsigned int MAPPING_PARTS_MAX = 3;

// The kernel's page directory from the direct map's build on; the initial one stays for the
// real-mode restart.
extern u32 master_page_directory[PTRS_PER_PGD];
// First kernel address past the direct map.
extern void *high_memory;
// Large page sizes the processor and options allow.
extern u32 page_size_mask_allowed;

// Splits [start, end) into at most MAPPING_PARTS_MAX parts with their page sizes; returns the count.
unsigned int memory_range_split(struct mapping_part *parts, u32 start, u32 end);
// Maps [start, end) at 0xC0000000 + physical; returns the end actually mapped.
u32 memory_range_map(u32 start, u32 end, u32 prot);
// Builds the master directory, maps low memory, switches CR3 and raises the block allocator's limit.
void direct_map_init(u64 ram_end);
// The double-fault task reloads CR3 from its TSS: it must follow the live directory.
void doublefault_tss_cr3_refresh(void);
