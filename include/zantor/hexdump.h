// Hex dumps in the classic layout (rows of 16 or 32 bytes, grouped values, optional ASCII
// column and address or offset prefix) and the converters between bytes and hex text.
#pragma once

#include <zantor/types.h>

constexpr int HEXDUMP_PREFIX_NONE = 0;
constexpr int HEXDUMP_PREFIX_ADDRESS = 1;
constexpr int HEXDUMP_PREFIX_OFFSET = 2;

// 0-15 for a hex digit of either case, -1 for anything else.
int hex_to_bin(unsigned char ch);
// 2 * count lower-case digits, no terminator; returns dst + 2 * count.
char *bin2hex(char *dst, const void *src, size_t count);
// count bytes from 2 * count digits; 0, or -EINVAL at the first bad digit.
[[nodiscard]] int hex2bin(u8 *dst, const char *src, size_t count);
// One row into linebuf; returns its length, or the length a whole row needs when it does not fit.
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
// The whole buffer to the kernel log, one row per line.
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
