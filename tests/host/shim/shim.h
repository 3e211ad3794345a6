// Control of the host shim: the kernel's warning, allocation, user-copy and log services as a
// test process provides them. Tests read what the kernel code reported and steer failures.
#pragma once

#include <stddef.h>
#include <string>
#include <vector>

#include <zantor/uaccess.h>

// Every shim state back to its start: warnings and log cleared, once-only warnings re-armed,
// allocation failures and the allocation hook off.
void shim_reset();

// Warnings: one record per report, in order. text is the formatted message ("" for a plain one).
struct shim_warning {
	std::string file;
	int line;
	std::string text;
};
const std::vector<shim_warning> &shim_warnings();
void shim_warnings_clear();
// Lets every once-only warning site fire again.
void shim_warn_once_reset();

// Allocation over malloc. After shim_fail_alloc_after(n), n more allocations succeed and every
// later one fails until shim_fail_alloc_after(-1) or shim_reset().
void shim_fail_alloc_after(long n);
// Runs before each allocation request (success or not): lets a test change data between two
// steps of the code under test.
void shim_set_alloc_hook(void (*hook)(void *arg), void *arg);
// Allocation requests so far and blocks still allocated.
unsigned long shim_alloc_calls();
long shim_alloc_live();
// A string that lies in the fake read-only data of the image (kstrdup_const keeps it).
const char *shim_rodata_string();

// Fake user memory: size bytes that end right where an unreadable, unwritable page begins. The
// user copies stop at that page (and at the first page of memory) as at a fault.
void *shim_user_map(size_t size);
void shim_user_unmap(void *ptr);

template <typename T = const void>
user_ptr<T> shim_uptr(const void *ptr)
{
	return user_ptr<T>((uintptr_t)ptr);
}

// Everything _printk has received since the last clear, level prefixes included.
const std::string &shim_printk_text();
void shim_printk_clear();
