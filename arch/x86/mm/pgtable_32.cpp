// Kernel page tables outside the direct map: single entries by address, the fixed mappings,
// ranges of the kernel's virtual areas, and the pages that hold page tables.
#include <asm/fixmap.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/gfp.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/mmzone.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/vmstat.h>
#include <zantor/vmalloc.h>

u32 __supported_pte_mask = ~_PAGE_GLOBAL;
u32 __default_kernel_pte_mask = ~_PAGE_GLOBAL;
u32 __FIXADDR_TOP = 0xFFFFF000;
unsigned int fixmaps_set;

// The region's page tables for the default top: two directory entries.
constexpr unsigned int FIXMAP_STATIC_TABLES = 2;
static u32 fixmap_page_tables[FIXMAP_STATIC_TABLES][PTRS_PER_PTE] __aligned(4096);

static bool block_allocator_owns_memory(void)
{
	return atomic_long_read(&_totalram_pages) == 0;
}

// Until the hand-over the block allocator owns memory, from then on the page allocator.
u32 *pgtable_page_alloc(void)
{
	if (block_allocator_owns_memory())
		return (u32 *)memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	return (u32 *)get_zeroed_page(GFP_KERNEL);
}

static u32 *pde_table(u32 pde)
{
	return (u32 *)mm_phys_to_virt(pde & PAGE_MASK);
}

u32 *kernel_pte_lookup(u32 va)
{
	u32 pde = master_page_directory[va >> PGDIR_SHIFT];
	if (!(pde & _PAGE_PRESENT) || (pde & _PAGE_PSE))
		return nullptr;
	return &pde_table(pde)[(va >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)];
}

void kernel_pte_set(u32 va, u32 pte)
{
	u32 pde = master_page_directory[va >> PGDIR_SHIFT];
	// The fixed-map and entry-area tables exist from the direct map's build on.
	BUG_ON(!pde);
	pde_table(pde)[(va >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)] = pte;
	tlb_drop_kernel_page(va);
}

void fixmap_tables_init(void)
{
	unsigned int used = 0;
	for (u32 i = fixmap_region_base() >> PGDIR_SHIFT; i < PTRS_PER_PGD; i++) {
		if (master_page_directory[i] & _PAGE_PRESENT)
			continue;
		u32 *table = used < FIXMAP_STATIC_TABLES ? fixmap_page_tables[used++] : pgtable_page_alloc();
		if (!table)
			panic("fixmap: no page table for 0x%08x\n", i << PGDIR_SHIFT);
		master_page_directory[i] = (u32)mm_virt_to_phys(table) | PAGE_TABLE_FLAGS;
	}
}

void __native_set_fixmap(unsigned int idx, u32 pte)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	kernel_pte_set(__fix_to_virt(idx), pte);
	fixmaps_set++;
}

void __set_fixmap(unsigned int idx, phys_addr_t phys, u32 prot)
{
	static bool dirty_warned;

	prot &= __default_kernel_pte_mask;
	if ((prot & (_PAGE_DIRTY | _PAGE_RW)) == _PAGE_DIRTY && !dirty_warned) {
		dirty_warned = true;
		pr_warn("fixmap: dirty without writable protection 0x%x for slot %u\n", prot, idx);
	}
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	__native_set_fixmap(idx, prot ? (phys & PAGE_MASK) | prot : 0);
}

int kernel_range_map(u32 va, phys_addr_t pa, u32 size, u32 prot)
{
	u32 first_new = 0, last_new = 0;
	bool new_tables = false;
	int ret = 0;

	for (u32 off = 0; off < size; off += PAGE_SIZE) {
		u32 addr = va + off;
		u32 *pde = &master_page_directory[addr >> PGDIR_SHIFT];
		if (*pde & _PAGE_PSE) {
			ret = -EINVAL;
			break;
		}
		if (!(*pde & _PAGE_PRESENT)) {
			u32 *table = pgtable_page_alloc();
			if (!table) {
				ret = -ENOMEM;
				break;
			}
			*pde = (u32)mm_virt_to_phys(table) | PAGE_TABLE_FLAGS;
			if (!new_tables)
				first_new = addr;
			last_new = addr;
			new_tables = true;
		}
		pde_table(*pde)[(addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)] = (pa + off) | prot;
	}
	// Directories copied before these tables existed learn of them here.
	if (new_tables)
		kernel_pgd_sync_range(first_new, last_new + 1);
	return ret;
}

void kernel_range_unmap(u32 va, u32 size)
{
	for (u32 off = 0; off < size; off += PAGE_SIZE) {
		u32 *pte = kernel_pte_lookup(va + off);
		if (pte)
			*pte = 0;
	}
	tlb_flush_kernel_range(va, va + size);
}

u32 vmalloc_range_start(void)
{
	return (u32)(uintptr_t)high_memory + 0x800000;
}

u32 vmalloc_range_end(void)
{
	return fixmap_region_base() - 0x402000;
}

void pgtable_page_free(u32 *page)
{
	if (block_allocator_owns_memory()) {
		memblock_free(page, PAGE_SIZE);
		return;
	}
	// A page taken before the hand-over was never the page allocator's: it joins it now.
	struct page_frame *frame = pfn_to_page(mm_virt_to_phys(page) >> PAGE_SHIFT);
	if (page_flag_test(frame, PG_reserved))
		free_reserved_page(frame);
	else
		free_page((unsigned long)page);
}

void pgtable_page_account(u32 *page, int delta)
{
	unsigned long pfn = mm_virt_to_phys(page) >> PAGE_SHIFT;
	// Pages from the block allocator are not the page allocator's to count.
	if (block_allocator_owns_memory() || !pfn_valid(pfn))
		return;
	struct page_frame *frame = pfn_to_page(pfn);
	if (delta > 0)
		page_type_set(frame, PGTY_table);
	else
		page_type_clear(frame);
	unsigned long flags;
	local_irq_save(flags);
	__mod_node_page_state(&contig_page_data, NR_PAGE_TABLE_PAGES, delta);
	local_irq_restore(flags);
}
