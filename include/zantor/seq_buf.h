// Sequence buffers: a caller-owned, fixed-size text buffer that writers append to in turn. An
// append that does not fit in full stores nothing and marks the buffer overflowed (len = size + 1),
// so the reader can tell that output was lost. Not locked: one writer at a time.
#pragma once

#include <stdarg.h>
#include <zantor/compiler.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

struct path;
struct seq_file;

struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;   // bytes used; size + 1 once an append failed
};
static_assert(sizeof(struct seq_buf) == 12);

static inline void seq_buf_init(struct seq_buf *s, char *buf, size_t size)
{
	s->buffer = buf;
	s->size = size;
	s->len = 0;
}

static inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
}

static inline bool seq_buf_has_overflowed(const struct seq_buf *s)
{
	return s->len > s->size;
}

static inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

static inline size_t seq_buf_used(const struct seq_buf *s)
{
	return s->len < s->size ? s->len : s->size;
}

// Terminates the text (at len, or at the last byte once full) and returns it.
const char *seq_buf_str(struct seq_buf *s);

// Each append returns 0 when the whole piece was stored, -1 (and marks overflow) otherwise.
int seq_buf_putc(struct seq_buf *s, unsigned char c);
int seq_buf_puts(struct seq_buf *s, const char *str);
int seq_buf_putmem(struct seq_buf *s, const void *mem, size_t len);
// Succeeds only when the text and its terminator fit.
__printf(2, 3) int seq_buf_printf(struct seq_buf *s, const char *fmt, ...);
int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args);
// The bytes as hex words of up to 8 bytes, each read as a little-endian number, each followed
// by a space.
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, size_t len);
// The path of a file location with the characters of esc escaped; the characters appended or -1.
int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc);
// prefix_type: HEXDUMP_PREFIX_NONE, _ADDRESS or _OFFSET; rowsize 16 or 32 (else 16).
int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii);
// Prints the text to the kernel log line by line, each line after the level prefix lvl.
void seq_buf_do_printk(struct seq_buf *s, const char *lvl);
// Writes the used bytes to a sequence file; seq_write's result.
int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s);
// Copies used bytes from offset start: the number copied, 0 for cnt 0, -EBUSY when start is
// at or past the used length, -EFAULT when nothing could be copied, -EINVAL for a negative cnt.
[[nodiscard]] int seq_buf_to_user(struct seq_buf *s, user_ptr<char> ubuf, size_t start, int cnt);
