// The first kernel log: messages are kept in a small static buffer and written to every
// registered console; a console that asks for it gets everything logged before it came.
#include <stdarg.h>
#include <zantor/printk.h>
#include <zantor/types.h>

#include "interim_format.h"

namespace {

constexpr unsigned int LOG_BUF_SIZE = 16384;
constexpr unsigned int LINE_MAX = 1024;

char log_buf[LOG_BUF_SIZE];
unsigned int log_len;          // bytes kept; text beyond the buffer is dropped, not wrapped
struct console *console_list;

void log_store(const char *text, unsigned int len)
{
	unsigned int room = LOG_BUF_SIZE - log_len;
	if (len > room)
		len = room;
	__builtin_memcpy(log_buf + log_len, text, len);
	log_len += len;
}

void consoles_write(const char *text, unsigned int len)
{
	for (struct console *con = console_list; con; con = con->next)
		con->write(con, text, len);
}

// The level prefix is two bytes: SOH and a digit or 'c'. It is not part of the text.
const char *skip_level(const char *text)
{
	while (text[0] == KERN_SOH[0] && text[1])
		text += 2;
	return text;
}

} // namespace

int vprintk(const char *fmt, va_list args)
{
	char line[LINE_MAX];
	int len = interim_vsnprintf(line, sizeof(line), fmt, args);
	if (len >= (int)sizeof(line))
		len = sizeof(line) - 1;
	const char *text = skip_level(line);
	unsigned int text_len = len - (unsigned int)(text - line);
	log_store(text, text_len);
	consoles_write(text, text_len);
	return len;
}

int _printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int len = vprintk(fmt, args);
	va_end(args);
	return len;
}

void register_console(struct console *con)
{
	con->next = console_list;
	console_list = con;
	if (con->flags & CON_PRINTBUFFER)
		con->write(con, log_buf, log_len);
}
