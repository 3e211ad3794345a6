// Kernel page-table walkers of the virtual areas (4 KiB entries in the master directory; new
// directory entries reach every copied directory), and the page behind a kernel address.
#include <asm/page_types.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

#include "vmalloc_internal.h"

constexpr unsigned long PGDIR_SIZE = 1UL << PGDIR_SHIFT;

static u32 *pde_table(u32 pde)
{
	return (u32 *)mm_phys_to_virt(pde & PAGE_MASK);
}

// End of the 4 MiB slice holding addr, capped at end (the top slice ends at 4 GiB).
static unsigned long slice_end(unsigned long addr, unsigned long end)
{
	unsigned long next = (addr & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE;
	return next - 1 < end - 1 ? next : end;
}

// The page table of addr's slice, allocated when the directory entry is empty; *changed set
// then. Null when out of memory or the entry maps a large page.
static u32 *table_get(unsigned long addr, bool *changed)
{
	u32 *pde = &master_page_directory[addr >> PGDIR_SHIFT];
	if (!*pde) {
		u32 *table = pgtable_page_alloc();
		if (!table)
			return nullptr;
		*pde = (u32)mm_virt_to_phys(table) | PAGE_TABLE_FLAGS;
		*changed = true;
	}
	if (WARN_ON_ONCE(!(*pde & _PAGE_PRESENT) || (*pde & _PAGE_PSE)))
		return nullptr;
	return pde_table(*pde);
}

int kernel_map_pages_noflush(unsigned long start, unsigned long end, u32 prot, struct page_frame **pages)
{
	bool changed = false;
	int ret = 0;
	unsigned long i = 0;

	BUG_ON(start >= end);
	for (unsigned long addr = start; addr < end && !ret;) {
		u32 *table = table_get(addr, &changed);
		if (!table) {
			ret = -ENOMEM;
			break;
		}
		for (unsigned long next = slice_end(addr, end); addr < next; addr += PAGE_SIZE, i++) {
			u32 *pte = &table[(addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)];
			struct page_frame *page = pages[i];
			if (WARN_ON(*pte) || WARN_ON(!page) || WARN_ON(!pfn_valid(page_to_pfn(page)))) {
				ret = -ENOMEM;
				break;
			}
			*pte = (u32)(page_to_pfn(page) << PAGE_SHIFT) | prot;
		}
	}
	if (changed)
		kernel_pgd_sync_range((u32)start, (u32)end);
	return ret;
}

int kernel_map_phys_noflush(unsigned long start, unsigned long end, phys_addr_t phys, u32 prot)
{
	bool changed = false;
	int ret = 0;

	BUG_ON(start >= end);
	for (unsigned long addr = start; addr < end;) {
		u32 *table = table_get(addr, &changed);
		if (!table) {
			ret = -ENOMEM;
			break;
		}
		for (unsigned long next = slice_end(addr, end); addr < next; addr += PAGE_SIZE, phys += PAGE_SIZE) {
			u32 *pte = &table[(addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)];
			if (*pte & _PAGE_PRESENT) {
				unsigned long pfn = *pte >> PAGE_SHIFT;
				if (pfn_valid(pfn))
					pr_alert("remapping already mapped page: pfn 0x%lx at 0x%lx\n", pfn, addr);
				panic("kernel_map_phys_noflush: 0x%lx already mapped\n", addr);
			}
			*pte = (u32)(phys & PAGE_MASK) | prot;
		}
	}
	if (changed)
		kernel_pgd_sync_range((u32)start, (u32)end);
	return ret;
}

int kernel_map_phys(unsigned long start, unsigned long end, phys_addr_t phys, u32 prot)
{
	return kernel_map_phys_noflush(start, end, phys, prot);
}

static void pgd_bad_clear(u32 *pde)
{
	pr_err("%s:%d: bad pgd %08lx\n", __FILE__, __LINE__, (unsigned long)*pde);
	*pde = 0;
}

void kernel_unmap_noflush(unsigned long start, unsigned long end)
{
	BUG_ON(start >= end);
	for (unsigned long addr = start; addr < end;) {
		unsigned long next = slice_end(addr, end);
		u32 *pde = &master_page_directory[addr >> PGDIR_SHIFT];
		if (!*pde) {
			addr = next;
			continue;
		}
		if (!(*pde & _PAGE_PRESENT) || (*pde & _PAGE_PSE)) {
			pgd_bad_clear(pde);
			addr = next;
			continue;
		}
		u32 *table = pde_table(*pde);
		for (; addr < next; addr += PAGE_SIZE) {
			u32 *pte = &table[(addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)];
			WARN_ON(*pte && !(*pte & _PAGE_PRESENT));
			*pte = 0;
		}
	}
}

void kernel_unmap_flush(unsigned long start, unsigned long end)
{
	kernel_unmap_noflush(start, end);
	tlb_flush_kernel_range((u32)start, (u32)end);
}

struct page_frame *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	u32 pde = master_page_directory[addr >> PGDIR_SHIFT];
	unsigned long pfn;

	if (!pde)
		return nullptr;
	if (pde & _PAGE_PSE) {
		pfn = ((pde >> PAGE_SHIFT) & ~0x3FFUL) | ((addr >> PAGE_SHIFT) & 0x3FF);
	} else {
		if (WARN_ON_ONCE(!(pde & _PAGE_PRESENT)))
			return nullptr;
		u32 pte = pde_table(pde)[(addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)];
		if (!(pte & (_PAGE_PRESENT | _PAGE_PROTNONE)))
			return nullptr;
		pfn = pte >> PAGE_SHIFT;
	}
	// A frame without a descriptor (device memory) has no page to give.
	return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
}

unsigned long vmalloc_to_pfn(const void *addr)
{
	struct page_frame *page = vmalloc_to_page(addr);
	return page ? page_to_pfn(page) : 0;
}
