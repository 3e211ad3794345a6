// String, memory and number routines of the boot image (no C library is linked).
#include "bootlib.h"

// The compiler may turn a copy or fill loop into a call to memcpy/memset, which inside those very
// functions would recurse forever.
#define __no_loop_calls __attribute__((optimize("no-tree-loop-distribute-patterns")))

// Unaligned 32-bit access is fine on x86; the type tells the compiler so.
typedef u32 __attribute__((may_alias, aligned(1))) unaligned_u32;

static constexpr struct ctype_table make_ctype()
{
	struct ctype_table t = {};
	for (int c = 0; c < 256; c++) {
		u8 v = 0;
		if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0)
			v |= CT_SPACE;
		if (c >= '0' && c <= '9')
			v |= CT_DIGIT | CT_XDIGIT;
		if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
			v |= CT_XDIGIT;
		if (c >= 'A' && c <= 'Z')
			v |= CT_UPPER;
		if (c >= 'a' && c <= 'z')
			v |= CT_LOWER;
		t.cls[c] = v;
	}
	return t;
}
constinit const struct ctype_table boot_ctype = make_ctype();

extern "C" __no_loop_calls void *memcpy(void *dst, const void *src, size_t n)
{
	u8 *d = (u8 *)dst;
	const u8 *s = (const u8 *)src;
	while (n--)
		*d++ = *s++;
	return dst;
}

extern "C" __no_loop_calls void *memset(void *dst, int c, size_t n)
{
	u8 *d = (u8 *)dst;
	while (n--)
		*d++ = (u8)c;
	return dst;
}

extern "C" __no_loop_calls void *memmove(void *dst, const void *src, size_t n)
{
	uintptr_t d = (uintptr_t)dst, s = (uintptr_t)src;

	if (d > s && d - s < n) {
		// Destination overlaps the tail of the source: copy from the top down.
		while (n--)
			((u8 *)d)[n] = ((const u8 *)s)[n];
		return dst;
	}
	for (; n >= 4; n -= 4, d += 4, s += 4)
		*(unaligned_u32 *)d = *(const unaligned_u32 *)s;
	while (n--)
		*(u8 *)d++ = *(const u8 *)s++;
	return dst;
}

extern "C" int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *p = (const u8 *)a, *q = (const u8 *)b;
	for (; n; n--, p++, q++)
		if (*p != *q)
			return 1;
	return 0;
}

extern "C" size_t strlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

extern "C" size_t strnlen(const char *s, size_t max)
{
	size_t n = 0;
	while (n < max && s[n])
		n++;
	return n;
}

extern "C" int strcmp(const char *a, const char *b)
{
	const u8 *p = (const u8 *)a, *q = (const u8 *)b;
	while (*p && *p == *q) {
		p++;
		q++;
	}
	return (int)*p - (int)*q;
}

extern "C" int strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		u8 x = (u8)*a, y = (u8)*b;
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			break;
	}
	return 0;
}

extern "C" char *strstr(const char *haystack, const char *needle)
{
	size_t n = strlen(needle);
	if (!n)
		return (char *)haystack;
	for (size_t left = strlen(haystack); left >= n; left--, haystack++)
		if (!memcmp(haystack, needle, n))
			return (char *)haystack;
	return nullptr;
}

extern "C" char *strchr(const char *s, int c)
{
	for (;; s++) {
		if (*s == (char)c)
			return (char *)s;
		if (!*s)
			return nullptr;
	}
}

static unsigned digit_value(char c)
{
	u8 cls = boot_ctype.cls[(u8)c];
	if (cls & CT_DIGIT)
		return (unsigned)(c - '0');
	if (cls & CT_LOWER)
		return (unsigned)(c - 'a') + 10;
	if (cls & CT_UPPER)
		return (unsigned)(c - 'A') + 10;
	return 36;
}

static bool has_hex_prefix(const char *s)
{
	return s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
	       (boot_ctype.cls[(u8)s[2]] & CT_XDIGIT);
}

u64 boot_strtoull(const char *s, char **end, unsigned base)
{
	if (base == 0) {
		if (has_hex_prefix(s))
			base = 16;
		else
			base = s[0] == '0' ? 8 : 10;
	}
	if (base == 16 && has_hex_prefix(s))
		s += 2;

	u64 v = 0;
	for (unsigned d; (d = digit_value(*s)) < base; s++)
		v = v * base + d;
	if (end)
		*end = (char *)s;
	return v;
}

s64 boot_strtoll(const char *s, char **end, unsigned base)
{
	if (*s == '-')
		return -(s64)boot_strtoull(s + 1, end, base);
	return (s64)boot_strtoull(s, end, base);
}

u64 memparse(const char *s, char **end)
{
	char *e;
	u64 v = boot_strtoull(s, &e, 0);
	unsigned shift = 0;

	switch (*e) {
	case 'E': case 'e': shift = 60; break;
	case 'P': case 'p': shift = 50; break;
	case 'T': case 't': shift = 40; break;
	case 'G': case 'g': shift = 30; break;
	case 'M': case 'm': shift = 20; break;
	case 'K': case 'k': shift = 10; break;
	default: break;
	}
	if (shift) {
		v <<= shift;
		e++;
	}
	if (end)
		*end = e;
	return v;
}

char *skip_spaces(const char *s)
{
	while (boot_isspace(*s))
		s++;
	return (char *)s;
}

bool list_has_item(const char *list, const char *name)
{
	size_t n = strlen(name);
	for (const char *p = list; p; ) {
		const char *comma = strchr(p, ',');
		size_t len = comma ? (size_t)(comma - p) : strlen(p);
		if (len == n && !memcmp(p, name, n))
			return true;
		p = comma ? comma + 1 : nullptr;
	}
	return false;
}

char *next_arg(char *args, char **param, char **val)
{
	bool in_quote = false, quoted = false;
	size_t i, equals = 0;

	if (*args == '"') {
		args++;
		in_quote = quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (boot_isspace(args[i]) && !in_quote)
			break;
		if (!equals && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	*val = nullptr;
	if (equals) {
		args[equals] = '\0';
		*val = args + equals + 1;
		// A quoted value: drop the opening quote here, the closing one below.
		if (**val == '"') {
			(*val)++;
			quoted = true;
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	char *next = args + i;
	if (*next)
		*next++ = '\0';
	return skip_spaces(next);
}
