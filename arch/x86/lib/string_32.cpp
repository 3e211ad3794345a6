// The basic memory and string functions of the kernel, on the x86 string instructions
// (MOVS, STOS, LODS, SCAS). The direction flag is clear on entry and on exit, as the calling
// convention requires; only the large backward move sets it, for the length of one REP MOVSL.
#include <asm/string_32.h>

typedef u32 __attribute__((aligned(1), may_alias)) unaligned_u32;
typedef u16 __attribute__((aligned(1), may_alias)) unaligned_u16;

// From this size on, moves between buffers that agree in their low 8 address bits use REP
// MOVSL: the string move is then faster than the 16-byte loop.
static constexpr size_t MEMMOVE_STRING_MIN = 680;

// The loops below must stay loops: the compiler would otherwise turn them into calls to the very
// functions they implement.
#define __no_libcall_loops __attribute__((optimize("no-tree-loop-distribute-patterns")))

static inline u32 load32(const unsigned char *p) { return *(const unaligned_u32 *)p; }
static inline void store32(unsigned char *p, u32 v) { *(unaligned_u32 *)p = v; }

// n < 16: every byte is read before the first one is written, so any overlap is safe.
static inline void move_short(unsigned char *d, const unsigned char *s, size_t n)
{
	if (n >= 8) {
		u32 a = load32(s), b = load32(s + 4), c = load32(s + n - 8), e = load32(s + n - 4);
		store32(d, a);
		store32(d + 4, b);
		store32(d + n - 8, c);
		store32(d + n - 4, e);
	} else if (n >= 4) {
		u32 a = load32(s), b = load32(s + n - 4);
		store32(d, a);
		store32(d + n - 4, b);
	} else if (n >= 2) {
		u16 a = *(const unaligned_u16 *)s, b = *(const unaligned_u16 *)(s + n - 2);
		*(unaligned_u16 *)d = a;
		*(unaligned_u16 *)(d + n - 2) = b;
	} else if (n == 1) {
		*d = *s;
	}
}

X86_STRING_BEGIN

void *memcpy(void *dest, const void *src, size_t n)
{
	int d0, d1, d2;

	__asm__ __volatile__("rep movsl\n\t"
			     "movl %4, %%ecx\n\t"
			     "andl $3, %%ecx\n\t"
			     "jz 1f\n\t"
			     "rep movsb\n"
			     "1:"
			     : "=&c"(d0), "=&D"(d1), "=&S"(d2)
			     : "0"(n / 4), "g"(n), "1"(dest), "2"(src)
			     : "memory");
	return dest;
}

void *memset(void *dest, int c, size_t n)
{
	int d0, d1;

	__asm__ __volatile__("rep stosb"
			     : "=&c"(d0), "=&D"(d1)
			     : "a"(c), "0"(n), "1"(dest)
			     : "memory");
	return dest;
}

__no_libcall_loops void *memmove(void *dest, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dest;
	const unsigned char *s = (const unsigned char *)src;
	bool same_low_bits = (((uintptr_t)d ^ (uintptr_t)s) & 0xff) == 0;
	int d0, d1, d2;

	if (n < 16) {
		move_short(d, s, n);
		return dest;
	}
	if ((uintptr_t)s >= (uintptr_t)d) {
		if (n >= MEMMOVE_STRING_MIN && same_low_bits) {
			// The dword string move leaves up to 3 bytes at the end: the saved last
			// dword covers them.
			u32 last = load32(s + n - 4);
			__asm__ __volatile__("rep movsl"
					     : "=&c"(d0), "=&D"(d1), "=&S"(d2)
					     : "0"(n / 4), "1"(d), "2"(s)
					     : "memory");
			store32(d + n - 4, last);
			return dest;
		}
		for (; n >= 16; n -= 16, d += 16, s += 16) {
			u32 a = load32(s), b = load32(s + 4), c = load32(s + 8), e = load32(s + 12);
			store32(d, a);
			store32(d + 4, b);
			store32(d + 8, c);
			store32(d + 12, e);
		}
		move_short(d, s, n);
		return dest;
	}
	if (n >= MEMMOVE_STRING_MIN && same_low_bits) {
		// Backward from the last dword; the saved first dword covers the bytes before the
		// first whole dword of the move.
		u32 first = load32(s);
		__asm__ __volatile__("std\n\t"
				     "rep movsl\n\t"
				     "cld"
				     : "=&c"(d0), "=&D"(d1), "=&S"(d2)
				     : "0"(n / 4), "1"(d + n - 4), "2"(s + n - 4)
				     : "memory");
		store32(d, first);
		return dest;
	}
	for (; n >= 16; n -= 16) {
		u32 a = load32(s + n - 16), b = load32(s + n - 12), c = load32(s + n - 8),
		    e = load32(s + n - 4);
		store32(d + n - 16, a);
		store32(d + n - 12, b);
		store32(d + n - 8, c);
		store32(d + n - 4, e);
	}
	move_short(d, s, n);
	return dest;
}

void *memchr(const void *s, int c, size_t n)
{
	const void *p;
	int d0;

	if (!n)
		return nullptr;
	__asm__ __volatile__("repne scasb\n\t"
			     "je 1f\n\t"
			     "movl $1, %0\n"
			     "1:	decl %0"
			     : "=D"(p), "=&c"(d0)
			     : "a"(c), "0"(s), "1"(n)
			     : "memory", "cc");
	return (void *)p;
}

