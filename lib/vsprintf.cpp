// The formatted printing core: the format decoder, the integer, character and string writers,
// padding, and the vsnprintf family of entry points.
#include "vsprintf.h"

#include <zantor/bug.h>
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/string.h>

// The largest buffer size accepted; vsprintf and sprintf pass it for "large enough".
constexpr size_t FORMAT_SIZE_MAX = 0x7fffffff;

extern "C" const char hex_asc[] = "0123456789abcdef";
extern "C" const char hex_asc_upper[] = "0123456789ABCDEF";

namespace {

// One row per format character: the piece it starts (0 for qualifiers and unknown characters),
// the size a qualifier sets, the flags a conversion adds or the size of a doubled qualifier, and
// the base a conversion sets (0 leaves 10).
struct format_char {
	u8 state;
	u8 qualifier_size;
	u8 flags_or_doubled;
	u8 base;
};
static_assert(sizeof(format_char) == 4);

struct format_char_rows {
	format_char row[256];
};

constexpr format_char_rows build_format_char_table()
{
	format_char_rows t{};
	t.row['%'] = { PIECE_PERCENT, 0, 0, 0 };
	t.row['c'] = { PIECE_CHAR, 0, 0, 0 };
	t.row['s'] = { PIECE_STRING, 0, 0, 0 };
	t.row['p'] = { PIECE_POINTER, 0, 0, 0 };
	t.row['d'] = { PIECE_NUMBER, 0, FMT_SIGN, 10 };
	t.row['i'] = { PIECE_NUMBER, 0, FMT_SIGN, 10 };
	t.row['u'] = { PIECE_NUMBER, 0, 0, 10 };
	t.row['o'] = { PIECE_NUMBER, 0, 0, 8 };
	t.row['x'] = { PIECE_NUMBER, 0, FMT_SMALL, 16 };
	t.row['X'] = { PIECE_NUMBER, 0, 0, 16 };
	t.row['h'] = { 0, 2, 1, 0 };
	t.row['l'] = { 0, 4, 8, 0 };
	t.row['H'] = { 0, 1, 0, 0 };
	t.row['L'] = { 0, 8, 0, 0 };
	t.row['z'] = { 0, 4, 0, 0 };
	t.row['t'] = { 0, 4, 0, 0 };
	return t;
}

constexpr format_char_rows format_char_table = build_format_char_table();

// Pair n (0-99) holds the units digit of n first and the tens digit second: the decimal writers
// produce digits least significant first and store each pair with one two-byte write.
struct digit_pair_rows {
	char pair[100][2];
};

constexpr digit_pair_rows build_digit_pairs()
{
	digit_pair_rows t{};
	for (int n = 0; n < 100; n++) {
		t.pair[n][0] = static_cast<char>('0' + n % 10);
		t.pair[n][1] = static_cast<char>('0' + n / 10);
	}
	return t;
}

constexpr digit_pair_rows digit_pairs = build_digit_pairs();

inline char *put_pair(char *buf, u32 n)
{
	__builtin_memcpy(buf, digit_pairs.pair[n], 2);
	return buf + 2;
}

// Quotient by 100 for r below 10^8: the high word of r x ceil(2^32 / 100).
inline u32 div100_small(u32 r)
{
	return static_cast<u32>((static_cast<u64>(r) * 42949673u) >> 32);
}

// Digits of r < 10^8, least significant first, without leading zeros.
char *decimal_digits_small(char *buf, u32 r)
{
	while (r >= 10000) {
		u32 q = div100_small(r);
		buf = put_pair(buf, r - 100 * q);
		r = q;
	}
	while (r >= 100) {
		u32 q = (r * 5243u) >> 19; // r / 100 for r below 10^4
		buf = put_pair(buf, r - 100 * q);
		r = q;
	}
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

// Exactly four digits of r modulo 10^4; returns r / 10^4. The reciprocal 879609303 / 2^43 is
// exact for every r the 64-bit writer passes (below 1.13 x 10^9).
inline u32 decimal_digits_four(char *buf, u32 r)
{
	u32 q = static_cast<u32>((static_cast<u64>(r) * 879609303u) >> 43);
	u32 rem = r - 10000 * q;
	u32 hi = (rem * 5243u) >> 19;
	put_pair(buf, rem - 100 * hi);
	put_pair(buf + 2, hi);
	return q;
}

} // namespace

// Larger values are cut into four 16-bit pieces and regrouped in base 10^4 with the decimal
// digits of 2^16 = 6 5536, 2^32 = 42 9496 7296 and 2^48 = 281 4749 7671 0656: no 64-bit
// division, which the 32-bit processor lacks.
char *decimal_digits(char *buf, u64 n)
{
	if (n < 100000000)
		return decimal_digits_small(buf, static_cast<u32>(n));

	u32 q0 = static_cast<u32>(n) & 0xffff;
	u32 q1 = static_cast<u32>(n) >> 16;
	u32 q2 = static_cast<u32>(n >> 32) & 0xffff;
	u32 q3 = static_cast<u32>(n >> 48);

	u32 carry = decimal_digits_four(buf, q0 + 5536 * q1 + 7296 * q2 + 656 * q3);
	carry = decimal_digits_four(buf + 4, 6 * q1 + 9496 * q2 + 7671 * q3 + carry);
	carry = decimal_digits_four(buf + 8, 42 * q2 + 4749 * q3 + carry);
	carry += 281 * q3;
	buf += 12;
	if (carry)
		return decimal_digits_small(buf, carry);
	while (buf[-1] == '0')
		buf--;
	return buf;
}

int u64_to_decimal_text(char *buf, int size, u64 value, unsigned int width)
{
	char tmp[24];
	int len = static_cast<int>(decimal_digits(tmp, value) - tmp);

	if (size < 0 || len > size || width > static_cast<unsigned int>(size))
		return 0;
	int pad = width > static_cast<unsigned int>(len) ? static_cast<int>(width) - len : 0;
	for (int i = 0; i < pad; i++)
		buf[i] = ' ';
	for (int i = 0; i < len; i++)
		buf[pad + i] = tmp[len - 1 - i];
	return pad + len;
}

namespace {

// One flag per warning text, shared by all its call sites; set without locking, since a second
// warning racing the first is harmless. They live with the once-only warning flags, so that a
// reset of those re-arms them too.
bool warned_width __WARN_ONCE_FLAG;
bool warned_precision __WARN_ONCE_FLAG;
bool warned_unsupported __WARN_ONCE_FLAG;
bool warned_size __WARN_ONCE_FLAG;

int clamp_width(int width)
{
	if (width >= -FIELD_WIDTH_MAX && width <= FIELD_WIDTH_MAX)
		return width;
	if (!warned_width) {
		warned_width = true;
		WARN(1, "field width %d out of range", width);
	}
	return width < 0 ? -FIELD_WIDTH_MAX : FIELD_WIDTH_MAX;
}

} // namespace

void set_field_width(struct format_spec *fspec, int width)
{
	fspec->field_width = clamp_width(width);
}

void clamp_precision(struct format_spec *fspec, int precision)
{
	if (precision > PRECISION_MAX) {
		if (!warned_precision) {
			warned_precision = true;
			WARN(1, "precision %d too large", precision);
		}
		precision = PRECISION_MAX;
	}
	fspec->precision = static_cast<s16>(precision < 0 ? 0 : precision);
}

struct format_cursor parse_format_piece(struct format_cursor cursor, struct format_spec *fspec)
{
	const char *p = cursor.str;

