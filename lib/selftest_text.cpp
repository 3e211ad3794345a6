// Start-up self-check of the text library in the freestanding build (test image only): the rows
// whose results depend on how the kernel compiler builds the code (64-bit arithmetic without
// the runtime library, the register calling convention with variable arguments).
#include <zantor/cmdline.h>
#include <zantor/div64.h>
#include <zantor/errname.h>
#include <zantor/hexdump.h>
#include <zantor/kstrtox.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>
#include <zantor/sort.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/string_helpers.h>

namespace {

void text_check(const char *name, const char *expected, const char *got)
{
	if (strcmp(got, expected) == 0)
		_printk("ok - lib: %s %s\n", name, got);
	else
		_printk("not ok - lib: %s: %s\n", name, got);
}

void text_check_u64(const char *name, const char *expected, int ret, unsigned long long value)
{
	char got[32];

	if (ret)
		snprintf(got, sizeof(got), "error %d", ret);
	else
		snprintf(got, sizeof(got), "%llu", value);
	text_check(name, expected, got);
}

int cmp_u64(const void *a, const void *b)
{
	u64 x = *(const u64 *)a, y = *(const u64 *)b;

	return (x > y) - (x < y);
}

void text_selftest(void)
{
	char got[64];
	unsigned long long ull = 0;
	long long ll = 0;
	int ret;

	ret = kstrtoull("18446744073709551615", 10, &ull);
	text_check_u64("kstrtoull", "18446744073709551615", ret, ull);
	ret = kstrtoull("18446744073709551616", 10, &ull);
	snprintf(got, sizeof(got), "%d", ret);
	text_check("kstrtoull-overflow", "-34", got);

	ret = kstrtoll("-9223372036854775808", 10, &ll);
	snprintf(got, sizeof(got), "%d %lld", ret, ll);
	text_check("kstrtoll", "0 -9223372036854775808", got);

	ull = 0;
	ret = sscanf("123456789abcdef0", "%llx", &ull);
	snprintf(got, sizeof(got), "%llx", ret == 1 ? ull : 0ull);
	text_check("sscanf-llx", "123456789abcdef0", got);

	int a = 0, b = 0;
	char word[8] = "";
	ret = sscanf("key=-0x10, 077", "%7[^=]=%i, %o", word, &a, &b);
	snprintf(got, sizeof(got), "%d %s %d %d", ret, word, a, b);
	text_check("sscanf-mixed", "3 key -16 63", got);

	snprintf(got, sizeof(got), "%llu", memparse("1G5", nullptr));
	text_check("memparse", "1073741824", got);

	u64 n = 0xfedcba9876543210ull;
	u32 rem = do_div(n, 1000000007u);
	snprintf(got, sizeof(got), "%llu %u", n, rem);
	text_check("do_div", "18364758415 939755815", got);

	string_get_size(999999, 1, SIZE_UNITS_10, got, sizeof(got));
	text_check("string_get_size", "1000 kB", got);
	string_get_size(3ull << 40, 1ull << 30, SIZE_UNITS_2, got, sizeof(got));
	text_check("string_get_size-large", "3.00 ZiB", got);

	u64 values[5] = { 1ull << 40, 3, 0xffffffffffffffffull, 1ull << 32, 7 };
	sort(values, 5, sizeof(values[0]), cmp_u64, nullptr);
	snprintf(got, sizeof(got), "%llx %llx %llx %llx %llx", values[0], values[1], values[2],
		 values[3], values[4]);
	text_check("sort-u64", "3 7 100000000 10000000000 ffffffffffffffff", got);

	static const unsigned char bytes[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	hex_dump_to_buffer(bytes, 8, 16, 8, got, sizeof(got), false);
	text_check("hexdump-group8", "0807060504030201", got);

	text_check("errname", "-EINVAL", errname(-22));

	// The index of a huge range runs in 64 bits and never writes past the array.
	int ints[4] = { 0, 0, 0, 0x5a5a };
	get_options("-2147483648-2147483647", 3, ints);
	snprintf(got, sizeof(got), "%d %d %d %x", ints[0], ints[1], ints[2], ints[3]);
	text_check("get_options-range", "2147483647 -2147483648 -2147483647 5a5a", got);

	static u8 filled[40];
	memset(filled, 0xa5, sizeof(filled));
	filled[37] = 0;
	snprintf(got, sizeof(got), "%d", (int)((u8 *)memchr_inv(filled + 1, 0xa5, 39) - filled));
	text_check("memchr_inv", "37", got);
}

} // namespace

ZANTOR_SELFTEST(text_selftest);
