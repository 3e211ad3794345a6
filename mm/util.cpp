// Duplication helpers written over the kmalloc family: copies of memory, strings and user
// buffers. The same code serves whichever allocator sits behind kmalloc.
#include <zantor/err.h>
#include <zantor/slab.h>
#include <zantor/string.h>
#include <zantor/uaccess.h>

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
