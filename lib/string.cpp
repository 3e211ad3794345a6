// String and memory functions shared by every build: compares, bounded copies, and the helpers
// that match user-supplied words against tables. The basic copies and scans come from the x86
// variant in the kernel (arch/x86/lib/string_32.cpp) and from string_generic.cpp in host tests.
#include <zantor/bug.h>
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/slab.h>
#include <zantor/string.h>

typedef u32 __attribute__((aligned(1), may_alias)) unaligned_u32;
typedef u64 __attribute__((aligned(1), may_alias)) unaligned_u64;

static constexpr uintptr_t STRING_PAGE_SIZE = 4096;
static constexpr u32 ONE_BYTES = 0x01010101u;
static constexpr u32 HIGH_BYTES = 0x80808080u;

// Non-zero exactly when w holds a zero byte; the lowest set bit marks the first one.
static inline u32 word_zero_bytes(u32 w)
{
	return (w - ONE_BYTES) & ~w & HIGH_BYTES;
}

// The byte loops below must stay loops: the compiler would otherwise turn them into calls to
// the very functions they implement.
#define __no_libcall_loops __attribute__((optimize("no-tree-loop-distribute-patterns")))

ZANTOR_LIBC_NAMES_BEGIN

int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *p = (const unsigned char *)a;
	const unsigned char *q = (const unsigned char *)b;

	while (n >= 4 && *(const unaligned_u32 *)p == *(const unaligned_u32 *)q) {
		p += 4;
		q += 4;
		n -= 4;
	}
	for (; n; n--, p++, q++) {
		if (*p != *q)
			return (int)*p - (int)*q;
	}
	return 0;
}

int bcmp(const void *a, const void *b, size_t n)
{
	return memcmp(a, b, n);
}

char *stpcpy(char *dest, const char *src)
{
	while ((*dest = *src++) != '\0')
		dest++;
	return dest;
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;

	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return (char *)last;
}

size_t strlcat(char *dest, const char *src, size_t size)
{
	size_t d = strlen(dest);
	size_t s = strlen(src);
	size_t room;

	// An unterminated destination is the caller's bug, not something to write through.
	BUG_ON(d >= size);
	room = size - d - 1;
	if (s < room)
		room = s;
	memcpy(dest + d, src, room);
	dest[d + room] = '\0';
	return d + s;
}

