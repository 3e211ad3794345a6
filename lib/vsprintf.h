// Internals of the formatter shared by the core (vsprintf.cpp) and the pointer extensions
// (vsprintf_pointer.cpp and its topic files): the conversion record, the decoder and the writers.
//
// Every writer takes the output position buf and the buffer end, stores a character only while
// buf < end, and advances buf by the whole length it would have written, so that the final
// position minus the start is the untruncated length (for output that would run past the top of
// the address space, the length up to the top).
#pragma once

#include <stdarg.h>
#include <zantor/sprintf.h>
#include <zantor/types.h>

constexpr u8 FMT_SIGN    = 0x01; // d, i
constexpr u8 FMT_LEFT    = 0x02; // '-', or a negative width from the arguments
constexpr u8 FMT_PLUS    = 0x04; // '+'
constexpr u8 FMT_SPACE   = 0x08; // ' '
constexpr u8 FMT_ZEROPAD = 0x10; // '0'
constexpr u8 FMT_SMALL   = 0x20; // x: the ASCII case bit, OR-ed into upper-case digits and letters
constexpr u8 FMT_SPECIAL = 0x40; // '#'

constexpr int FIELD_WIDTH_MAX = 0x7fffff;
constexpr int PRECISION_MAX = 32767;

// One conversion, passed by value (two 32-bit words).
struct format_spec {
	u8 flags;
	u8 base;          // 8, 10 or 16
	s16 precision;    // -1 when absent
	s32 field_width;  // -1 when absent
};
static_assert(sizeof(struct format_spec) == 8);
static_assert(__builtin_offsetof(struct format_spec, precision) == 2);
static_assert(__builtin_offsetof(struct format_spec, field_width) == 4);

enum piece_state : u8 {
	PIECE_TEXT = 0,      // copy the literal text up to the new position
	PIECE_NUMBER = 1,    // an integer argument of size bytes
	PIECE_WIDTH = 2,     // the next int argument is the field width; decode again
	PIECE_PRECISION = 3, // the next int argument is the precision; decode again
	PIECE_CHAR = 4,
	PIECE_STRING = 5,
	PIECE_POINTER = 6,   // the cursor stands on the first extension character
	PIECE_PERCENT = 7,
	PIECE_INVALID = 8,   // unsupported conversion: formatting ends
};

struct format_cursor {
	const char *str;  // next unread character of the format
	u8 state;         // piece_state
	u8 size;          // integer argument size in bytes: 1, 2, 4 or 8
};

struct format_cursor parse_format_piece(struct format_cursor cursor, struct format_spec *fspec);
char *format_number(char *buf, char *end, u64 num, struct format_spec fspec);
char *format_text(char *buf, char *end, const char *s, struct format_spec fspec);
// s without the pointer check (s must be a valid string).
char *format_text_nocheck(char *buf, char *end, const char *s, struct format_spec fspec);
// An error text: a string whose absent precision counts as 8.
char *format_error_text(char *buf, char *end, const char *s, struct format_spec fspec);
char *pad_to_width(char *buf, int n, char *end, struct format_spec fspec);
// 0 for a usable pointer; otherwise writes "(null)" or "(efault)" and returns -EFAULT.
int validate_pointer_arg(char **buf, char *end, const void *ptr, struct format_spec fspec);
void clamp_precision(struct format_spec *fspec, int precision);
void set_field_width(struct format_spec *fspec, int width);
char *format_hex_value(char *buf, char *end, u64 value, int size);
char *format_pointer_value(char *buf, char *end, unsigned long value, struct format_spec fspec);

// Writes the decimal digits of n least significant first at buf; returns the end.
char *decimal_digits(char *buf, u64 n);

// The %p dispatcher: fmt is the character after the p.
char *format_pointer(const char *fmt, char *buf, char *end, void *ptr, struct format_spec fspec);

// Advances the output position by n, stopping at the top of the address space: a position that
// wrapped to low addresses would compare below end and let writers store outside the buffer.
static inline char *advance_pos(char *buf, size_t n)
{
	const uintptr_t room = UINTPTR_MAX - reinterpret_cast<uintptr_t>(buf);

	return reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(buf) + (n < room ? n : room));
}

// Stores c when it fits and advances.
static inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return advance_pos(buf, 1);
}

// Pointer hashing (pointer_hash.cpp): what plain %p prints.
char *format_hashed_pointer(char *buf, char *end, const void *ptr, struct format_spec fspec);

// Network and hardware addresses (vsprintf_net.cpp); fmt stands on the extension letter.
char *format_mac_address(char *buf, char *end, const u8 *addr, struct format_spec fspec,
			 const char *fmt);
char *format_ip_address(char *buf, char *end, const void *ptr, struct format_spec fspec,
			const char *fmt);

// Composition into a fixed scratch area: every store is bounded by the scratch end, and the
// text is terminated within it.
struct scratch_text {
	char *pos;
	char *end;
};

static inline void scratch_put(struct scratch_text *t, char c)
{
	t->pos = put_char(t->pos, t->end, c);
}

static inline void scratch_puts(struct scratch_text *t, const char *s)
{
	while (*s)
		scratch_put(t, *s++);
}

// Terminates the composed text (cut at the scratch end when it ran over).
static inline void scratch_finish(struct scratch_text *t)
{
	if (t->pos < t->end)
		*t->pos = '\0';
	else
		t->end[-1] = '\0';
}

// Pointer-hash start-up (pointer_hash.cpp).
enum pointer_hash_modes : int {
	HASH_MODE_AUTO = 0,
	HASH_MODE_ALWAYS = 1,
	HASH_MODE_NEVER = 2,
};
extern int pointer_hash_mode;
extern int debug_boot_weak_hash;
// The early-option handlers of "hash_pointers=", "no_hash_pointers" and "debug_boot_weak_hash".
int hash_pointers_mode_parse(char *value);
int no_hash_pointers_enable(char *value);
int debug_boot_weak_hash_enable(char *value);
// Hands the key fill to the random generator's ready notification (a subsys-level initcall).
int pointer_hash_key_init(void);
