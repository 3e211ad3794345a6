// Sequence buffers: bounded appends that mark overflow instead of storing part of a piece.
#include <zantor/seq_buf.h>

#include <zantor/bug.h>
#include <zantor/dcache.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/hexdump.h>
#include <zantor/printk.h>
#include <zantor/seq_file.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

namespace {

// len + the used length fits in size, tested without a sum that could wrap.
bool seq_buf_can_fit(const struct seq_buf *s, size_t len)
{
	return s->len <= s->size && len <= s->size - s->len;
}

} // namespace

const char *seq_buf_str(struct seq_buf *s)
{
	if (WARN_ON(s->size == 0))
		return "";
	if (s->len < s->size)
		s->buffer[s->len] = '\0';
	else
		s->buffer[s->size - 1] = '\0';
	return s->buffer;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);
	if (seq_buf_can_fit(s, 1)) {
		s->buffer[s->len++] = static_cast<char>(c);
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	const size_t len = strlen(str);

	WARN_ON(s->size == 0);
	// The terminator is stored too, but only len counts: the next append overwrites it.
	if (seq_buf_can_fit(s, len + 1)) {
		memcpy(s->buffer + s->len, str, len + 1);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, size_t len)
{
	WARN_ON(s->size == 0);
	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		const int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		if (s->len + len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	const int ret = seq_buf_vprintf(s, fmt, args);
	va_end(args);
	return ret;
}

int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, size_t len)
{
	constexpr size_t max_chunk = 8;
	char hex[2 * max_chunk + 1];
	const u8 *data = static_cast<const u8 *>(mem);

	WARN_ON(s->size == 0);
	while (len) {
		const size_t chunk = len < max_chunk ? len : max_chunk;
		size_t j = 0;
		// Last byte first, so that a little-endian word reads as a number.
		for (size_t i = chunk; i-- > 0;) {
			hex[j++] = hex_asc_hi(data[i]);
			hex[j++] = hex_asc_lo(data[i]);
		}
		hex[j++] = ' ';
		seq_buf_putmem(s, hex, j);
		if (seq_buf_has_overflowed(s))
			return -1;
		len -= chunk;
		data += chunk;
	}
	return 0;
}

int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc)
{
	const size_t room = s->len < s->size ? s->size - s->len : 0;
	char *const buf = s->buffer + s->len;
	int res = -1;

	WARN_ON(s->size == 0);
	if (room) {
		char *p = d_path(path, buf, static_cast<int>(room));
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = static_cast<int>(end - buf);
		}
	}
	if (res < 0)
		seq_buf_set_overflow(s);
	else
		s->len += static_cast<size_t>(res);
	return res;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	char line[131];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += static_cast<size_t>(rowsize)) {
		const size_t left = len - i;
		const int row_len = left < static_cast<size_t>(rowsize) ? static_cast<int>(left) : rowsize;
		int ret;

		hex_dump_to_buffer(ptr + i, static_cast<size_t>(row_len), rowsize, groupsize, line,
				   sizeof(line), ascii);
		switch (prefix_type) {
		case HEXDUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, line);
			break;
		case HEXDUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, static_cast<unsigned int>(i), line);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, line);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}

void seq_buf_do_printk(struct seq_buf *s, const char *lvl)
{
	if (s->size == 0 || s->len == 0)
		return;

	const char *start = seq_buf_str(s);
	const char *lf;
	while ((lf = strchr(start, '\n'))) {
		const int len = static_cast<int>(lf - start + 1);
		_printk("%s%.*s", lvl, len, start);
		start = lf + 1;
	}
	if (start < s->buffer + seq_buf_used(s) && *start)
		_printk("%s%s\n", lvl, start);
}

int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s)
{
	return seq_write(m, s->buffer, seq_buf_used(s));
}

int seq_buf_to_user(struct seq_buf *s, user_ptr<char> ubuf, size_t start, int cnt)
{
	if (!cnt)
		return 0;
	if (cnt < 0)
		return -EINVAL;
	const size_t used = seq_buf_used(s);
	if (used <= start)
		return -EBUSY;
	size_t n = used - start;
	if (static_cast<size_t>(cnt) < n)
		n = static_cast<size_t>(cnt);
	const unsigned long left = _copy_to_user(ubuf, s->buffer + start, n);
	if (left == n)
		return -EFAULT;
	return static_cast<int>(n - left);
}
