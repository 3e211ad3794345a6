// The plain text form of log records as consoles print them: an optional "<%u>" level prefix
// and the "[%5lu.%06lu] " time on every line, and the dropped-records notice.
#include <zantor/bug.h>
#include <zantor/div64.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "internal.h"

namespace {

bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len += scnprintf(buf + len, PRINTK_PREFIX_MAX - len, "<%u>",
				 (unsigned int)(info->facility << 3 | info->level));
	if (time) {
		u32 rem_nsec;
		u64 secs = div_u64_rem(info->ts_nsec, 1000000000, &rem_nsec);
		len += scnprintf(buf + len, PRINTK_PREFIX_MAX - len, "[%5lu.%06lu] ",
				 (unsigned long)secs, (unsigned long)(rem_nsec / 1000));
	}
	return len;
}

void console_prepend_message(struct log_formatted_message *m, const char *fmt, ...)
{
	struct log_print_buffers *pbufs = m->pbufs;
	char *outbuf = pbufs->outbuf;
	va_list args;

	va_start(args, fmt);
	size_t len = vscnprintf(pbufs->scratchbuf, sizeof(pbufs->scratchbuf), fmt, args);
	va_end(args);
	if (WARN_ON_ONCE(len + 32 >= sizeof(pbufs->outbuf)))
		return;
	// Room for the notice, the text and the terminator: cut the text's end if needed.
	if (m->outbuf_len + len >= sizeof(pbufs->outbuf)) {
		m->outbuf_len = sizeof(pbufs->outbuf) - 1 - len;
		outbuf[m->outbuf_len] = 0;
	}
	__builtin_memmove(outbuf + len, outbuf, m->outbuf_len + 1);
	__builtin_memcpy(outbuf, pbufs->scratchbuf, len);
	m->outbuf_len += len;
}

} // namespace

// The raw text of info (at most buf_size bytes at buf) becomes prefix + line + newline for each
// line, in place. A text that does not fit is cut so that the last line still ends with a
// newline; the result is zero-terminated. Returns its length.
size_t record_print_text(struct printk_info *info, char *buf, size_t buf_size, bool syslog, bool time)
{
	char prefix[PRINTK_PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);
	size_t text_len = info->text_len < buf_size ? info->text_len : buf_size;
	size_t len = 0;

	if (buf_size == 0)
		return 0;
	for (;;) {
		char *text = buf + len;
		size_t avail = buf_size - len;

		if (prefix_len + 2 > avail)
			break;  // no room for a prefix, a newline and the terminator
		if (prefix_len + text_len + 2 > avail)
			text_len = avail - prefix_len - 2;
		char *nl = (char *)__builtin_memchr(text, '\n', text_len);
		size_t line_len = nl ? (size_t)(nl - text) : text_len;

		__builtin_memmove(text + prefix_len, text, text_len);
		__builtin_memcpy(text, prefix, prefix_len);
		len += prefix_len + line_len + 1;
		if (!nl) {
			text[prefix_len + line_len] = '\n';
			break;
		}
		text_len -= line_len + 1;
	}
	buf[len] = 0;
	return len;
}

bool log_format_next_record(struct log_formatted_message *m, u64 seq, bool is_extended,
			    bool may_suppress)
{
	struct log_print_buffers *pbufs = m->pbufs;
	struct prb_record_buffers r;
	struct printk_info info;

	// The extended (/dev/kmsg) form comes with the log readers; until then extended consoles
	// get the plain form.
	(void)is_extended;
	prb_record_buffers_init(&r, &info, pbufs->outbuf, sizeof(pbufs->outbuf));
	if (!prb_read_record(prb, seq, &r))
		return false;
	m->seq = info.seq;
	m->dropped = (unsigned long)(info.seq - seq);
	if (may_suppress && suppress_message_printing(info.level) && !(info.flags & LOG_FORCE_CON)) {
		m->outbuf_len = 0;  // consumed, not shown
		return true;
	}
	m->outbuf_len = record_print_text(&info, pbufs->outbuf, sizeof(pbufs->outbuf),
					  console_msg_format_syslog, printk_time);
	return true;
}

void console_prepend_dropped(struct log_formatted_message *m, unsigned long dropped)
{
	console_prepend_message(m, "** %lu printk messages dropped **\n", dropped);
}