int strcasecmp(const char *a, const char *b)
{
	int c1, c2;

	do {
		c1 = tolower(*a++);
		c2 = tolower(*b++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

int strncasecmp(const char *a, const char *b, size_t n)
{
	unsigned char c1, c2;

	if (!n)
		return 0;
	do {
		c1 = (unsigned char)*a++;
		c2 = (unsigned char)*b++;
		if (!c1 || !c2)
			break;
		if (c1 == c2)
			continue;
		c1 = tolower(c1);
		c2 = tolower(c2);
		if (c1 != c2)
			break;
	} while (--n);
	return (int)c1 - (int)c2;
}

size_t strspn(const char *s, const char *accept)
{
	size_t n = 0;

	while (s[n] && strchr(accept, s[n]))
		n++;
	return n;
}

size_t strcspn(const char *s, const char *reject)
{
	size_t n = 0;

	while (s[n] && !strchr(reject, s[n]))
		n++;
	return n;
}

char *strpbrk(const char *s, const char *set)
{
	for (; *s; s++) {
		if (strchr(set, *s))
			return (char *)s;
	}
	return nullptr;
}

char *strsep(char **cursor, const char *delims)
{
	char *start = *cursor;
	char *end;

	if (!start)
		return nullptr;
	end = strpbrk(start, delims);
	if (end)
		*end++ = '\0';
	*cursor = end;
	return start;
}

ZANTOR_LIBC_NAMES_END

// Word-at-a-time copy. A word load is only issued when its 4 bytes lie in one page, so the read
// past the terminator can never touch an unmapped page; the bytes before a page end go one at
// a time.
ssize_t sized_strscpy(char *dest, const char *src, size_t size)
{
	size_t res = 0;

	if (size == 0 || WARN_ON_ONCE(size > 0x7fffffff))
		return -E2BIG;

	while (size - res >= 4) {
		uintptr_t offset = (uintptr_t)(src + res) & (STRING_PAGE_SIZE - 1);
		u32 w, zeros;

		if (offset > STRING_PAGE_SIZE - 4) {
			char c = src[res];

			dest[res] = c;
			if (!c)
				return (ssize_t)res;
			res++;
			continue;
		}
		w = *(const unaligned_u32 *)(src + res);
		zeros = word_zero_bytes(w);
		if (zeros) {
			unsigned int pos = (unsigned int)__builtin_ctz(zeros) / 8;

			w &= pos ? 0xffffffffu >> (32 - 8 * pos) : 0;
			*(unaligned_u32 *)(dest + res) = w;
			return (ssize_t)(res + pos);
		}
		if (size - res == 4) {
			*(unaligned_u32 *)(dest + res) = w & 0x00ffffffu;
			return -E2BIG;
		}
		*(unaligned_u32 *)(dest + res) = w;
		res += 4;
	}

	while (res < size) {
		char c = src[res];

		if (res == size - 1) {
			dest[res] = '\0';
			return c ? -E2BIG : (ssize_t)res;
		}
		dest[res] = c;
		if (!c)
			return (ssize_t)res;
		res++;
	}
	return -E2BIG;
}

char *strnchr(const char *s, size_t n, int c)
{
	for (; n; n--, s++) {
		if (*s == (char)c)
			return (char *)s;
		if (!*s)
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t n, int c)
{
	while (n && *s && *s != (char)c) {
		s++;
		n--;
	}
	return (char *)s;
}

char *strnstr(const char *haystack, const char *needle, size_t n)
{
	size_t len = strlen(needle);

	if (!len)
		return (char *)haystack;
	while (n >= len) {
		if (!memcmp(haystack, needle, len))
			return (char *)haystack;
		if (!*haystack)
			break;
		n--;
		haystack++;
	}
	return nullptr;
}

static void *check_bytes(const unsigned char *p, unsigned char c, size_t n)
{
	for (; n; n--, p++) {
		if (*p != c)
			return (void *)p;
	}
	return nullptr;
}

void *memchr_inv(const void *start, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)start;
	unsigned char value = (unsigned char)c;
	u32 half = value * ONE_BYTES;
	u64 pattern = ((u64)half << 32) | half;
	size_t head, words;
	void *hit;

	if (n <= 16)
		return check_bytes(p, value, n);

	head = (8 - ((uintptr_t)p & 7)) & 7;
	hit = check_bytes(p, value, head);
	if (hit)
		return hit;
	p += head;
	n -= head;

	for (words = n / 8; words; words--, p += 8) {
		if (*(const unaligned_u64 *)p != pattern)
			return check_bytes(p, value, 8);
	}
	return check_bytes(p, value, n % 8);
}

__no_libcall_loops void *memset64(u64 *dest, u64 value, size_t count)
{
	u64 *p = dest;

	while (count--)
		*p++ = value;
	return dest;
}

char *skip_spaces(const char *s)
{
	while (isspace(*s))
		s++;
	return (char *)s;
}

char *strim(char *s)
{
	size_t len = strlen(s);

	if (!len)
		return s;
	while (len && isspace(s[len - 1]))
		len--;
	s[len] = '\0';
	return skip_spaces(s);
}

char *strreplace(char *s, int old_c, int new_c)
{
	for (char *p = s; *p; p++) {
		if (*p == (char)old_c)
			*p = (char)new_c;
	}
	return s;
}

char *kstrdup_and_replace(const char *src, char old_c, char new_c, gfp_t flags)
{
	char *copy = kstrdup(src, flags);

	if (copy)
		strreplace(copy, old_c, new_c);
	return copy;
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset((char *)dest + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

bool sysfs_streq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	if (*a == *b)
		return true;
	if (!*a && *b == '\n' && !b[1])
		return true;
	if (*a == '\n' && !a[1] && !*b)
		return true;
	return false;
}

int match_string(const char *const *array, ssize_t n, const char *s)
{
	for (ssize_t i = 0; n < 0 || i < n; i++) {
		if (!array[i])
			break;
		if (!strcmp(array[i], s))
			return (int)i;
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, ssize_t n, const char *s)
{
	for (ssize_t i = 0; n < 0 || i < n; i++) {
		if (!array[i])
			break;
		if (sysfs_streq(array[i], s))
			return (int)i;
	}
	return -EINVAL;
}
