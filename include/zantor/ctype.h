// Character classes and case conversion over the ISO 8859-1 table _ctype.
#pragma once

#include <zantor/string.h>

constexpr unsigned char CT_UPPER     = 0x01;
constexpr unsigned char CT_LOWER     = 0x02;
constexpr unsigned char CT_DIGIT     = 0x04;
constexpr unsigned char CT_CONTROL   = 0x08;
constexpr unsigned char CT_PUNCT     = 0x10;
constexpr unsigned char CT_SPACE     = 0x20;
constexpr unsigned char CT_HEXLETTER = 0x40;
constexpr unsigned char CT_HARDSPACE = 0x80;

extern "C" const unsigned char _ctype[256];

static inline unsigned char ctype_class(int c)
{
	return _ctype[(unsigned char)c];
}

ZANTOR_LIBC_NAMES_BEGIN
static inline bool isalnum(int c) { return ctype_class(c) & (CT_UPPER | CT_LOWER | CT_DIGIT); }
static inline bool isalpha(int c) { return ctype_class(c) & (CT_UPPER | CT_LOWER); }
static inline bool iscntrl(int c) { return ctype_class(c) & CT_CONTROL; }
static inline bool isdigit(int c) { return ctype_class(c) & CT_DIGIT; }
static inline bool isgraph(int c) { return ctype_class(c) & (CT_PUNCT | CT_UPPER | CT_LOWER | CT_DIGIT); }
static inline bool islower(int c) { return ctype_class(c) & CT_LOWER; }
static inline bool isprint(int c)
{
	return ctype_class(c) & (CT_PUNCT | CT_UPPER | CT_LOWER | CT_DIGIT | CT_HARDSPACE);
}
static inline bool ispunct(int c) { return ctype_class(c) & CT_PUNCT; }
static inline bool isspace(int c) { return ctype_class(c) & CT_SPACE; }
static inline bool isupper(int c) { return ctype_class(c) & CT_UPPER; }
static inline bool isxdigit(int c) { return ctype_class(c) & (CT_DIGIT | CT_HEXLETTER); }
static inline bool isascii(int c) { return (unsigned char)c <= 0x7f; }

// Case changes work on the byte value (0xdf and 0xff are lower case and move by 32 as well).
static inline unsigned char tolower(int c)
{
	return isupper(c) ? (unsigned char)(c + 32) : (unsigned char)c;
}

static inline unsigned char toupper(int c)
{
	return islower(c) ? (unsigned char)(c - 32) : (unsigned char)c;
}

// Lower-cases an ASCII letter by setting bit 5; only valid for letters.
static inline unsigned char _tolower(int c)
{
	return (unsigned char)(c | 0x20);
}
ZANTOR_LIBC_NAMES_END

static inline bool isodigit(int c)
{
	return c >= '0' && c <= '7';
}
