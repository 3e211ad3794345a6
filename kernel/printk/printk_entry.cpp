// _printk and vprintk: the entry every kernel message takes. Kept apart from the store so
// that host tests, whose shim captures _printk, can still build the store itself.
#include "internal.h"

int vprintk(const char *fmt, va_list args)
{
	// The kernel debugger's capture of log output comes with the debugger.
	return vprintk_default(fmt, args);
}

int _printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int len = vprintk(fmt, args);
	va_end(args);
	return len;
}
