// Text forms of bitmaps (CPU and interrupt masks): range lists such as "0-3,8,16-31:2/4" and
// hexadecimal masks of comma-separated 32-bit groups, most significant first.
#pragma once

#include <zantor/types.h>
#include <zantor/uaccess.h>

// 0, -EINVAL, -ERANGE or -EOVERFLOW; the bitmap may be partly written on error.
[[nodiscard]] int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits);
[[nodiscard]] int bitmap_parselist_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp,
					int nmaskbits);
// Parses at most buflen characters, cut at the first newline.
[[nodiscard]] int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits);
[[nodiscard]] int bitmap_parse_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp,
				    int nmaskbits);

// Formats into buf, never past the end of buf's 4096-byte page; returns the characters stored.
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits);
// Formats the whole bitmap and copies bytes [off, off + count) of the text (terminator
// included) into buf: the bytes copied, 0 past the end, -EINVAL for a negative offset,
// -ENOMEM when memory is short.
[[nodiscard]] int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, s64 off,
					   size_t count);
[[nodiscard]] int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, s64 off,
					      size_t count);
