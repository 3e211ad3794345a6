// Bitmap text forms: the range-list and hexadecimal-mask parsers and the printers.
#include <zantor/bitmap.h>
#include <zantor/bitmap_str.h>
#include <zantor/ctype.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/hexdump.h>
#include <zantor/kasprintf.h>
#include <zantor/slab.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

constexpr size_t PAGE_BYTES = 4096;

// One region of a range list: bits start..end, used bits out of every group_len.
struct bitmap_region {
	unsigned int start;
	unsigned int used;
	unsigned int group_len;
	unsigned int end;
	unsigned int nbits;
};

static inline bool end_of_region(char c)
{
	return isspace(c) || c == ',' || c == '\0';
}

// A decimal number or N (nbits - 1). Returns the text after it, or an error pointer.
static const char *bitmap_getnum(const char *str, unsigned int *num, unsigned int lastbit)
{
	if (*str == 'N') {
		*num = lastbit;
		return str + 1;
	}
	if (!isdigit(*str))
		return (const char *)ERR_PTR(-EINVAL);
	u64 val = 0;
	bool overflow = false;
	for (; isdigit(*str); str++) {
		val = val * 10 + (unsigned int)(*str - '0');
		if (val > 0xffffffffULL) {
			overflow = true;
			val = 0xffffffffULL;  // keep consuming digits without growing
		}
	}
	if (overflow)
		return (const char *)ERR_PTR(-EOVERFLOW);
	*num = (unsigned int)val;
	return str;
}

// Skips separators; null at the end of the list (NUL or newline).
static const char *bitmap_find_region(const char *str)
{
	while (isspace(*str) || *str == ',') {
		if (*str == '\n')
			return nullptr;
		str++;
	}
	return *str ? str : nullptr;
}

static const char *bitmap_parse_region(const char *str, struct bitmap_region *r)
{
	unsigned int lastbit = r->nbits - 1;

	if (!strncasecmp(str, "all", 3)) {
		r->start = 0;
		r->end = lastbit;
		str += 3;
	} else {
		str = bitmap_getnum(str, &r->start, lastbit);
		if (IS_ERR(str))
			return str;
		if (end_of_region(*str)) {
			r->end = r->start;
			goto no_pattern;
		}
		if (*str != '-')
			return (const char *)ERR_PTR(-EINVAL);
		str = bitmap_getnum(str + 1, &r->end, lastbit);
		if (IS_ERR(str))
			return str;
	}

	if (end_of_region(*str))
		goto no_pattern;
	if (*str != ':')
		return (const char *)ERR_PTR(-EINVAL);
	str = bitmap_getnum(str + 1, &r->used, lastbit);
	if (IS_ERR(str))
		return str;
	if (*str != '/')
		return (const char *)ERR_PTR(-EINVAL);
	str = bitmap_getnum(str + 1, &r->group_len, lastbit);
	if (IS_ERR(str))
		return str;
	return end_of_region(*str) ? str : (const char *)ERR_PTR(-EINVAL);

no_pattern:
	r->used = r->end + 1;
	r->group_len = r->end + 1;
	return str;
}

static int bitmap_check_region(const struct bitmap_region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->used > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

static void bitmap_set_region(const struct bitmap_region *r, unsigned long *bitmap)
{
	// The cursor is 64-bit: with a large group, start + group_len would wrap a 32-bit one back
	// below end and set bits again from the bottom.
	for (u64 s = r->start; s <= r->end; s += r->group_len) {
		u64 left = r->end - s + 1;
		bitmap_set(bitmap, (unsigned int)s, (unsigned int)(r->used < left ? r->used : left));
	}
}

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	struct bitmap_region r;

	r.nbits = (unsigned int)nmaskbits;
	bitmap_zero(maskp, r.nbits);

	for (;;) {
		buf = bitmap_find_region(buf);
		if (!buf)
			return 0;
		buf = bitmap_parse_region(buf, &r);
		if (IS_ERR(buf))
			return (int)PTR_ERR(buf);
		int ret = bitmap_check_region(&r);
		if (ret)
			return ret;
		bitmap_set_region(&r, maskp);
	}
}

