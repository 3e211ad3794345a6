// Page-table entry operations the memory code calls, page-table pages of address spaces, and the
// validity tests of kernel virtual and physical addresses.
#include <asm/fixmap.h>
#include <asm/page_types.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <zantor/mm_types.h>
#include <zantor/vmalloc.h>

u32 *pte_page_alloc(struct mm_struct *mm)
{
	(void)mm;
	u32 *table = pgtable_page_alloc();
	if (table)
		pgtable_page_account(table, 1);
	return table;
}

void pte_page_free(struct mm_struct *mm, u32 *table)
{
	(void)mm;
	pgtable_page_account(table, -1);
	pgtable_page_free(table);
}

bool pte_access_flags_set(u32 *ptep, u32 entry, bool dirty)
{
	bool changed = *ptep != entry;
	if (changed && dirty)
		WRITE_ONCE(*ptep, entry);
	return changed;
}

int pte_test_and_clear_young(u32 *ptep)
{
	if (!(READ_ONCE(*ptep) & _PAGE_ACCESSED))
		return 0;
	return (__atomic_fetch_and(ptep, ~_PAGE_ACCESSED, __ATOMIC_SEQ_CST) & _PAGE_ACCESSED) ? 1 : 0;
}

u32 pte_mkwrite(u32 pte)
{
	pte |= _PAGE_RW;
	if (pte & _PAGE_SAVED_DIRTY)
		pte = (pte | _PAGE_DIRTY) & ~_PAGE_SAVED_DIRTY;
	return pte;
}

bool phys_range_valid_for_devmem(phys_addr_t addr, size_t count)
{
	u64 last = (u64)addr + count - 1;
	return last <= (u64)((uintptr_t)high_memory - MM_DIRECT_MAP_BASE) - 1;
}

bool kernel_virt_addr_valid(u32 addr)
{
	if (addr < MM_DIRECT_MAP_BASE)
		return false;
	if (high_memory && addr >= vmalloc_range_start() && addr < vmalloc_range_end())
		return false;
	if (addr >= fixaddr_start())
		return false;
	return ((addr - MM_DIRECT_MAP_BASE) >> PAGE_SHIFT) < max_mapnr;
}
