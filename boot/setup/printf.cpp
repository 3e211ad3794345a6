// A small formatter for the setup's messages: %c, %s, %d, %u, %x and %X with width, "0" and
// "-" flags; enough for every message the setup prints.
#include "boot.h"

struct fmt_out {
	char *buf;
	size_t size;
	size_t len;
};

static void emit(struct fmt_out *o, char c)
{
	if (o->len + 1 < o->size)
		o->buf[o->len] = c;
	o->len++;
}

static void emit_padded(struct fmt_out *o, const char *s, size_t n, int width, bool left, char pad)
{
	int fill = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;

	if (!left)
		while (fill-- > 0)
			emit(o, pad);
	while (n--)
		emit(o, *s++);
	if (left)
		while (fill-- > 0)
			emit(o, ' ');
}

int vsprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	struct fmt_out o = { buf, size, 0 };

	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			emit(&o, *fmt);
			continue;
		}

		bool left = false;
		char pad = ' ';
		for (;; fmt++) {
			if (fmt[1] == '-')
				left = true;
			else if (fmt[1] == '0')
				pad = '0';
			else
				break;
		}
		int width = 0;
		while (fmt[1] >= '0' && fmt[1] <= '9')
			width = width * 10 + (*++fmt - '0');

		char num[12];
		char *p = num + sizeof(num);
		const char *s;
		bool negative = false;
		u32 v;
		unsigned int base = 10;
		bool upper = false;

		switch (*++fmt) {
		case 'c':
			num[0] = static_cast<char>(va_arg(args, int));
			emit_padded(&o, num, 1, width, left, ' ');
			continue;
		case 's':
			s = va_arg(args, const char *);
			if (!s)
				s = "(null)";
			emit_padded(&o, s, strnlen(s, 0xffff), width, left, ' ');
			continue;
		case 'd': {
			int n = va_arg(args, int);
			negative = n < 0;
			v = negative ? 0u - static_cast<u32>(n) : static_cast<u32>(n);
			break;
		}
		case 'u':
			v = va_arg(args, unsigned int);
			break;
		case 'X':
			upper = true;
			[[fallthrough]];
		case 'x':
			v = va_arg(args, unsigned int);
			base = 16;
			break;
		case '%':
			emit(&o, '%');
			continue;
		case '\0':
			fmt--;
			continue;
		default:
			emit(&o, '%');
			emit(&o, *fmt);
			continue;
		}

		const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
		do {
			*--p = digits[v % base];
			v /= base;
		} while (v);
		if (negative) {
			if (pad == '0' && !left) {
				emit(&o, '-');
				width--;
			} else {
				*--p = '-';
			}
		}
		emit_padded(&o, p, num + sizeof(num) - p, width, left, pad);
	}

	if (o.size)
		o.buf[o.len < o.size ? o.len : o.size - 1] = '\0';
	return static_cast<int>(o.len);
}

int printf(const char *fmt, ...)
{
	char buf[160];
	va_list args;

	va_start(args, fmt);
	int n = vsprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	puts(buf);
	return n;
}
