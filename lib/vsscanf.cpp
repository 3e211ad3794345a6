// Formatted scanning and the lenient number parsers it is built on. There are no error codes:
// the count of assigned conversions tells the caller how far the input matched.
#include <zantor/ctype.h>
#include <zantor/kernel.h>
#include <zantor/kstrtox.h>

unsigned long long simple_strtoull_limited(const char *cp, char **endp, unsigned int base,
					   size_t max_chars)
{
	const char *s = kstrtox_radix_prefix(cp, &base);
	size_t prefix = (size_t)(s - cp);
	unsigned long long result = 0;

	if (prefix >= max_chars) {
		s = cp + max_chars;
	} else {
		unsigned int rv = kstrtox_parse_digits_limit(s, base, &result, max_chars - prefix);

		s += rv & ~KSTRTOX_OVERFLOW;
	}
	if (endp)
		*endp = (char *)s;
	return result;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull_limited(cp, endp, base, 0x7fffffff);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return (unsigned long)simple_strtoull(cp, endp, base);
}

unsigned long simple_strntoul(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	return (unsigned long)simple_strtoull_limited(cp, endp, base, max_chars);
}

long long simple_strtoll_limited(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	if (*cp == '-' && max_chars > 0)
		return (long long)(0 - simple_strtoull_limited(cp + 1, endp, base, max_chars - 1));
	return (long long)simple_strtoull_limited(cp, endp, base, max_chars);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoll_limited(cp, endp, base, 0x7fffffff);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long)(0 - simple_strtoul(cp + 1, endp, base));
	return (long)simple_strtoul(cp, endp, base);
}

// Widths are 16-bit signed quantities: 1 to 32767.
static constexpr int SCAN_MAX_WIDTH = 0x7fff;

// Reads a decimal field width; -1 when it does not fit.
static int scan_width(const char **fmt)
{
	int width = 0;

	while (isdigit(**fmt)) {
		if (width <= SCAN_MAX_WIDTH)
			width = width * 10 + (**fmt - '0');
		(*fmt)++;
	}
	return width > SCAN_MAX_WIDTH ? -1 : width;
}

// Membership bitmap of a %[ set.
struct scan_set {
	u32 bits[8];
};

static void scan_set_add(struct scan_set *set, unsigned char c)
{
	set->bits[c / 32] |= 1u << (c % 32);
}

static bool scan_set_has(const struct scan_set *set, unsigned char c)
{
	return set->bits[c / 32] & (1u << (c % 32));
}

static void scan_store(va_list *args, int qualifier, bool is_sign, unsigned long long value)
{
	switch (qualifier) {
	case 'H':
		if (is_sign)
			*va_arg(*args, signed char *) = (signed char)value;
		else
			*va_arg(*args, unsigned char *) = (unsigned char)value;
		break;
	case 'h':
		if (is_sign)
			*va_arg(*args, short *) = (short)value;
		else
			*va_arg(*args, unsigned short *) = (unsigned short)value;
		break;
	case 'l':
		if (is_sign)
			*va_arg(*args, long *) = (long)value;
		else
			*va_arg(*args, unsigned long *) = (unsigned long)value;
		break;
	case 'L':
		if (is_sign)
			*va_arg(*args, long long *) = (long long)value;
		else
			*va_arg(*args, unsigned long long *) = value;
		break;
	case 'z':
		*va_arg(*args, size_t *) = (size_t)value;
		break;
	default:
		if (is_sign)
			*va_arg(*args, int *) = (int)value;
		else
			*va_arg(*args, unsigned int *) = (unsigned int)value;
		break;
	}
}

// Copies the %[ conversion; false ends the scan. *fmt is just past the '['.
static bool scan_set_conversion(const char **fmt, const char **str, int width, char *out)
{
	struct scan_set set = {};
	bool negate = false;
	const char *f = *fmt;

	if (*f == '^') {
		negate = true;
		f++;
	}
	if (width < 0)
		return false;
	if (*f == ']' || !*f)
		return false;
	while (*f && *f != ']')
		scan_set_add(&set, (unsigned char)*f++);
	if (!*f)
		return false;
	*fmt = f + 1;
	if (negate) {
		for (u32 &word : set.bits)
			word = ~word;
		set.bits[0] &= ~1u;
	}

	const char *s = *str;
	if (!scan_set_has(&set, (unsigned char)*s))
		return false;
	while (scan_set_has(&set, (unsigned char)*s) && width--)
		*out++ = *s++;
	*out = '\0';
	*str = s;
	return true;
}

ZANTOR_LIBC_NAMES_BEGIN

int vsscanf(const char *buf, const char *fmt, va_list args_in)
{
	const char *str = buf;
	int num = 0;
	va_list args;

	va_copy(args, args_in);
	while (*fmt) {
		// White space in the format matches any amount of it, including none.
		if (isspace(*fmt)) {
			fmt = skip_spaces(fmt);
			str = skip_spaces(str);
			continue;
		}
		if (*fmt != '%') {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		fmt++;

		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				if (*fmt++ == '[')
					goto out;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		int width = -1;
		if (isdigit(*fmt)) {
			width = scan_width(&fmt);
			if (width <= 0)
				break;
		}

		int qualifier = -1;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}
		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			fmt++;
			continue;
		}
		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);

			if (width == -1)
				width = 1;
			do {
				*s++ = *str++;
			} while (--width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);

			if (width == -1)
				width = SCAN_MAX_WIDTH;
			str = skip_spaces(str);
			while (*str && !isspace(*str) && width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[':
			if (!scan_set_conversion(&fmt, &str, width, va_arg(args, char *)))
				goto out;
			num++;
			continue;
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd':
			is_sign = true;
			break;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				goto out;
			continue;
		default:
			goto out;
		}

		str = skip_spaces(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (width == 1)
				break;
			digit = str[1];
		}
		if (!digit || (base == 16 && !isxdigit(digit)) || (base == 10 && !isdigit(digit)) ||
		    (base == 8 && !isodigit(digit)) || (base == 0 && !isdigit(digit)))
			break;

		char *next;
		size_t max_chars = width > 0 ? (size_t)width : 0x7fffffff;
		unsigned long long value;
		if (is_sign)
			value = (unsigned long long)simple_strtoll_limited(str, &next, base, max_chars);
		else
			value = simple_strtoull_limited(str, &next, base, max_chars);
		scan_store(&args, qualifier, is_sign, value);
		num++;
		str = next;
	}
out:
	va_end(args);
	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}

ZANTOR_LIBC_NAMES_END
