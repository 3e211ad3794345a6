// Page directories of address spaces: each copies the kernel half of the master directory and
// sits on one list, so that new kernel directory entries reach it.
// Lock order: pgd_lock (the list), then an address space's page_table_lock.
#pragma once

#include <zantor/types.h>

struct mm_struct;

// A zeroed directory with the kernel half copied, owned by mm and listed; null when out of pages.
[[nodiscard]] u32 *pgd_alloc(struct mm_struct *mm);
// Unlists and frees a directory from pgd_alloc.
void pgd_free(struct mm_struct *mm, u32 *pgd);
// The address space a listed directory belongs to.
struct mm_struct *pgd_owner(const u32 *pgd);
// Frees a page from pgtable_page_alloc.
void pgtable_page_free(u32 *page);
// Copies the master's kernel entries from start's 4 MiB block up to the end of the vmalloc
// area into every listed directory where they differ (end is not used).
void kernel_pgd_sync_range(u32 start, u32 end);
