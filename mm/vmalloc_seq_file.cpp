// The interim sequence file over a caller's fixed buffer: the calls the /proc/vmallocinfo and
// interrupt views print through, until sequence files and procfs exist.
#include <zantor/seq_file.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

static void seq_overflow(struct seq_file *m)
{
	m->count = m->size;
}

int seq_write(struct seq_file *m, const void *data, size_t len)
{
	if (m->count < m->size && len <= m->size - m->count) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	seq_overflow(m);
	return -1;
}

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	if (m->count < m->size) {
		va_list args;
		va_start(args, fmt);
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		va_end(args);
		// vsnprintf's count excludes the terminator, which must fit too.
		if (len >= 0 && (size_t)len < m->size - m->count) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_overflow(m);
}

void seq_putc(struct seq_file *m, char c)
{
	if (m->count < m->size)
		m->buf[m->count++] = c;
}

void seq_puts(struct seq_file *m, const char *s)
{
	(void)seq_write(m, s, strlen(s));
}
