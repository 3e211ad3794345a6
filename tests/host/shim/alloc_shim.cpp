// The kmalloc family over malloc, with failure injection and a hook that runs before each
// request, and the duplication helpers written the same way as the kernel's.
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

void *kmemdup(const void *src, size_t n, gfp_t flags)
{
	void *p = kmalloc(n, flags);

	if (p)
		memcpy(p, src, n);
	return p;
}

char *kmemdup_nul(const char *src, size_t n, gfp_t flags)
{
	char *p;

	if (!src || n == (size_t)-1)
		return nullptr;
	p = (char *)kmalloc(n + 1, flags);
	if (p) {
		memcpy(p, src, n);
		p[n] = '\0';
	}
	return p;
}

char *kstrdup(const char *s, gfp_t flags)
{
	if (!s)
		return nullptr;
	return (char *)kmemdup(s, strlen(s) + 1, flags);
}

char *kstrndup(const char *s, size_t max, gfp_t flags)
{
	if (!s)
		return nullptr;
	return kmemdup_nul(s, strnlen(s, max), flags);
}

const char *kstrdup_const(const char *s, gfp_t flags)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, flags);
}

void kfree_const(const void *ptr)
{
	if (!is_kernel_rodata(ptr))
		kfree(ptr);
}

char *memdup_user_nul(user_ptr<const void> src, size_t len)
{
	char *p;

	if (len == (size_t)-1)
		return (char *)ERR_PTR(-ENOMEM);
	p = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!p)
		return (char *)ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return (char *)ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}
