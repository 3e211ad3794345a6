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

// Kernel page tables beyond the direct map: single entries, ranges, and the pages that hold
// them.

// Writes the entry of a kernel address (0 clears it) and drops this CPU's TLB entry for it; the
// directory entry must exist (a fatal bug otherwise). Other CPUs are the caller's to flush.
void kernel_pte_set(u32 va, u32 pte);
// The entry of a kernel address, or null when its directory entry is absent or a large page.
u32 *kernel_pte_lookup(u32 va);
// Maps [va, va + size) to [pa, pa + size) with prot, creating page tables as needed (new
// directory entries reach every copied directory). 0 or -ENOMEM; pages mapped before a failure
// stay mapped for the caller to unmap.
[[nodiscard]] int kernel_range_map(u32 va, phys_addr_t pa, u32 size, u32 prot);
// Clears the entries of [va, va + size) and flushes the range on every CPU.
void kernel_range_unmap(u32 va, u32 size);
// One zeroed page for a page table or directory, or null.
[[nodiscard]] u32 *pgtable_page_alloc(void);
// Marks an address space's table page as one (delta 1) or unmarks it (-1), and counts it in the
// page-table statistic.
void pgtable_page_account(u32 *page, int delta);
// Builds the page tables of [fixmap_region_base(), 4 GiB) in the master directory.
void fixmap_tables_init(void);
// Sets the supported-bits and default kernel masks, turning on global pages when present.
void pte_masks_init(void);

// The no-fault kernel copy reads only the kernel half.
static inline bool kernel_address_readable_nofault(u32 addr) { return addr >= 0xC0000000; }

// The protection of a user mapping with the given read 1 / write 2 / execute 4 / shared 8 flags.
u32 vm_get_page_prot(unsigned long vm_flags);

// Layout of a process's mmap area.
constexpr u32 TASK_SIZE = 0xC0000000;
constexpr u32 TASK_UNMAPPED_BASE = 0x40000000;
struct mmap_layout {
	u32 mmap_base;
	u32 mmap_legacy_base;
	bool top_down;
};
// stack_limit: the stack size limit in bytes; random: the random offset already shifted by 12
// (0 without randomisation); gap_extra: the stack guard gap.
struct mmap_layout mmap_layout_choose(bool legacy, u32 stack_limit, u32 stack_guard_gap, bool randomize,
				      u32 random);
// Whether [addr, addr + len) may be given as a mapping hint: both ends on one side of TASK_SIZE.
bool mmap_address_hint_valid(u32 addr, u32 len);

// The recorded direct-mapped frame ranges.
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
void pfn_mapped_add(unsigned long start_pfn, unsigned long end_pfn);

// Sets the RAM disk's virtual range, moving it below the direct map end when it lies above.
void ramdisk_setup(void);

struct mm_struct;
// A zeroed page-table page of an address space, or null; freed directly (no deferred gather yet).
[[nodiscard]] u32 *pte_page_alloc(struct mm_struct *mm);
void pte_page_free(struct mm_struct *mm, u32 *table);
// Stores entry when it differs and dirty is set; returns whether it differed. No TLB flush.
bool pte_access_flags_set(u32 *ptep, u32 entry, bool dirty);
// Clears the accessed bit atomically; its old value (0 or 1). Large-page entries alike.
int pte_test_and_clear_young(u32 *ptep);
// Writable, with a saved-dirty bit turned back into dirty.
u32 pte_mkwrite(u32 pte);
// /dev/mem may reach [addr, addr + count) when it ends inside the direct map.
bool phys_range_valid_for_devmem(phys_addr_t addr, size_t count);
// A kernel address of the direct map with a page descriptor behind it.
bool kernel_virt_addr_valid(u32 addr);