	if (cursor.state == PIECE_WIDTH) {
		if (fspec->field_width < 0) {
			fspec->field_width = -fspec->field_width;
			fspec->flags |= FMT_LEFT;
		}
		goto precision;
	}
	if (cursor.state == PIECE_PRECISION) {
		if (fspec->precision < 0)
			fspec->precision = 0;
		goto qualifier;
	}

	while (*p && *p != '%')
		p++;
	if (p != cursor.str || !*p)
		return { p, PIECE_TEXT, cursor.size };

	p++;
	fspec->flags = 0;
	for (;; p++) {
		u8 flag;
		switch (*p) {
		case ' ': flag = FMT_SPACE; break;
		case '#': flag = FMT_SPECIAL; break;
		case '+': flag = FMT_PLUS; break;
		case '-': flag = FMT_LEFT; break;
		case '0': flag = FMT_ZEROPAD; break;
		default: flag = 0; break;
		}
		if (!flag)
			break;
		fspec->flags |= flag;
	}

	fspec->field_width = -1;
	if (*p >= '0' && *p <= '9') {
		int width = 0;
		while (*p >= '0' && *p <= '9')
			width = width * 10 + (*p++ - '0');
		set_field_width(fspec, width);
	} else if (*p == '*') {
		return { p + 1, PIECE_WIDTH, cursor.size };
	}

precision:
	fspec->precision = -1;
	if (*p == '.') {
		p++;
		if (*p >= '0' && *p <= '9') {
			int precision = 0;
			while (*p >= '0' && *p <= '9')
				precision = precision * 10 + (*p++ - '0');
			clamp_precision(fspec, precision);
		} else if (*p == '*') {
			return { p + 1, PIECE_PRECISION, cursor.size };
		}
	}

qualifier:
	fspec->base = 10;
	u8 size = 4;
	const format_char *row = &format_char_table.row[static_cast<u8>(*p)];
	if (row->qualifier_size) {
		size = row->qualifier_size;
		if (row->flags_or_doubled && p[1] == *p) {
			size = row->flags_or_doubled;
			p++;
		}
		p++;
		row = &format_char_table.row[static_cast<u8>(*p)];
	}
	if (!row->state) {
		if (!warned_unsupported) {
			warned_unsupported = true;
			WARN(1, "Please remove unsupported %%%c in format string\n", *p);
		}
		return { p, PIECE_INVALID, size };
	}
	fspec->flags |= row->flags_or_doubled;
	if (row->base)
		fspec->base = row->base;
	return { p + 1, row->state, size };
}

char *format_number(char *buf, char *end, u64 num, struct format_spec fspec)
{
	char tmp[24] __aligned(2);
	char sign = 0;
	const bool need_prefix = (fspec.flags & FMT_SPECIAL) && fspec.base != 10;
	const u8 lower = fspec.flags & FMT_SMALL;
	const bool is_zero = num == 0;
	int field_width = fspec.field_width;
	int precision = fspec.precision;

	if (fspec.flags & FMT_LEFT)
		fspec.flags &= static_cast<u8>(~FMT_ZEROPAD);
	if (fspec.flags & FMT_SIGN) {
		if (static_cast<s64>(num) < 0) {
			sign = '-';
			num = -num;
		} else if (fspec.flags & FMT_PLUS) {
			sign = '+';
		} else if (fspec.flags & FMT_SPACE) {
			sign = ' ';
		}
		if (sign)
			field_width--;
	}
	if (need_prefix) {
		if (fspec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	int i = 0;
	if (num < fspec.base) {
		tmp[i++] = static_cast<char>(hex_asc_upper[num] | lower);
	} else if (fspec.base != 10) {
		const u32 mask = fspec.base - 1u;
		const int shift = fspec.base == 16 ? 4 : 3;
		do {
			tmp[i++] = static_cast<char>(hex_asc_upper[static_cast<u32>(num) & mask] | lower);
			num >>= shift;
		} while (num);
	} else {
		i = static_cast<int>(decimal_digits(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(fspec.flags & (FMT_ZEROPAD | FMT_LEFT))) {
		while (--field_width >= 0)
			buf = put_char(buf, end, ' ');
	}
	if (sign)
		buf = put_char(buf, end, sign);
	if (need_prefix) {
		if (fspec.base == 16 || !is_zero)
			buf = put_char(buf, end, '0');
		if (fspec.base == 16)
			buf = put_char(buf, end, static_cast<char>('X' | lower));
	}
	if (!(fspec.flags & FMT_LEFT)) {
		const char c = static_cast<char>(' ' + (fspec.flags & FMT_ZEROPAD));
		while (--field_width >= 0)
			buf = put_char(buf, end, c);
	}
	while (i <= --precision)
		buf = put_char(buf, end, '0');
	while (--i >= 0)
		buf = put_char(buf, end, tmp[i]);
	while (--field_width >= 0)
		buf = put_char(buf, end, ' ');
	return buf;
}

char *pad_to_width(char *buf, int n, char *end, struct format_spec fspec)
{
	if (n >= fspec.field_width)
		return buf;
	const int spaces = fspec.field_width - n;

	if (fspec.flags & FMT_LEFT) {
		for (int i = 0; i < spaces; i++)
			buf = put_char(buf, end, ' ');
		return buf;
	}

	// Right-justify: move the n characters just written right and fill the gap with spaces.
	// At the top of the address space the position no longer tells where they began.
	if (reinterpret_cast<uintptr_t>(buf) == UINTPTR_MAX)
		return buf;
	char *start = buf - n;
	if (start < end) {
		const size_t room = static_cast<size_t>(end - start);
		if (room <= static_cast<size_t>(spaces)) {
			memset(start, ' ', room);
		} else {
			size_t len = static_cast<size_t>(n);
			if (len > room - spaces)
				len = room - spaces;
			memmove(start + spaces, start, len);
			memset(start, ' ', static_cast<size_t>(spaces));
		}
	}
	return advance_pos(buf, static_cast<size_t>(spaces));
}

char *format_text_nocheck(char *buf, char *end, const char *s, struct format_spec fspec)
{
	int len = 0;
	int limit = fspec.precision;

	// A precision of -1 copies up to the terminator.
	while (limit-- != 0) {
		const char c = *s++;
		if (!c)
			break;
		buf = put_char(buf, end, c);
		len++;
	}
	return pad_to_width(buf, len, end, fspec);
}

char *format_error_text(char *buf, char *end, const char *s, struct format_spec fspec)
{
	if (fspec.precision == -1)
		fspec.precision = 2 * sizeof(void *);
	return format_text_nocheck(buf, end, s, fspec);
}

int validate_pointer_arg(char **buf, char *end, const void *ptr, struct format_spec fspec)
{
	const uintptr_t addr = reinterpret_cast<uintptr_t>(ptr);
	const char *text;

	if (!ptr)
		text = "(null)";
	else if (addr < 4096 || addr > 0xfffff000u)
		text = "(efault)";
	else
		return 0;
	*buf = format_error_text(*buf, end, text, fspec);
	return -EFAULT;
}

char *format_text(char *buf, char *end, const char *s, struct format_spec fspec)
{
	if (validate_pointer_arg(&buf, end, s, fspec))
		return buf;
	return format_text_nocheck(buf, end, s, fspec);
}

char *format_hex_value(char *buf, char *end, u64 value, int size)
{
	struct format_spec fspec = {};

	fspec.flags = FMT_SMALL | FMT_SPECIAL | FMT_ZEROPAD;
	fspec.base = 16;
	fspec.precision = -1;
	fspec.field_width = 2 + 2 * size;
	return format_number(buf, end, value, fspec);
}

char *format_pointer_value(char *buf, char *end, unsigned long value, struct format_spec fspec)
{
	fspec.base = 16;
	fspec.flags |= FMT_SMALL;
	if (fspec.field_width == -1) {
		fspec.field_width = 2 * sizeof(void *);
		fspec.flags |= FMT_ZEROPAD;
	}
	return format_number(buf, end, value, fspec);
}

ZANTOR_LIBC_NAMES_BEGIN

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (size > FORMAT_SIZE_MAX) {
		if (!warned_size) {
			warned_size = true;
			WARN_ON(1);
		}
		return 0;
	}

	// The end is clamped on the integer value: a wrapping pointer sum is undefined.
	uintptr_t end_addr = reinterpret_cast<uintptr_t>(buf) + size;
	if (end_addr < reinterpret_cast<uintptr_t>(buf)) {
		end_addr = UINTPTR_MAX;
		size = end_addr - reinterpret_cast<uintptr_t>(buf);
	}
	char *const start = buf;
	char *const end = reinterpret_cast<char *>(end_addr);

	struct format_spec fspec = {};
	struct format_cursor cursor = { fmt, PIECE_TEXT, 4 };

	while (*cursor.str) {
		const char *old = cursor.str;
		cursor = parse_format_piece(cursor, &fspec);

		switch (cursor.state) {
		case PIECE_TEXT: {
			const size_t len = static_cast<size_t>(cursor.str - old);
			if (buf < end) {
				const size_t room = static_cast<size_t>(end - buf);
				memcpy(buf, old, len < room ? len : room);
			}
			buf = advance_pos(buf, len);
			break;
		}
		case PIECE_NUMBER: {
			u64 num;
			if (cursor.size == 8) {
				num = va_arg(args, unsigned long long);
			} else {
				const unsigned int shift = 32 - 8 * cursor.size;
				const u32 raw = va_arg(args, unsigned int) << shift;
				if (fspec.flags & FMT_SIGN)
					num = static_cast<u64>(static_cast<s64>(static_cast<s32>(raw) >> shift));
				else
					num = raw >> shift;
			}
			buf = format_number(buf, end, num, fspec);
			break;
		}
		case PIECE_WIDTH:
			set_field_width(&fspec, va_arg(args, int));
			break;
		case PIECE_PRECISION:
			clamp_precision(&fspec, va_arg(args, int));
			break;
		case PIECE_CHAR: {
			const char c = static_cast<char>(va_arg(args, int));
			if (!(fspec.flags & FMT_LEFT)) {
				while (--fspec.field_width > 0)
					buf = put_char(buf, end, ' ');
			}
			buf = put_char(buf, end, c);
			while (--fspec.field_width > 0)
				buf = put_char(buf, end, ' ');
			break;
		}
		case PIECE_STRING:
			buf = format_text(buf, end, va_arg(args, const char *), fspec);
			break;
		case PIECE_POINTER:
			buf = format_pointer(cursor.str, buf, end, va_arg(args, void *), fspec);
			while (isalnum(*cursor.str))
				cursor.str++;
			break;
		case PIECE_PERCENT:
			buf = put_char(buf, end, '%');
			break;
		case PIECE_INVALID:
			goto out;
		}
	}
out:
	if (size) {
		if (buf < end)
			*buf = '\0';
		else
			end[-1] = '\0';
	}
	return static_cast<int>(buf - start);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	const int n = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, FORMAT_SIZE_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	const int n = vsnprintf(buf, FORMAT_SIZE_MAX, fmt, args);
	va_end(args);
	return n;
}

ZANTOR_LIBC_NAMES_END

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (!size)
		return 0;
	const int n = vsnprintf(buf, size, fmt, args);
	if (static_cast<size_t>(n) < size)
		return n;
	return static_cast<int>(size - 1);
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	const int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}
