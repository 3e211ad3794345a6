// Interim reports of warning and bug sites: printed through the kernel log until the trap-based
// site table replaces these functions.
#include <zantor/bug.h>
#include <zantor/printk.h>

static void warn_print_header(const char *file, int line)
{
	_printk(KERN_WARNING "------------[ cut here ]------------\n");
	_printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
}

extern "C" void warn_slowpath_null(const char *file, int line)
{
	warn_print_header(file, line);
}

extern "C" void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	va_list args;

	warn_print_header(file, line);
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

extern "C" void bug_report_fatal(const char *file, int line)
{
	_printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, (unsigned int)line);
	for (;;)
		__asm__ __volatile__("cli; hlt");
}
