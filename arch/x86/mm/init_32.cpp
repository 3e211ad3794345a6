// The direct map of low memory: the master page directory, page-table pages taken from the
// boot-time block allocator, and the split of each RAM range into 4 KiB and 4 MiB mappings.
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <zantor/memblock.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

extern "C" u32 initial_page_table[];
extern "C" char _text[], _etext[], _edata[], _end[];

constexpr u32 CR4_PSE = 1u << 4;
constexpr u32 CR4_PGE = 1u << 7;

u32 master_page_directory[PTRS_PER_PGD] __aligned(4096);
void *high_memory;
u32 page_size_mask_allowed;

// Frame bounds mapped so far in the master directory.
static unsigned long mapped_pfn_high;
static u32 lowmem_end;
// Until CR3 switches, new page-table pages must lie in what the initial directory maps.
static u32 page_table_alloc_end;

static u32 *low_pages_alloc(unsigned int count)
{
	phys_addr_t pa = memblock_phys_alloc_range((phys_addr_t)count * PAGE_SIZE, PAGE_SIZE, 0,
						   page_table_alloc_end);
	if (!pa)
		panic("alloc_low_pages: can not alloc memory");
	u32 *va = (u32 *)phys_to_virt(pa);
	__builtin_memset(va, 0, (size_t)count * PAGE_SIZE);
	return va;
}

static bool range_is_memory(u32 start, u32 end)
{
	for (unsigned long i = 0; i < memblock_memory.cnt; i++) {
		const struct memblock_region *r = &memblock_memory.regions[i];
		if (r->base <= start && (u64)r->base + r->size >= end)
			return true;
	}
	return false;
}

static unsigned int part_save(struct mapping_part *parts, unsigned int n, u32 start, u32 end, u32 mask)
{
	if (start >= end)
		return n;
	parts[n++] = {start, end, mask};
	return n;
}

// A 4 KiB part becomes one 4 MiB part when the 4 MiB blocks around it are all low RAM.
static void range_page_size_adjust(struct mapping_part *parts, unsigned int n)
{
	if (!(page_size_mask_allowed & PG_LEVEL_2M_MASK))
		return;
	for (unsigned int i = 0; i < n; i++) {
		if (parts[i].page_size_mask & PG_LEVEL_2M_MASK)
			continue;
		u32 start = parts[i].start & ~(PMD_PAGE_SIZE - 1);
		u64 end = ((u64)parts[i].end + PMD_PAGE_SIZE - 1) & ~(u64)(PMD_PAGE_SIZE - 1);
		if (end <= lowmem_end && range_is_memory(start, (u32)end))
			parts[i].page_size_mask |= PG_LEVEL_2M_MASK;
	}
}

unsigned int memory_range_split(struct mapping_part *parts, u32 start, u32 end)
{
	unsigned int n = 0;
	u32 large = page_size_mask_allowed & PG_LEVEL_2M_MASK;
	// The first 4 MiB always start out in 4 KiB pages.
	u32 head_end = start < PMD_PAGE_SIZE ? PMD_PAGE_SIZE
					     : (u32)(((u64)start + PMD_PAGE_SIZE - 1) & ~(u64)(PMD_PAGE_SIZE - 1));
	if (head_end > end)
		head_end = end;
	n = part_save(parts, n, start, head_end, 0);
	u32 mid_end = end & ~(PMD_PAGE_SIZE - 1);
	if (mid_end > head_end)
		n = part_save(parts, n, head_end, mid_end, large);
	else
		mid_end = head_end;
	n = part_save(parts, n, mid_end, end, 0);

	range_page_size_adjust(parts, n);
	unsigned int out = 0;
	for (unsigned int i = 0; i < n; i++) {
		if (out && parts[out - 1].end == parts[i].start &&
		    parts[out - 1].page_size_mask == parts[i].page_size_mask)
			parts[out - 1].end = parts[i].end;
		else
			parts[out++] = parts[i];
	}
	return out;
}

static void map_large(u32 start, u32 end, u32 prot)
{
	for (u64 pa = start & ~(PMD_PAGE_SIZE - 1); pa < end; pa += PMD_PAGE_SIZE)
		master_page_directory[(u32)(MM_DIRECT_MAP_BASE + pa) >> PGDIR_SHIFT] = (u32)pa | prot | _PAGE_PSE;
}

