// The few string and memory routines the setup code uses, for 16-bit code in one segment.
#include "boot.h"

// String instructions rather than loops: the compiler would turn a copy loop back into a call.
// ES = DS throughout the setup code.
extern "C" void *memcpy(void *dst, const void *src, size_t n)
{
	void *d = dst;

	asm volatile("rep; movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
	return dst;
}

extern "C" void *memset(void *dst, int c, size_t n)
{
	void *d = dst;

	asm volatile("rep; stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
	return dst;
}

extern "C" int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *p = static_cast<const u8 *>(a);
	const u8 *q = static_cast<const u8 *>(b);

	for (; n; n--, p++, q++)
		if (*p != *q)
			return *p - *q;
	return 0;
}

size_t strnlen(const char *s, size_t max)
{
	size_t n = 0;

	while (n < max && s[n])
		n++;
	return n;
}
