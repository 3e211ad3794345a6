// A small formatter for the first kernel log: %s %c %d %i %u %x %X %p and %%, with the flags
// '0' and '-', a width, and the length modifiers l, ll and z.
#include "interim_format.h"

#include <zantor/types.h>

namespace {

struct out {
	char *buf;
	size_t size;
	size_t len;
};

void put(struct out *o, char c)
{
	if (o->len + 1 < o->size)
		o->buf[o->len] = c;
	o->len++;
}

// 64-bit values printed digit by digit with 32-bit divisions only.
unsigned int u64_digits(u64 value, unsigned int base, bool upper, char *digits)
{
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	unsigned int n = 0;
	do {
		u32 high = (u32)(value >> 32), low = (u32)value;
		u32 rem_high = high % base;
		high /= base;
		u64 part = ((u64)rem_high << 32) | low;
		// part < base << 32, so the quotient fits 32 bits: one divl.
		u32 q, r;
		__asm__("divl %4" : "=a"(q), "=d"(r) : "a"((u32)part), "d"((u32)(part >> 32)), "rm"(base));
		digits[n++] = set[r];
		value = ((u64)high << 32) | q;
	} while (value);
	return n;
}

} // namespace

int interim_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	struct out o = { buf, size, 0 };
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			put(&o, *fmt);
			continue;
		}
		fmt++;
		bool zero = false, left = false;
		for (;; fmt++) {
			if (*fmt == '0')
				zero = true;
			else if (*fmt == '-')
				left = true;
			else
				break;
		}
		unsigned int width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');
		int longs = 0;
		while (*fmt == 'l' || *fmt == 'z') {
			if (*fmt == 'l')
				longs++;
			fmt++;
		}
		char digits[24];
		unsigned int n = 0;
		bool negative = false;
		const char *str = nullptr;
		switch (*fmt) {
		case 'c':
			digits[0] = (char)va_arg(args, int);
			n = 1;
			break;
		case 's':
			str = va_arg(args, const char *);
			if (!str)
				str = "(null)";
			break;
		case 'd':
		case 'i': {
			s64 v = longs >= 2 ? va_arg(args, s64) : va_arg(args, long);
			negative = v < 0;
			n = u64_digits(negative ? -(u64)v : (u64)v, 10, false, digits);
			break;
		}
		case 'u':
		case 'x':
		case 'X':
		case 'p': {
			u64 v = longs >= 2 ? va_arg(args, u64)
			      : *fmt == 'p' ? (uintptr_t)va_arg(args, void *) : va_arg(args, unsigned long);
			n = u64_digits(v, *fmt == 'u' ? 10 : 16, *fmt == 'X', digits);
			if (*fmt == 'p') {
				zero = true;
				width = 8;
			}
			break;
		}
		case '%':
			put(&o, '%');
			continue;
		case '\0':
			fmt--;
			continue;
		default:
			continue;
		}
		unsigned int len = n + negative;
		if (str)
			for (len = 0; str[len]; len++)
				;
		unsigned int pad = width > len ? width - len : 0;
		if (!left && !zero)
			for (; pad; pad--)
				put(&o, ' ');
		if (negative)
			put(&o, '-');
		if (!left && zero)
			for (; pad; pad--)
				put(&o, '0');
		if (str)
			for (; *str; str++)
				put(&o, *str);
		else
			while (n)
				put(&o, digits[--n]);
		for (; pad; pad--)
			put(&o, ' ');
	}
	if (size)
		buf[o.len < size ? o.len : size - 1] = '\0';
	return (int)o.len;
}
