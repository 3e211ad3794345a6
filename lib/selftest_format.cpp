// Start-up self-check of the formatter in the freestanding build (test image only): the rows
// that depend on how the kernel compiler builds the code (64-bit arithmetic, the register
// calling convention with variable arguments).
#include <zantor/printk.h>
#include <zantor/selftest.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

namespace {

void format_check(const char *name, const char *expected, const char *fmt, ...) __printf(3, 4);

void format_check(const char *name, const char *expected, const char *fmt, ...)
{
	char got[64];
	va_list args;

	va_start(args, fmt);
	vsnprintf(got, sizeof(got), fmt, args);
	va_end(args);
	if (strcmp(got, expected) == 0)
		_printk("ok - lib: %s %s\n", name, got);
	else
		_printk("not ok - lib: %s: %s\n", name, got);
}

void format_selftest(void)
{
	static const u8 mapped[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4 };
	static const unsigned long bits[1] = { 0x10f };
	static int object;

	format_check("llu", "18446744073709551615", "%llu", 18446744073709551615ULL);
	format_check("lld", "-9223372036854775808", "%lld", static_cast<long long>(-9223372036854775807LL - 1));
	format_check("pI6c", "::ffff:1.2.3.4", "%pI6c", mapped);
	format_check("pbl", "0-3,8", "%*pbl", 16, bits);
	format_check("p", "(ptrval)", "%p", &object);
}

} // namespace

ZANTOR_SELFTEST(format_selftest);
