// String helpers: sizes with units, escaping and unescaping, quotable copies, numbered name
// arrays and integer-list parsing.
#include <zantor/bug.h>
#include <zantor/cmdline.h>
#include <zantor/ctype.h>
#include <zantor/div64.h>
#include <zantor/err.h>
#include <zantor/hexdump.h>
#include <zantor/kasprintf.h>
#include <zantor/kernel.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/string_helpers.h>

int string_get_size(u64 size, u64 blk_size, unsigned int units, char *buf, int len)
{
	static const char *const units_10[] = { "", "k", "M", "G", "T", "P", "E", "Z", "Y" };
	static const char *const units_2[] = { "", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi" };
	static const unsigned int rounding[] = { 500, 50, 5 };
	const bool binary = units & SIZE_UNITS_2;
	const u32 divisor = binary ? 1024 : 1000;
	unsigned int i = 0, j;
	u32 remainder = 0, sf_cap;
	char tmp[12];
	const char *unit;

	tmp[0] = '\0';
	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	// Both factors below 2^32 first, so that their product fits 64 bits.
	while (blk_size >> 32) {
		do_div(blk_size, divisor);
		i++;
	}
	while (size >> 32) {
		do_div(size, divisor);
		i++;
	}
	size *= blk_size;

	while (size >= divisor) {
		remainder = do_div(size, divisor);
		i++;
	}

	// Three significant figures: j fraction digits.
	sf_cap = (u32)size;
	for (j = 0; sf_cap * 10 < 1000; j++)
		sf_cap *= 10;

	if (binary)
		remainder = remainder * 1000 / 1024;
	remainder += rounding[j];
	// The carry stays in this unit: 999,999 bytes print as "1000 kB".
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}
	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}

out:
	if (i >= ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = binary ? units_2[i] : units_10[i];
	return snprintf(buf, (size_t)len, "%u%s%s%s%s", (u32)size, tmp,
			(units & SIZE_NO_SPACE) ? "" : " ", unit, (units & SIZE_NO_BYTES) ? "" : "B");
}

// Output of the escaper: bytes are stored while they fit; the count always goes on.
struct escape_out {
	char *dst;
	size_t size;
	size_t len;
};

static void escape_put(struct escape_out *out, char c)
{
	if (out->len < out->size)
		out->dst[out->len] = c;
	out->len++;
}

static bool escape_space(unsigned char c, struct escape_out *out)
{
	char to;

	switch (c) {
	case '\n': to = 'n'; break;
	case '\r': to = 'r'; break;
	case '\t': to = 't'; break;
	case '\v': to = 'v'; break;
	case '\f': to = 'f'; break;
	default: return false;
	}
	escape_put(out, '\\');
	escape_put(out, to);
	return true;
}

static bool escape_special(unsigned char c, struct escape_out *out)
{
	char to;

	switch (c) {
	case '\\': to = '\\'; break;
	case '"': to = '"'; break;
	case '\a': to = 'a'; break;
	case 0x1b: to = 'e'; break;
	default: return false;
	}
	escape_put(out, '\\');
	escape_put(out, to);
	return true;
}

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	static const char digits[] = "0123456789abcdef";
	struct escape_out out = { dst, osz, 0 };
	const bool is_dict = only && *only;
	const bool is_append = flags & ESC_APPEND;

	while (isz--) {
		unsigned char c = (unsigned char)*src++;
		// A NUL byte finds the set's terminator: it always counts as a member.
		bool in_dict = is_dict && strchr(only, c);

		if (is_dict && !is_append && !in_dict) {
			escape_put(&out, (char)c);
			continue;
		}
		if (!(is_append && in_dict)) {
			if ((flags & ESC_ASCII_PRINT && c < 0x80 && isprint(c)) ||
			    (flags & ESC_NONPRINT && isprint(c)) || (flags & ESC_ASCII && c < 0x80)) {
				escape_put(&out, (char)c);
				continue;
			}
		}
		if (flags & ESC_SPACE && escape_space(c, &out))
			continue;
		if (flags & ESC_SPECIAL && escape_special(c, &out))
			continue;
		if (flags & ESC_NULL && c == '\0') {
			escape_put(&out, '\\');
			escape_put(&out, '0');
			continue;
		}
		if (flags & ESC_OCTAL) {
			escape_put(&out, '\\');
			escape_put(&out, (char)('0' + ((c >> 6) & 7)));
			escape_put(&out, (char)('0' + ((c >> 3) & 7)));
			escape_put(&out, (char)('0' + (c & 7)));
			continue;
		}
		if (flags & ESC_HEX) {
			escape_put(&out, '\\');
			escape_put(&out, 'x');
			escape_put(&out, digits[c >> 4]);
			escape_put(&out, digits[c & 0xf]);
			continue;
		}
		escape_put(&out, (char)c);
	}
	return (int)out.len;
}

