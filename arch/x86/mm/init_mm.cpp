// The kernel's own address space: the master page directory, context identifier 1.
#include <asm/pgtable.h>
#include <zantor/mm_struct.h>

struct mm_struct init_mm = {
	.pgd = master_page_directory,
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.start_code = 0,
	.end_code = 0,
	.end_data = 0,
	.brk = 0,
	.mmap_base = 0,
	.mmap_legacy_base = 0,
	.mmap_top_down = false,
	.context_id = 1,
	.tlb_gen = {1},
};

void initial_mm_bounds_set(unsigned long start_code, unsigned long end_code, unsigned long end_data,
			   unsigned long brk)
{
	init_mm.start_code = start_code;
	init_mm.end_code = end_code;
	init_mm.end_data = end_data;
	init_mm.brk = brk;
}
