// String, memory and number routines of the boot image: the C-library subset that zlib and our
// own code call, plus the option-parsing helpers of the command-line code.
#pragma once

#include "boot.h"

// C-library names: zlib calls them, and the compiler emits calls to the mem* ones.
extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);   // 0 when equal, else nonzero (no order)
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);  // -1, 0 or 1
char *strstr(const char *haystack, const char *needle);
char *strchr(const char *s, int c);
}

// Character classes of the option tokenizers; white space is 0x09-0x0D, 0x20 and 0xA0.
enum : u8 {
	CT_SPACE = 0x01,
	CT_DIGIT = 0x02,
	CT_XDIGIT = 0x04,
	CT_UPPER = 0x08,
	CT_LOWER = 0x10,
};
struct ctype_table {
	u8 cls[256];
};
extern const struct ctype_table boot_ctype;

static inline bool boot_isspace(char c)
{
	return boot_ctype.cls[(u8)c] & CT_SPACE;
}

// base 0 picks 16 for "0x"/"0X" before a hex digit, 8 for a leading "0", else 10; base 16 also
// skips a "0x" prefix. Stops at the first character that is not a digit of the base.
u64 boot_strtoull(const char *s, char **end, unsigned base);
s64 boot_strtoll(const char *s, char **end, unsigned base);
// A number with an optional K/M/G/T/P/E suffix (powers of 1,024), which is consumed.
u64 memparse(const char *s, char **end);
char *skip_spaces(const char *s);
// True when name equals one whole item of the comma-separated list.
bool list_has_item(const char *list, const char *name);
// Splits the next token off args in place: param (and val after the first '=', or null); quotes
// around the token or value are stripped. Returns the start of the following token.
char *next_arg(char *args, char **param, char **val);
