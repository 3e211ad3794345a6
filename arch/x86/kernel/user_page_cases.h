// Start-up cases that run a task in user mode on a page of their own: one zeroed page mapped
// user-writable at the start of a 4 MiB slot of the master page directory.
#pragma once

#include <zantor/types.h>

struct user_case_page {
	u8 *kernel_view;    // the user page through the kernel's mapping
	unsigned int pde;   // the slot: the page's user address is pde << 22
};

// Maps the page; false, with the case failed, when the slot is taken or no page is free.
bool user_case_page_map(struct user_case_page *up, unsigned int pde, const char *name);

// Takes the page out of the user range again (the page stays allocated).
void user_case_page_unmap(struct user_case_page *up);

// Runs fn(arg) in a new user task until *done turns non-zero or 10 s pass, then unmaps the
// page; the spawn's result (a PID, or an error).
int user_case_page_run(struct user_case_page *up, int (*fn)(void *), void *arg,
		       const volatile int *done);
