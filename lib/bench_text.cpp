// Benchmarks of the text library: number formatting, scanning a page, bounded copies.
#include <zantor/bench.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

namespace {

char text_buf[64];
u8 page[4096];
char copy_src[80] = "the quick brown fox jumps over the lazy dog, then naps in the sun";

// Values spread over every digit count, so that each length costs its share.
const unsigned long long llu_values[] = {
	0ull, 9ull, 42ull, 987ull, 4321ull, 98765ull, 654321ull, 9876543ull, 12345678ull,
	987654321ull, 1234567890ull, 98765432109ull, 123456789012ull, 9876543210987ull,
	12345678901234ull, 987654321098765ull, 1234567890123456ull, 98765432109876543ull,
	123456789012345678ull, 18446744073709551615ull,
};
const int d_values[] = { 0, 7, -42, 315, -4096, 65535, -123456, 7654321, -98765432, 2147483647 };

void snprintf_llu_op(void *, u32 i)
{
	snprintf(text_buf, sizeof text_buf, "%llu", llu_values[i % ARRAY_SIZE(llu_values)]);
	barrier();
}

void snprintf_d_op(void *, u32 i)
{
	snprintf(text_buf, sizeof text_buf, "%d", d_values[i % ARRAY_SIZE(d_values)]);
	barrier();
}

void memchr_inv_op(void *, u32)
{
	void *hit = memchr_inv(page, 0, sizeof page);
	__asm__ __volatile__("" :: "r"(hit));
}

void strscpy_op(void *, u32)
{
	ssize_t n = sized_strscpy(text_buf, copy_src, sizeof text_buf);
	__asm__ __volatile__("" :: "r"(n));
}

void text_benchmarks(void)
{
	bench_report("snprintf_llu", bench_measure(snprintf_llu_op, nullptr, 2000), "cycles/call");
	bench_report("snprintf_d", bench_measure(snprintf_d_op, nullptr, 2000), "cycles/call");
	bench_report("memchr_inv_4k", bench_measure(memchr_inv_op, nullptr, 200), "cycles/call");
	bench_report("sized_strscpy_64", bench_measure(strscpy_op, nullptr, 2000), "cycles/call");
}

} // namespace

ZANTOR_BENCH(text_benchmarks);
