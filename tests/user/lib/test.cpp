// Report lines of the test programs, one per case.
#include "user.h"

static int failure_count;

void ok(const char *name)
{
	print("ok - %s\n", name);
}

void not_ok(const char *name, const char *why, ...)
{
	char reason[512];
	va_list args;
	va_start(args, why);
	vformat(reason, sizeof reason, why, args);
	va_end(args);
	print("not ok - %s: %s\n", name, reason);
	failure_count++;
}

int failures(void)
{
	return failure_count;
}
