// Page directories of address spaces: allocation with the kernel half copied from the master,
// the list of every directory in use, and the propagation of new kernel directory entries.
#include <asm/fixmap.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <zantor/list.h>
#include <zantor/memblock.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/spinlock.h>
#include <zantor/vmalloc.h>

// Lock order: pgd_lock, then an address space's page_table_lock.
DEFINE_SPINLOCK(pgd_lock);
// Directories in use (pgd_lock), linked through their page descriptors.
static LIST_HEAD(pgd_list);

// Present, large and global decide whether an entry needs copying.
constexpr u32 PDE_SYNC_MASK = 0x181;

static struct page_frame *pgd_page(const u32 *pgd)
{
	unsigned long pfn = mm_virt_to_phys(pgd) >> PAGE_SHIFT;
	return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
}

u32 *pgd_alloc(struct mm_struct *mm)
{
	u32 *pgd = pgtable_page_alloc();
	if (!pgd)
		return nullptr;
	struct page_frame *page = pgd_page(pgd);
	// The list runs through the page descriptor: a page without one cannot be listed.
	if (!page) {
		pgtable_page_free(pgd);
		return nullptr;
	}
	pgtable_page_account(pgd, 1);
	spin_lock(&pgd_lock);
	for (unsigned int i = KERNEL_PGD_BOUNDARY; i < PTRS_PER_PGD; i++)
		pgd[i] = master_page_directory[i];
	page->owner_data = (unsigned long)mm;
	list_add(&page->links, &pgd_list);
	spin_unlock(&pgd_lock);
	return pgd;
}

void pgd_free(struct mm_struct *mm, u32 *pgd)
{
	(void)mm;
	struct page_frame *page = pgd_page(pgd);
	if (!page)
		return;
	spin_lock(&pgd_lock);
	list_del(&page->links);
	page->owner_data = 0;
	spin_unlock(&pgd_lock);
	pgtable_page_account(pgd, -1);
	pgtable_page_free(pgd);
}

struct mm_struct *pgd_owner(const u32 *pgd)
{
	const struct page_frame *page = pgd_page(pgd);
	return page ? (struct mm_struct *)page->owner_data : nullptr;
}

void kernel_pgd_sync_range(u32 start, u32 end)
{
	(void)end;
	u32 limit = vmalloc_range_end();
	for (u64 addr = start & ~(u32)(PMD_PAGE_SIZE - 1); addr >= MM_DIRECT_MAP_BASE && addr < limit;
	     addr += PMD_PAGE_SIZE) {
		unsigned int idx = (u32)addr >> PGDIR_SHIFT;
		u32 ref = master_page_directory[idx];
		spin_lock(&pgd_lock);
		struct page_frame *page;
		list_for_each_entry(page, &pgd_list, links) {
			u32 *pgd = (u32 *)page_address(page);
			struct mm_struct *mm = (struct mm_struct *)page->owner_data;
			if (mm)
				spin_lock(&mm->page_table_lock);
			if ((pgd[idx] ^ ref) & PDE_SYNC_MASK)
				pgd[idx] = ref;
			else
				// An entry present in both must name the same table.
				BUG_ON((ref & _PAGE_PRESENT) && (pgd[idx] & PAGE_MASK) != (ref & PAGE_MASK));
			if (mm)
				spin_unlock(&mm->page_table_lock);
		}
		spin_unlock(&pgd_lock);
	}
}
