// The kmalloc family over malloc, with failure injection and a hook that runs before each
// request. The duplication helpers over it are the kernel's own (mm/util.cpp).
#include <stdlib.h>
#include <string.h>

#include <zantor/err.h>
#include <zantor/slab.h>

#include "shim.h"

static long allow_left = -1;
static unsigned long calls;
static long live;
static void (*alloc_hook)(void *arg);
static void *alloc_hook_arg;

// The fake read-only data: a string between __start_rodata and __end_rodata.
asm(".pushsection .rodata\n"
    ".globl __start_rodata\n"
    "__start_rodata:\n"
    ".asciz \"rodata-string\"\n"
    ".globl __end_rodata\n"
    "__end_rodata:\n"
    ".popsection\n");

const char *shim_rodata_string()
{
	return __start_rodata;
}

void shim_fail_alloc_after(long n)
{
	allow_left = n;
}

void shim_set_alloc_hook(void (*hook)(void *arg), void *arg)
{
	alloc_hook = hook;
	alloc_hook_arg = arg;
}

unsigned long shim_alloc_calls()
{
	return calls;
}

long shim_alloc_live()
{
	return live;
}

void shim_alloc_reset()
{
	allow_left = -1;
	alloc_hook = nullptr;
	alloc_hook_arg = nullptr;
}

static bool alloc_allowed()
{
	calls++;
	if (alloc_hook)
		alloc_hook(alloc_hook_arg);
	if (allow_left < 0)
		return true;
	if (allow_left == 0)
		return false;
	allow_left--;
	return true;
}

void *kmalloc(size_t size, gfp_t flags)
{
	void *p;

	if (!alloc_allowed())
		return nullptr;
	// malloc(0) may return null; the kernel hands out a distinct block for size 0 as well.
	p = malloc(size ? size : 1);
	if (!p)
		return nullptr;
	if (flags & __GFP_ZERO)
		memset(p, 0, size);
	live++;
	return p;
}

void kfree(const void *ptr)
{
	if (!ptr)
		return;
	live--;
	free((void *)ptr);
}

void *krealloc(const void *ptr, size_t new_size, gfp_t)
{
	void *p;

	if (!alloc_allowed())
		return nullptr;
	p = realloc((void *)ptr, new_size ? new_size : 1);
	if (p && !ptr)
		live++;
	return p;
}

void *kvmalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags);
}

void kvfree(const void *ptr)
{
	kfree(ptr);
}
