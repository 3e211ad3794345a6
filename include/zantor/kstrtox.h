// Number parsing: the strict parsers (kstrto*: the whole string must be a number of the target
// type, optionally followed by one newline), their user-memory forms, the lenient simple_strto*
// parsers, and formatted scanning (sscanf).
#pragma once

#include <stdarg.h>
#include <zantor/compiler.h>
#include <zantor/string.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

// Set in the result of kstrtox_parse_digits* when the value overflowed 64 bits.
constexpr unsigned int KSTRTOX_OVERFLOW = 1u << 31;

// Applies the radix rule (base 0: "0x" + hex digit -> 16, other leading 0 -> 8, else 10; base
// 16 skips "0x") and returns the first digit position; *base receives the radix in use.
const char *kstrtox_radix_prefix(const char *s, unsigned int *base);
// Parses digits below base, at most max_chars of them; returns the count, with
// KSTRTOX_OVERFLOW set when the value wrapped (it is accumulated modulo 2^64 regardless).
unsigned int kstrtox_parse_digits_limit(const char *s, unsigned int base, unsigned long long *res,
					size_t max_chars);
unsigned int kstrtox_parse_digits(const char *s, unsigned int base, unsigned long long *res);

// 0, -EINVAL (malformed) or -ERANGE (does not fit); *res is written only on success.
[[nodiscard]] int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll(const char *s, unsigned int base, long long *res);
[[nodiscard]] int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
[[nodiscard]] int _kstrtol(const char *s, unsigned int base, long *res);
[[nodiscard]] int kstrtouint(const char *s, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint(const char *s, unsigned int base, int *res);
[[nodiscard]] int kstrtou16(const char *s, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16(const char *s, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8(const char *s, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8(const char *s, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool(const char *s, bool *res);

[[nodiscard]] static inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

[[nodiscard]] static inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

[[nodiscard]] static inline int kstrtou64(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, (unsigned long long *)res);
}

[[nodiscard]] static inline int kstrtos64(const char *s, unsigned int base, s64 *res)
{
	return kstrtoll(s, base, (long long *)res);
}

[[nodiscard]] static inline int kstrtou32(const char *s, unsigned int base, u32 *res)
{
	return kstrtouint(s, base, (unsigned int *)res);
}

[[nodiscard]] static inline int kstrtos32(const char *s, unsigned int base, s32 *res)
{
	return kstrtoint(s, base, (int *)res);
}

// User-memory forms: at most 2 + the type's bit width bytes are copied and parsed (kstrtobool:
// 3); -EFAULT when the user memory cannot be read.
[[nodiscard]] int kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned int base,
				      unsigned long long *res);
[[nodiscard]] int kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned int base,
				     long long *res);
[[nodiscard]] int kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned int base,
				     unsigned long *res);
[[nodiscard]] int kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned int base, long *res);
[[nodiscard]] int kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned int base,
				       unsigned int *res);
[[nodiscard]] int kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned int base, int *res);
[[nodiscard]] int kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool_from_user(user_ptr<const char> s, size_t count, bool *res);

// Lenient parsers: as many digits as there are, no error reporting, overflow wraps; *endp (when
// not null) receives the position after the last character used.
unsigned long long simple_strtoull_limited(const char *cp, char **endp, unsigned int base,
					   size_t max_chars);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
unsigned long simple_strntoul(const char *cp, char **endp, unsigned int base, size_t max_chars);
long long simple_strtoll_limited(const char *cp, char **endp, unsigned int base, size_t max_chars);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);

// Scanning returns the number of conversions assigned. Give %s and %[ a width when the input
// comes from user space: the default width protects nothing.
ZANTOR_LIBC_NAMES_BEGIN
int vsscanf(const char *buf, const char *fmt, va_list args);
__attribute__((format(scanf, 2, 3))) int sscanf(const char *buf, const char *fmt, ...);
ZANTOR_LIBC_NAMES_END
