// String and memory functions of the kernel library.
//
// Functions that share their name with the C library's are declared between
// ZANTOR_LIBC_NAMES_BEGIN and ZANTOR_LIBC_NAMES_END. In the kernel they have C linkage (the
// compiler emits calls to memcpy, memset, memmove and memcmp). In a host test process they live
// in namespace zk with C++ linkage, so they never take the place of the C library's functions,
// which the test framework itself calls; host test code names them zk::strlen and so on.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

#if defined(ZANTOR_HOST)
#define ZANTOR_LIBC_NAMES_BEGIN namespace zk {
#define ZANTOR_LIBC_NAMES_END   } using namespace zk;
#else
#define ZANTOR_LIBC_NAMES_BEGIN extern "C" {
#define ZANTOR_LIBC_NAMES_END   }
#endif

ZANTOR_LIBC_NAMES_BEGIN
void *memcpy(void *dest, const void *src, size_t n);
void *memset(void *dest, int c, size_t n);
void *memmove(void *dest, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
int bcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dest, const char *src);
// Writes exactly n bytes: a source shorter than n is followed by NULs up to n.
char *strncpy(char *dest, const char *src, size_t n);
char *strcat(char *dest, const char *src);
// Appends at most n bytes of src, then always a terminator.
char *strncat(char *dest, const char *src, size_t n);
// strchr(s, 0) is the terminator, as in the C library.
char *strchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
// The first byte equal to c, or s + n when there is none (never null, unlike memchr).
void *memscan(void *s, int c, size_t n);
char *strrchr(const char *s, int c);
char *stpcpy(char *dest, const char *src);
size_t strlcat(char *dest, const char *src, size_t size);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
char *strchrnul(const char *s, int c);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *s, const char *set);
char *strsep(char **cursor, const char *delims);

// Inside the block so that, on the host, the calls below bind to this library's functions.
static inline bool str_has_prefix_len(const char *s, const char *prefix, size_t *len)
{
	*len = strlen(prefix);
	return strncmp(s, prefix, *len) == 0;
}

// The length of prefix when s starts with it, else 0.
static inline size_t str_has_prefix(const char *s, const char *prefix)
{
	size_t len;

	return str_has_prefix_len(s, prefix, &len) ? len : 0;
}
ZANTOR_LIBC_NAMES_END

// Copies src into dest, always terminating when size > 0. Returns the length copied, or -E2BIG
// when src did not fit (dest holds the first size - 1 characters) or size is 0. Bytes of dest
// after the terminator, up to the end of the 4-byte step it lies in, may be zeroed.
[[nodiscard]] ssize_t sized_strscpy(char *dest, const char *src, size_t size);

// The usual bounded copy; ignore the result only where truncation is harmless.
static inline ssize_t strscpy(char *dest, const char *src, size_t size)
{
	return sized_strscpy(dest, src, size);
}

char *strnchr(const char *s, size_t n, int c);
char *strnchrnul(const char *s, size_t n, int c);
char *strnstr(const char *haystack, const char *needle, size_t n);
void *memchr_inv(const void *start, int c, size_t n);
void *memset64(u64 *dest, u64 value, size_t count);
char *skip_spaces(const char *s);
char *strim(char *s);
char *strreplace(char *s, int old_c, int new_c);
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);
bool sysfs_streq(const char *a, const char *b);
// Index of the first entry equal to s among n entries (n < 0: up to a null entry), or -EINVAL.
[[nodiscard]] int match_string(const char *const *array, ssize_t n, const char *s);
[[nodiscard]] int __sysfs_match_string(const char *const *array, ssize_t n, const char *s);

#define sysfs_match_string(array, s) __sysfs_match_string(array, ARRAY_SIZE(array), s)

typedef unsigned int gfp_t;
// A copy of src with every old_c replaced by new_c, or null.
[[nodiscard]] char *kstrdup_and_replace(const char *src, char old_c, char new_c, gfp_t flags);

