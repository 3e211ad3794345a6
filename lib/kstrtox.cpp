// Strict integer and boolean parsing, with the radix rule and the digit parser that the lenient
// parsers share. No 64-bit division anywhere: the overflow test multiplies in 32-bit halves.
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/kernel.h>
#include <zantor/kstrtox.h>
#include <zantor/uaccess.h>

const char *kstrtox_radix_prefix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2])) {
				*base = 16;
				return s + 2;
			}
			*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

// True when value * base + digit exceeds 2^64 - 1 (base and digit below 2^32).
static bool digit_step_overflows(unsigned long long value, unsigned int base, unsigned int digit)
{
	u64 low = (u64)(u32)value * base + digit;
	u64 high = (value >> 32) * base + (low >> 32);

	return (high >> 32) != 0;
}

unsigned int kstrtox_parse_digits_limit(const char *s, unsigned int base, unsigned long long *res,
					size_t max_chars)
{
	unsigned long long value = 0;
	unsigned int rv = 0;

	for (; max_chars; max_chars--, s++) {
		unsigned int c = (unsigned char)*s;
		unsigned int lc = _tolower(c);
		unsigned int digit;

		if (c >= '0' && c <= '9')
			digit = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			digit = lc - 'a' + 10;
		else
			break;
		if (digit >= base)
			break;
		// Only a value with one of its top 4 bits set can overflow with a base up to 16.
		if (unlikely(value & (0xfull << 60)) && digit_step_overflows(value, base, digit))
			rv |= KSTRTOX_OVERFLOW;
		value = value * base + digit;
		rv++;
	}
	*res = value;
	return rv;
}

unsigned int kstrtox_parse_digits(const char *s, unsigned int base, unsigned long long *res)
{
	return kstrtox_parse_digits_limit(s, base, res, 0x7fffffff);
}

// The unsigned core: digits, at most one newline, then the end.
static int kstrtoull_core(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long value;
	unsigned int rv;

	s = kstrtox_radix_prefix(s, &base);
	rv = kstrtox_parse_digits(s, base, &value);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = value;
	return 0;
}

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return kstrtoull_core(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = kstrtoull_core(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)(0 - tmp) > 0)
			return -ERANGE;
		*res = (long long)(0 - tmp);
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)tmp < 0)
			return -ERANGE;
		*res = (long long)tmp;
	}
	return 0;
}

// The narrower forms parse as 64-bit and store only a value that fits.
template <typename T>
static int kstrto_unsigned(const char *s, unsigned int base, T *res, unsigned long long limit)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp > limit)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

template <typename T>
static int kstrto_signed(const char *s, unsigned int base, T *res, long long lo, long long hi)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp < lo || tmp > hi)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return kstrto_unsigned(s, base, res, U32_MAX);
}

int _kstrtol(const char *s, unsigned int base, long *res)
{
	return kstrto_signed(s, base, res, S32_MIN, S32_MAX);
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return kstrto_unsigned(s, base, res, U32_MAX);
}

int kstrtoint(const char *s, unsigned int base, int *res)
{
	return kstrto_signed(s, base, res, S32_MIN, S32_MAX);
}

int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return kstrto_unsigned(s, base, res, U16_MAX);
}

int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	return kstrto_signed(s, base, res, S16_MIN, S16_MAX);
}

int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	return kstrto_unsigned(s, base, res, U8_MAX);
}

int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	return kstrto_signed(s, base, res, S8_MIN, S8_MAX);
}

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	switch (s[0]) {
	case '1': case 'y': case 'Y': case 't': case 'T': case 'e': case 'E':
		*res = true;
		return 0;
	case '0': case 'n': case 'N': case 'f': case 'F': case 'd': case 'D':
		*res = false;
		return 0;
	case 'o': case 'O':
		switch (s[1]) {
		case 'n': case 'N':
			*res = true;
			return 0;
		case 'f': case 'F':
			*res = false;
			return 0;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return -EINVAL;
}

// Copies at most LIMIT bytes of user text into a terminated stack buffer and parses it there;
// nothing beyond LIMIT bytes is ever read.
template <size_t LIMIT, typename T, typename Parse>
static int kstrto_from_user(user_ptr<const char> s, size_t count, T *res, Parse parse)
{
	char buf[LIMIT + 1];

	count = min(count, LIMIT);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf, res);
}

int kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long long *res)
{
	return kstrto_from_user<66>(s, count, res, [base](const char *b, unsigned long long *r) {
		return kstrtoull(b, base, r);
	});
}

int kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned int base, long long *res)
{
	return kstrto_from_user<66>(s, count, res, [base](const char *b, long long *r) {
		return kstrtoll(b, base, r);
	});
}

int kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long *res)
{
	return kstrto_from_user<34>(s, count, res, [base](const char *b, unsigned long *r) {
		return _kstrtoul(b, base, r);
	});
}

int kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned int base, long *res)
{
	return kstrto_from_user<34>(s, count, res, [base](const char *b, long *r) {
		return _kstrtol(b, base, r);
	});
}

int kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned int *res)
{
	return kstrto_from_user<34>(s, count, res, [base](const char *b, unsigned int *r) {
		return kstrtouint(b, base, r);
	});
}

int kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned int base, int *res)
{
	return kstrto_from_user<34>(s, count, res, [base](const char *b, int *r) {
		return kstrtoint(b, base, r);
	});
}

int kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned int base, u16 *res)
{
	return kstrto_from_user<18>(s, count, res, [base](const char *b, u16 *r) {
		return kstrtou16(b, base, r);
	});
}

int kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned int base, s16 *res)
{
	return kstrto_from_user<18>(s, count, res, [base](const char *b, s16 *r) {
		return kstrtos16(b, base, r);
	});
}

int kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned int base, u8 *res)
{
	return kstrto_from_user<10>(s, count, res, [base](const char *b, u8 *r) {
		return kstrtou8(b, base, r);
	});
}

int kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned int base, s8 *res)
{
	return kstrto_from_user<10>(s, count, res, [base](const char *b, s8 *r) {
		return kstrtos8(b, base, r);
	});
}

int kstrtobool_from_user(user_ptr<const char> s, size_t count, bool *res)
{
	return kstrto_from_user<3>(s, count, res, [](const char *b, bool *r) {
		return kstrtobool(b, r);
	});
}
