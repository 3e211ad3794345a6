// The user page of start-up cases that run a task in user mode (see user_page_cases.h). The
// page and its table stay allocated: the task may still be parked in user mode's reach.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <zantor/gfp.h>
#include <zantor/jiffies.h>
#include <zantor/mm_types.h>
#include <zantor/sched.h>

#include "../../../kernel/boottest/boottest.h"
#include "user_page_cases.h"

bool user_case_page_map(struct user_case_page *up, unsigned int pde, const char *name)
{
	if (master_page_directory[pde] & _PAGE_PRESENT) {
		boottest_fail(name, "%u MiB is already mapped", pde * 4);
		return false;
	}
	unsigned long page = get_zeroed_page(GFP_KERNEL);
	u32 *table = (u32 *)get_zeroed_page(GFP_KERNEL);
	if (!page || !table) {
		boottest_fail(name, "no pages");
		return false;
	}
	constexpr u32 user_rw = _PAGE_PRESENT | _PAGE_RW | _PAGE_USER;
	table[0] = (u32)mm_virt_to_phys((void *)page) | user_rw;
	WRITE_ONCE(master_page_directory[pde], (u32)mm_virt_to_phys(table) | user_rw);
	up->kernel_view = (u8 *)page;
	up->pde = pde;
	return true;
}

void user_case_page_unmap(struct user_case_page *up)
{
	WRITE_ONCE(master_page_directory[up->pde], 0);
	__flush_tlb_all();
}

int user_case_page_run(struct user_case_page *up, int (*fn)(void *), void *arg,
		       const volatile int *done)
{
	int nr = user_thread_spawn(fn, arg, 0);
	for (unsigned long i = 0; nr > 0 && i < 10 * HZ && !*done; i++)
		schedule_timeout_uninterruptible(1);
	user_case_page_unmap(up);
	return nr;
}
