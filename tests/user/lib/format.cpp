// A small formatter for test output: %s %c %d %i %u %x %p %%, '0' and '-' flags, width, l/ll/z.
#include "user.h"

void (*print_sink)(const char *text, size_t len);

size_t str_len(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

namespace {

struct sink {
	char *buf;
	size_t size, len;
	void put(char c)
	{
		if (len + 1 < size)
			buf[len] = c;
		len++;
	}
};

unsigned digits_of(unsigned long long v, unsigned base, char *out)
{
	unsigned n = 0;
	do {
		out[n++] = "0123456789abcdef"[v % base];
		v /= base;
	} while (v);
	return n;
}

} // namespace

int vformat(char *buf, size_t size, const char *fmt, va_list args)
{
	sink s{ buf, size, 0 };
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			s.put(*fmt);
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
		unsigned width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');
		int longs = 0;
		while (*fmt == 'l' || *fmt == 'z') {
			longs += *fmt == 'l';
			fmt++;
		}
		char digits[24];
		unsigned n = 0;
		bool neg = false;
		const char *str = nullptr;
		switch (*fmt) {
		case 's':
			str = va_arg(args, const char *);
			if (!str)
				str = "(null)";
			break;
		case 'c':
			digits[n++] = (char)va_arg(args, int);
			break;
		case 'd':
		case 'i': {
			long long v = longs >= 2 ? va_arg(args, long long) : va_arg(args, long);
			neg = v < 0;
			n = digits_of(neg ? -(unsigned long long)v : v, 10, digits);
			break;
		}
		case 'u':
		case 'x':
		case 'p': {
			unsigned long long v = longs >= 2 ? va_arg(args, unsigned long long)
						 : va_arg(args, unsigned long);
			n = digits_of(v, *fmt == 'u' ? 10 : 16, digits);
			break;
		}
		case '%':
			s.put('%');
			continue;
		default:
			continue;
		}
		unsigned len = str ? str_len(str) : n + neg;
		unsigned pad = width > len ? width - len : 0;
		if (!left && !zero)
			for (; pad; pad--)
				s.put(' ');
		if (neg)
			s.put('-');
		if (!left)
			for (; pad; pad--)
				s.put('0');
		if (str)
			while (*str)
				s.put(*str++);
		else
			while (n)
				s.put(digits[--n]);
		for (; pad; pad--)
			s.put(' ');
	}
	if (size)
		buf[s.len < size ? s.len : size - 1] = '\0';
	return (int)s.len;
}

int format(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vformat(buf, size, fmt, args);
	va_end(args);
	return n;
}

int print(const char *fmt, ...)
{
	char buf[1024];
	va_list args;
	va_start(args, fmt);
	int n = vformat(buf, sizeof buf, fmt, args);
	va_end(args);
	if (print_sink)
		print_sink(buf, str_len(buf));
	else
		sys_write(1, buf, str_len(buf));
	return n;
}