static void map_small(u32 start, u32 end, u32 prot)
{
	for (u64 pa = start; pa < end; pa += PAGE_SIZE) {
		u32 va = (u32)(MM_DIRECT_MAP_BASE + pa);
		u32 *pde = &master_page_directory[va >> PGDIR_SHIFT];
		// A large entry is split so that the rest of its 4 MiB stays mapped as before.
		if (!(*pde & _PAGE_PRESENT) || (*pde & _PAGE_PSE)) {
			u32 old = *pde;
			u32 *table = low_pages_alloc(1);
			if (old & _PAGE_PRESENT)
				for (unsigned int i = 0; i < PTRS_PER_PTE; i++)
					table[i] = ((old & ~(PMD_PAGE_SIZE - 1)) + i * PAGE_SIZE) |
						   (old & (PAGE_SIZE - 1) & ~_PAGE_PSE);
			*pde = (u32)virt_to_phys(table) | PAGE_TABLE_FLAGS;
		}
		u32 *table = (u32 *)phys_to_virt(*pde & PAGE_MASK);
		table[(va >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)] = (u32)pa | prot;
	}
}

u32 memory_range_map(u32 start, u32 end, u32 prot)
{
	struct mapping_part parts[MAPPING_PARTS_MAX];
	unsigned int n = memory_range_split(parts, start, end);
	u32 mapped = start;
	for (unsigned int i = 0; i < n; i++) {
		if (parts[i].page_size_mask & PG_LEVEL_2M_MASK)
			map_large(parts[i].start, parts[i].end, prot);
		else
			map_small(parts[i].start, parts[i].end, prot);
		mapped = parts[i].end;
	}
	pfn_mapped_add(start >> PAGE_SHIFT, mapped >> PAGE_SHIFT);
	if (mapped >> PAGE_SHIFT > mapped_pfn_high)
		mapped_pfn_high = mapped >> PAGE_SHIFT;
	return mapped;
}

void pte_masks_init(void)
{
	__supported_pte_mask = ~_PAGE_GLOBAL;
	if (boot_cpu_has(X86_FEATURE_PGE)) {
		__supported_pte_mask |= _PAGE_GLOBAL;
		mmu_cr4_features |= CR4_PGE;
		cr4_bits_set(CR4_PGE);
	}
	__default_kernel_pte_mask = __supported_pte_mask;
}

static void cr3_load_global_flush(u32 pgd_phys)
{
	__asm__ __volatile__("movl %0, %%cr3" : : "r"(pgd_phys) : "memory");
	u32 cr4 = cr4_read_shadow();
	// Toggling PGE also drops the global entries a CR3 write keeps.
	if (cr4 & CR4_PGE) {
		cr4_write_raw(cr4 & ~CR4_PGE);
		cr4_write_raw(cr4);
	}
}

void direct_map_init(u64 ram_end)
{
	lowmem_end = ram_end < LOWMEM_LIMIT ? (u32)ram_end & PAGE_MASK : LOWMEM_LIMIT;

	pte_masks_init();
	// "mem=nopentium" clears the PSE feature before this runs.
	if (boot_cpu_has(X86_FEATURE_PSE)) {
		mmu_cr4_features |= CR4_PSE;
		cr4_bits_set(CR4_PSE);
		page_size_mask_allowed |= PG_LEVEL_2M_MASK;
	}

	// The kernel half starts as the initial directory's; the user half stays empty, so page 0
	// faults from here on.
	__builtin_memset(master_page_directory, 0, sizeof(master_page_directory));
	for (unsigned int i = KERNEL_PGD_BOUNDARY; i < PTRS_PER_PGD; i++)
		master_page_directory[i] = initial_page_table[i];

	// Without large pages the tables for 872 MiB take 872 KiB, more than the first MiB has free:
	// take them from anywhere the initial tables reach.
	unsigned int reach = 0;
	while (KERNEL_PGD_BOUNDARY + reach < PTRS_PER_PGD &&
	       (initial_page_table[KERNEL_PGD_BOUNDARY + reach] & _PAGE_PRESENT))
		reach++;
	page_table_alloc_end = reach * PMD_PAGE_SIZE;
	if (page_table_alloc_end > lowmem_end)
		page_table_alloc_end = lowmem_end;

	u32 mapped_end = 0;
	for (unsigned long i = 0; i < memblock_memory.cnt; i++) {
		const struct memblock_region *r = &memblock_memory.regions[i];
		u64 start = ((u64)r->base + PAGE_SIZE - 1) & PAGE_MASK;
		u64 end = ((u64)r->base + r->size) & PAGE_MASK;
		if (end > lowmem_end)
			end = lowmem_end;
		if (start >= end)
			continue;
		u32 e = memory_range_map((u32)start, (u32)end, PAGE_KERNEL_FLAGS);
		if (e > mapped_end)
			mapped_end = e;
	}

	fixmap_tables_init();
	cr3_load_global_flush((u32)virt_to_phys(master_page_directory));
	doublefault_tss_cr3_refresh();
	memblock_set_current_limit(mapped_end);
	high_memory = (void *)(MM_DIRECT_MAP_BASE + lowmem_end);
	// The kernel's address space is live from here: its bounds, then the RAM disk's place,
	// which may need copying below the new end of the direct map.
	initial_mm_bounds_set((unsigned long)_text, (unsigned long)_etext, (unsigned long)_edata, (unsigned long)_end);
	ramdisk_setup();
}
