// Sequence files: the text a read of a virtual file produces, written record by record.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// Until sequence files are built, a seq_file is the caller's fixed buffer: a write that does not
// fit marks it overflowed (count = size) and is dropped.
struct seq_file {
	char *buf;
	size_t size;
	size_t count;
};

static inline void seq_file_buffer_init(struct seq_file *m, char *buf, size_t size)
{
	m->buf = buf;
	m->size = size;
	m->count = 0;
}
static inline bool seq_has_overflowed(const struct seq_file *m) { return m->count == m->size; }

// Appends len bytes; 0, or -1 when they do not fit (the read is then retried with more room).
int seq_write(struct seq_file *m, const void *data, size_t len);
__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
void seq_putc(struct seq_file *m, char c);
void seq_puts(struct seq_file *m, const char *s);
