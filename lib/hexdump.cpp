// Hex dumps and hex conversion.
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/hexdump.h>
#include <zantor/printk.h>

static const char hex_digits[] = "0123456789abcdef";

// Without data-dependent branches (hex keys pass through here): each term is masked by the sign
// of (c - low) | (high - c), which is negative exactly when c lies outside [low, high].
int hex_to_bin(unsigned char ch)
{
	int c = ch;
	int cu = ch & 0xdf;
	int digit_mask = ~(((c - '0') | ('9' - c)) >> 31);
	int letter_mask = ~(((cu - 'A') | ('F' - cu)) >> 31);

	return -1 + (digit_mask & (c - '0' + 1)) + (letter_mask & (cu - 'A' + 11));
}

char *bin2hex(char *dst, const void *src, size_t count)
{
	const u8 *p = (const u8 *)src;

	while (count--) {
		*dst++ = hex_digits[*p >> 4];
		*dst++ = hex_digits[*p & 0x0f];
		p++;
	}
	return dst;
}

int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin((unsigned char)*src++);
		int lo;

		if (hi < 0)
			return -EINVAL;
		lo = hex_to_bin((unsigned char)*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}

// One group as a little-endian number of groupsize bytes: separator (except before the first
// group) and 2 * groupsize digits. Stores what fits before the end of the line and a terminator,
// as a bounded print would; returns the full length of the group text.
static size_t hexdump_put_group(char *out, size_t room, const u8 *p, int groupsize, bool first)
{
	char text[1 + 16];
	size_t len = 0, n;

	if (!first)
		text[len++] = ' ';
	for (int i = groupsize - 1; i >= 0; i--) {
		text[len++] = hex_digits[p[i] >> 4];
		text[len++] = hex_digits[p[i] & 0x0f];
	}
	n = len < room ? len : room - 1;
	for (size_t i = 0; i < n; i++)
		out[i] = text[i];
	out[n] = '\0';
	return len;
}

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	size_t lx = 0;
	int ngroups, ascii_column;
	size_t j;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = (size_t)rowsize;
	if (groupsize != 1 && groupsize != 2 && groupsize != 4 && groupsize != 8)
		groupsize = 1;
	if (len % (size_t)groupsize)
		groupsize = 1;
	ngroups = (int)len / groupsize;
	ascii_column = rowsize * 2 + rowsize / groupsize + 1;

	if (!linebuflen)
		goto overflow;
	if (!len)
		goto done;

	if (groupsize > 1) {
		for (int g = 0; g < ngroups; g++) {
			size_t n = hexdump_put_group(linebuf + lx, linebuflen - lx, ptr + g * groupsize,
						     groupsize, g == 0);

			if (n >= linebuflen - lx)
				goto overflow;
			lx += n;
		}
	} else {
		for (j = 0; j < len; j++) {
			if (linebuflen < lx + 2)
				goto overflow_terminate;
			linebuf[lx++] = hex_digits[ptr[j] >> 4];
			if (linebuflen < lx + 2)
				goto overflow_terminate;
			linebuf[lx++] = hex_digits[ptr[j] & 0x0f];
			if (linebuflen < lx + 2)
				goto overflow_terminate;
			linebuf[lx++] = ' ';
		}
		lx--;
	}

	if (!ascii)
		goto done;
	while (lx < (size_t)ascii_column) {
		if (linebuflen < lx + 2)
			goto overflow_terminate;
		linebuf[lx++] = ' ';
	}
	for (j = 0; j < len; j++) {
		u8 ch = ptr[j];

		if (linebuflen < lx + 2)
			goto overflow_terminate;
		linebuf[lx++] = (isascii(ch) && isprint(ch)) ? (char)ch : '.';
	}
done:
	linebuf[lx] = '\0';
	return (int)lx;
overflow_terminate:
	linebuf[lx] = '\0';
overflow:
	return ascii ? ascii_column + (int)len : (groupsize * 2 + 1) * ngroups - 1;
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	char linebuf[32 * 3 + 2 + 32 + 1];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += (size_t)rowsize) {
		size_t linelen = len - i < (size_t)rowsize ? len - i : (size_t)rowsize;

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case HEXDUMP_PREFIX_ADDRESS:
			_printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case HEXDUMP_PREFIX_OFFSET:
			_printk("%s%s%.8x: %s\n", level, prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			_printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}
