// Warning and bug reports inside a test process: warnings are recorded for assertions, a fatal
// bug ends the process (death tests expect "kernel BUG at").
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zantor/bug.h>
#include <zantor/sprintf.h>

#include "shim.h"

static std::vector<shim_warning> warnings;

// Bounds of the once-only flags; weak because a test binary may hold no once-only site.
extern "C" __attribute__((weak)) bool __start_warn_once[];
extern "C" __attribute__((weak)) bool __stop_warn_once[];

const std::vector<shim_warning> &shim_warnings()
{
	return warnings;
}

void shim_warnings_clear()
{
	warnings.clear();
}

void shim_warn_once_reset()
{
	if (__start_warn_once && __stop_warn_once)
		::memset(__start_warn_once, 0, (size_t)(__stop_warn_once - __start_warn_once));
}

extern "C" void warn_slowpath_null(const char *file, int line)
{
	warnings.push_back({file, line, ""});
}

extern "C" void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	char text[1024];
	va_list args;

	va_start(args, fmt);
	zk::vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	warnings.push_back({file, line, text});
}

extern "C" void bug_report_fatal(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%u!\n", file, (unsigned int)line);
	abort();
}
