// Duplication helpers written over the kmalloc family: copies of memory, strings and user
// buffers in fresh allocations.
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/gfp.h>
#include <zantor/slab.h>
#include <zantor/string.h>
#include <zantor/uaccess.h>

void *kmemdup_noprof(const void *src, size_t n, gfp_t flags)
{
	void *p = kmalloc(n, flags);

	if (p)
		memcpy(p, src, n);
	return p;
}

void *kmemdup_array(const void *src, size_t count, size_t size, gfp_t flags)
{
	size_t bytes;

	if (__builtin_mul_overflow(count, size, &bytes))
		bytes = (size_t)-1;
	return kmemdup_noprof(src, bytes, flags);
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

void *kvmemdup(const void *src, size_t len, gfp_t flags)
{
	void *p = kvmalloc(len, flags);

	if (p)
		memcpy(p, src, len);
	return p;
}

char *kstrdup(const char *s, gfp_t flags)
{
	if (!s)
		return nullptr;
	return (char *)kmemdup_noprof(s, strlen(s) + 1, flags);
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

constexpr gfp_t MEMDUP_USER_GFP = GFP_USER | __GFP_NOWARN;
static_assert(MEMDUP_USER_GFP == 0x102cc0);

static void *memdup_user_gfp(user_ptr<const void> src, size_t len, size_t extra)
{
	if (len > 0x7fffffff) {
		WARN_ON_ONCE(1);
		return ERR_PTR(-EFAULT);
	}
	void *p = kmalloc(len + extra, MEMDUP_USER_GFP);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

void *memdup_user(user_ptr<const void> src, size_t len)
{
	return memdup_user_gfp(src, len, 0);
}

char *memdup_user_nul(user_ptr<const void> src, size_t len)
{
	char *p = (char *)memdup_user_gfp(src, len, 1);

	if (!IS_ERR(p))
		p[len] = '\0';
	return p;
}

void *vmemdup_user(user_ptr<const void> src, size_t len)
{
	void *p = kvmalloc(len, GFP_USER);

	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kvfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

// Length of a user string including its terminator, at most n + 1 when none lies within n
// bytes; 0 when the memory cannot be read.
static long user_string_length(user_ptr<const char> s, long n)
{
	for (long i = 0; i < n; i++) {
		char c;
		if (copy_from_user(&c, s.byte_offset((size_t)i), 1))
			return 0;
		if (!c)
			return i + 1;
	}
	return n + 1;
}

char *strndup_user(user_ptr<const char> s, long n)
{
	long length = user_string_length(s, n);

	if (!length)
		return (char *)ERR_PTR(-EFAULT);
	if (length > n)
		return (char *)ERR_PTR(-EINVAL);
	char *p = (char *)memdup_user(s, (size_t)length);
	if (!IS_ERR(p))
		p[length - 1] = '\0';
	return p;
}
