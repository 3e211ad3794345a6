// The kernel log inside a test process: _printk and vprintk format with the kernel's own
// formatter and append to a buffer the tests read.
#include <stdarg.h>

#include <zantor/printk.h>
#include <zantor/sprintf.h>

#include "shim.h"

static std::string log_text;

const std::string &shim_printk_text()
{
	return log_text;
}

void shim_printk_clear()
{
	log_text.clear();
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char text[4096];
	int len = zk::vsnprintf(text, sizeof(text), fmt, args);

	log_text += text;
	return len;
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list args;
	int len;

	va_start(args, fmt);
	len = vprintk(fmt, args);
	va_end(args);
	return len;
}
