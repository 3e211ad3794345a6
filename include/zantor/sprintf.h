// The kernel's formatter: printf-style formatting into a caller's buffer of known size, with the
// %p extensions for kernel objects. It never writes past the buffer, allocates nothing and takes
// no lock, so any context may call it.
#pragma once

#include <stdarg.h>
#include <zantor/compiler.h>
#include <zantor/string.h>
#include <zantor/types.h>

extern "C" const char hex_asc[];       // "0123456789abcdef"
extern "C" const char hex_asc_upper[]; // "0123456789ABCDEF"

static inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
static inline char hex_asc_hi(u8 x) { return hex_asc[(x & 0xf0) >> 4]; }

// Writes the two lower-case hex digits of byte at buf; returns buf + 2.
static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

ZANTOR_LIBC_NAMES_BEGIN
// The length the complete output has (terminator not counted); at most size bytes are written,
// the terminator included. A size above 0x7fffffff warns once and returns 0.
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
// As vsnprintf with size 0x7fffffff: only for output whose length is known to fit.
int vsprintf(char *buf, const char *fmt, va_list args);
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...);
ZANTOR_LIBC_NAMES_END

// The number of characters actually stored (0 when size is 0).
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);

// value in decimal, after spaces up to width characters, no terminator. Returns the characters
// written (the larger of width and the digit count), or 0 with nothing written when they do not
// fit in size.
int u64_to_decimal_text(char *buf, int size, u64 value, unsigned int width);

// The record that %pV prints: its format formatted with its argument list, which is not advanced.
struct format_with_args {
	const char *fmt;
	va_list *va;
};
