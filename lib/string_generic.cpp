// Portable versions of the basic copies and scans, built for host tests; the kernel uses the
// string-instruction variant in arch/x86/lib/string_32.cpp, with the same results.
#include <zantor/string.h>

// The byte loops below must stay loops: the compiler would otherwise turn them into calls to
// the very functions they implement.
#define __no_libcall_loops __attribute__((optimize("no-tree-loop-distribute-patterns")))

ZANTOR_LIBC_NAMES_BEGIN

__no_libcall_loops void *memcpy(void *dest, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dest;
	const unsigned char *s = (const unsigned char *)src;

	while (n--)
		*d++ = *s++;
	return dest;
}

__no_libcall_loops void *memset(void *dest, int c, size_t n)
{
	unsigned char *d = (unsigned char *)dest;

	while (n--)
		*d++ = (unsigned char)c;
	return dest;
}

__no_libcall_loops void *memmove(void *dest, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dest;
	const unsigned char *s = (const unsigned char *)src;

	if ((uintptr_t)d <= (uintptr_t)s || (uintptr_t)d >= (uintptr_t)s + n) {
		while (n--)
			*d++ = *s++;
	} else {
		while (n) {
			n--;
			d[n] = s[n];
		}
	}
	return dest;
}

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;

	for (; n; n--, p++) {
		if (*p == (unsigned char)c)
			return (void *)p;
	}
	return nullptr;
}

size_t strlen(const char *s)
{
	const char *p = s;

	while (*p)
		p++;
	return (size_t)(p - s);
}

size_t strnlen(const char *s, size_t max)
{
	size_t n = 0;

	while (n < max && s[n])
		n++;
	return n;
}

int strcmp(const char *a, const char *b)
{
	unsigned char c1, c2;

	do {
		c1 = (unsigned char)*a++;
		c2 = (unsigned char)*b++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
	} while (c1);
	return 0;
}

int strncmp(const char *a, const char *b, size_t n)
{
	unsigned char c1, c2;

	while (n--) {
		c1 = (unsigned char)*a++;
		c2 = (unsigned char)*b++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

char *strcpy(char *dest, const char *src)
{
	char *d = dest;

	while ((*d++ = *src++) != '\0')
		;
	return dest;
}

// strchr(s, 0) finds the terminator.
char *strchr(const char *s, int c)
{
	for (; *s != (char)c; s++) {
		if (!*s)
			return nullptr;
	}
	return (char *)s;
}

// The whole of n is written: the bytes after a short source are NULs.
__no_libcall_loops char *strncpy(char *dest, const char *src, size_t n)
{
	size_t i = 0;

	for (; i < n && src[i]; i++)
		dest[i] = src[i];
	for (; i < n; i++)
		dest[i] = '\0';
	return dest;
}

char *strcat(char *dest, const char *src)
{
	strcpy(dest + strlen(dest), src);
	return dest;
}

// At most n bytes of src, then always a terminator.
char *strncat(char *dest, const char *src, size_t n)
{
	char *d = dest + strlen(dest);

	for (; n && *src; n--)
		*d++ = *src++;
	*d = '\0';
	return dest;
}

// Unlike memchr, a miss yields the end of the range, never null.
void *memscan(void *s, int c, size_t n)
{
	unsigned char *p = (unsigned char *)s;

	for (; n; n--, p++) {
		if (*p == (unsigned char)c)
			break;
	}
	return p;
}

char *strstr(const char *haystack, const char *needle)
{
	size_t len = strlen(needle);

	if (!len)
		return (char *)haystack;
	for (; *haystack; haystack++) {
		if (!strncmp(haystack, needle, len))
			return (char *)haystack;
	}
	return nullptr;
}

ZANTOR_LIBC_NAMES_END