int bitmap_parselist_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = memdup_user_nul(ubuf, ulen);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

// Reads one chunk of up to 8 hex digits backwards, ending at buf[end]; returns the index
// before the chunk, or a negative errno.
static int bitmap_get_x32_reverse(const char *buf, int end, u32 *num)
{
	u32 val = 0;
	for (unsigned int shift = 0; shift < 32; shift += 4) {
		int digit = hex_to_bin((unsigned char)buf[end--]);
		if (digit < 0)
			return -EINVAL;
		val |= (u32)digit << shift;
		if (end < 0 || end_of_region(buf[end])) {
			*num = val;
			return end;
		}
	}
	// A ninth character inside the chunk.
	return hex_to_bin((unsigned char)buf[end]) >= 0 ? -EOVERFLOW : -EINVAL;
}

static int __bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	unsigned int len = 0;
	while (len < buflen && buf[len] && buf[len] != '\n')
		len++;

	unsigned int words = BITS_TO_LONGS((unsigned int)nmaskbits);
	unsigned int chunk = 0;
	u32 *bitmap = (u32 *)maskp;
	int end = (int)len - 1;

	for (;;) {
		while (end >= 0 && end_of_region(buf[end]))
			end--;
		if (end < 0)
			break;
		if (chunk >= words)
			return -EOVERFLOW;
		end = bitmap_get_x32_reverse(buf, end, &bitmap[chunk]);
		if (end < -1)
			return end;
		chunk++;
	}

	unsigned int unset_bit = chunk * 32;
	if (unset_bit < (unsigned int)nmaskbits) {
		bitmap_clear(maskp, unset_bit, (unsigned int)nmaskbits - unset_bit);
		return 0;
	}
	if (find_next_bit(maskp, unset_bit, (unsigned int)nmaskbits) != unset_bit)
		return -EOVERFLOW;
	return 0;
}

int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	int ret = __bitmap_parse(buf, buflen, maskp, nmaskbits);
	// Even a rejected mask leaves no bit at or beyond nbits (callers may use it as it is).
	if (ret && nmaskbits % BITS_PER_LONG)
		maskp[nmaskbits / BITS_PER_LONG] &= BITMAP_LAST_WORD_MASK((unsigned int)nmaskbits);
	return ret;
}

int bitmap_parse_user(user_ptr<const char> ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = memdup_user_nul(ubuf, ulen);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parse(buf, 0xffffffffu, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	size_t len = PAGE_BYTES - ((uintptr_t)buf & (PAGE_BYTES - 1));
	return list ? scnprintf(buf, len, "%*pbl\n", nmaskbits, maskp)
		    : scnprintf(buf, len, "%*pb\n", nmaskbits, maskp);
}

// Copies bytes [off, off + count) of text (avail bytes) to buf.
static int read_window(char *buf, size_t count, s64 off, const char *text, size_t avail)
{
	if (off < 0)
		return -EINVAL;
	if ((u64)off >= avail)
		return 0;
	size_t n = avail - (size_t)off;
	if (n > count)
		n = count;
	memcpy(buf, text + off, n);
	return (int)n;
}

static int bitmap_print_window(bool list, char *buf, const unsigned long *maskp, int nmaskbits, s64 off,
			       size_t count)
{
	char *data = list ? kasprintf(GFP_KERNEL, "%*pbl\n", nmaskbits, maskp)
			  : kasprintf(GFP_KERNEL, "%*pb\n", nmaskbits, maskp);
	if (!data)
		return -ENOMEM;
	int ret = read_window(buf, count, off, data, strlen(data) + 1);
	kfree(data);
	return ret;
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, s64 off, size_t count)
{
	return bitmap_print_window(true, buf, maskp, nmaskbits, off, count);
}

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, s64 off, size_t count)
{
	return bitmap_print_window(false, buf, maskp, nmaskbits, off, count);
}