static bool unescape_space(const char **src, char **dst)
{
	char c;

	switch (**src) {
	case 'n': c = '\n'; break;
	case 'r': c = '\r'; break;
	case 't': c = '\t'; break;
	case 'v': c = '\v'; break;
	case 'f': c = '\f'; break;
	default: return false;
	}
	*(*dst)++ = c;
	(*src)++;
	return true;
}

// One to three octal digits; stops early once the value reaches 32 so it stays within a byte.
static bool unescape_octal(const char **src, char **dst)
{
	const char *q = *src;
	u8 num;

	if (!isodigit(*q))
		return false;
	num = (u8)(*q++ & 7);
	while (num < 32 && isodigit(*q) && q - *src < 3) {
		num = (u8)(num << 3);
		num = (u8)(num + (*q++ & 7));
	}
	*(*dst)++ = (char)num;
	*src = q;
	return true;
}

static bool unescape_hex(const char **src, char **dst)
{
	const char *q = *src;
	int digit;
	u8 num;

	if (*q++ != 'x')
		return false;
	digit = hex_to_bin((unsigned char)*q++);
	if (digit < 0)
		return false;
	num = (u8)digit;
	digit = hex_to_bin((unsigned char)*q);
	if (digit >= 0) {
		q++;
		num = (u8)((num << 4) | digit);
	}
	*(*dst)++ = (char)num;
	*src = q;
	return true;
}

static bool unescape_special(const char **src, char **dst)
{
	char c;

	switch (**src) {
	case '"': c = '"'; break;
	case '\\': c = '\\'; break;
	case 'a': c = '\a'; break;
	case 'e': c = 0x1b; break;
	default: return false;
	}
	*(*dst)++ = c;
	(*src)++;
	return true;
}

int string_unescape(const char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		size = (size_t)-1;
	// The last byte of room is kept for the terminator.
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if (flags & UNESC_SPACE && unescape_space(&src, &out))
				continue;
			if (flags & UNESC_OCTAL && unescape_octal(&src, &out))
				continue;
			if (flags & UNESC_HEX && unescape_hex(&src, &out))
				continue;
			if (flags & UNESC_SPECIAL && unescape_special(&src, &out))
				continue;
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return (int)(out - dst);
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\e\\\"";
	size_t slen;
	int dlen;
	char *dst;

	if (!src)
		return nullptr;
	slen = strlen(src);
	dlen = string_escape_mem(src, slen, nullptr, 0, ESC_HEX, esc);
	dst = (char *)kmalloc((size_t)dlen + 1, gfp);
	if (!dst)
		return nullptr;
	WARN_ON(string_escape_mem(src, slen, dst, (size_t)dlen, ESC_HEX, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	char **names;

	if (n == (size_t)-1)
		return nullptr;
	names = (char **)kcalloc(n + 1, sizeof(char *), gfp);
	if (!names)
		return nullptr;
	for (size_t i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

// Counts first, then fills an array of exactly that size. The element count comes from text and
// can reach INT_MAX, so the allocation size is computed with an overflow check: a list that does
// not fit is -ENOMEM, never a short array.
int parse_int_array(const char *buf, size_t, int **array)
{
	int nints;
	size_t elements;
	int *ints;

	get_options(buf, 0, &nints);
	if (!nints)
		return -ENOENT;
	elements = (size_t)nints + 1;
	if (elements > (size_t)INT_MAX)
		return -ENOMEM;
	ints = (int *)kcalloc(elements, sizeof(int), GFP_KERNEL);
	if (!ints)
		return -ENOMEM;
	get_options(buf, (int)elements, ints);
	*array = ints;
	return 0;
}

int parse_int_array_user(user_ptr<const char> from, size_t count, int **array)
{
	char *buf = memdup_user_nul(from, count);
	int ret;

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	ret = parse_int_array(buf, count, array);
	kfree(buf);
	return ret;
}