void *memscan(void *s, int c, size_t n)
{
	void *p;
	int d0;

	if (!n)
		return s;
	__asm__ __volatile__("repnz scasb\n\t"
			     "jnz 1f\n\t"
			     "decl %0\n"
			     "1:"
			     : "=D"(p), "=&c"(d0)
			     : "a"(c), "0"(s), "1"(n)
			     : "memory", "cc");
	return p;
}

size_t strlen(const char *s)
{
	int d0;
	size_t count;

	__asm__ __volatile__("repne scasb"
			     : "=c"(count), "=&D"(d0)
			     : "1"(s), "a"(0), "0"(0xffffffffu)
			     : "memory", "cc");
	return ~count - 1;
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
	int res, d0, d1;

	__asm__ __volatile__("1:	lodsb\n\t"
			     "scasb\n\t"
			     "jne 2f\n\t"
			     "testb %%al, %%al\n\t"
			     "jne 1b\n\t"
			     "xorl %%eax, %%eax\n\t"
			     "jmp 3f\n"
			     // Carry set: a's byte is below b's (unsigned).
			     "2:	sbbl %%eax, %%eax\n\t"
			     "orb $1, %%al\n"
			     "3:"
			     : "=a"(res), "=&S"(d0), "=&D"(d1)
			     : "1"(a), "2"(b)
			     : "memory", "cc");
	return res;
}

int strncmp(const char *a, const char *b, size_t n)
{
	int res, d0, d1, d2;

	__asm__ __volatile__("1:	decl %3\n\t"
			     "js 2f\n\t"
			     "lodsb\n\t"
			     "scasb\n\t"
			     "jne 3f\n\t"
			     "testb %%al, %%al\n\t"
			     "jne 1b\n"
			     "2:	xorl %%eax, %%eax\n\t"
			     "jmp 4f\n"
			     "3:	sbbl %%eax, %%eax\n\t"
			     "orb $1, %%al\n"
			     "4:"
			     : "=a"(res), "=&S"(d0), "=&D"(d1), "=&c"(d2)
			     : "1"(a), "2"(b), "3"(n)
			     : "memory", "cc");
	return res;
}

char *strcpy(char *dest, const char *src)
{
	int d0, d1, d2;

	__asm__ __volatile__("1:	lodsb\n\t"
			     "stosb\n\t"
			     "testb %%al, %%al\n\t"
			     "jne 1b"
			     : "=&S"(d0), "=&D"(d1), "=&a"(d2)
			     : "0"(src), "1"(dest)
			     : "memory", "cc");
	return dest;
}

char *strncpy(char *dest, const char *src, size_t n)
{
	int d0, d1, d2, d3;

	// After the terminator, ECX counts the bytes still owed: REP STOSB pads them with AL = 0.
	__asm__ __volatile__("1:	decl %2\n\t"
			     "js 2f\n\t"
			     "lodsb\n\t"
			     "stosb\n\t"
			     "testb %%al, %%al\n\t"
			     "jne 1b\n\t"
			     "rep stosb\n"
			     "2:"
			     : "=&S"(d0), "=&D"(d1), "=&c"(d2), "=&a"(d3)
			     : "0"(src), "1"(dest), "2"(n)
			     : "memory", "cc");
	return dest;
}

char *strcat(char *dest, const char *src)
{
	int d0, d1, d2, d3;

	__asm__ __volatile__("repne scasb\n\t"
			     "decl %1\n"
			     "1:	lodsb\n\t"
			     "stosb\n\t"
			     "testb %%al, %%al\n\t"
			     "jne 1b"
			     : "=&S"(d0), "=&D"(d1), "=&a"(d2), "=&c"(d3)
			     : "0"(src), "1"(dest), "2"(0), "3"(0xffffffffu)
			     : "memory", "cc");
	return dest;
}

char *strncat(char *dest, const char *src, size_t n)
{
	int d0, d1, d2, d3;

	__asm__ __volatile__("repne scasb\n\t"
			     "decl %1\n\t"
			     "movl %8, %3\n"
			     "1:	decl %3\n\t"
			     "js 2f\n\t"
			     "lodsb\n\t"
			     "stosb\n\t"
			     "testb %%al, %%al\n\t"
			     "jne 1b\n\t"
			     "jmp 3f\n"
			     "2:	xorl %2, %2\n\t"
			     "stosb\n"
			     "3:"
			     : "=&S"(d0), "=&D"(d1), "=&a"(d2), "=&c"(d3)
			     : "0"(src), "1"(dest), "2"(0), "3"(0xffffffffu), "g"(n)
			     : "memory", "cc");
	return dest;
}

// A search for 0 finds the terminator.
char *strchr(const char *s, int c)
{
	int d0;
	char *res;

	__asm__ __volatile__("movb %%al, %%ah\n"
			     "1:	lodsb\n\t"
			     "cmpb %%ah, %%al\n\t"
			     "je 2f\n\t"
			     "testb %%al, %%al\n\t"
			     "jne 1b\n\t"
			     "movl $1, %1\n"
			     "2:	movl %1, %0\n\t"
			     "decl %0"
			     : "=a"(res), "=&S"(d0)
			     : "1"(s), "0"(c)
			     : "memory", "cc");
	return res;
}

char *strstr(const char *haystack, const char *needle)
{
	size_t len = strlen(needle);

	if (!len)
		return (char *)haystack;
	// strncmp stops at the haystack's terminator: nothing past it is read.
	for (; *haystack; haystack++) {
		if (*haystack == *needle && !strncmp(haystack, needle, len))
			return (char *)haystack;
	}
	return nullptr;
}

X86_STRING_END
