// Host tests of formatted scanning and the lenient number parsers.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <zantor/kstrtox.h>

namespace {

// For formats the compiler's format check rejects on purpose.
int scan_unchecked(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = zk::vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}

TEST(Sscanf, IntegersAndSeparators)
{
	int a = -1, b = -1;

	EXPECT_EQ(zk::sscanf("12 34", "%d %d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 34);
	b = -1;
	EXPECT_EQ(zk::sscanf("12,34", "%d %d", &a, &b), 1);
	EXPECT_EQ(b, -1);
	EXPECT_EQ(zk::sscanf("   7", "%d", &a), 1);
	EXPECT_EQ(a, 7);
	EXPECT_EQ(zk::sscanf("12345", "%3d%d", &a, &b), 2);
	EXPECT_EQ(a, 123);
	EXPECT_EQ(b, 45);
	EXPECT_EQ(zk::sscanf("-", "%d", &a), 0);
	EXPECT_EQ(zk::sscanf("x", "%d", &a), 0);
	EXPECT_EQ(zk::sscanf("-5", "%1d", &a), 0);
	EXPECT_EQ(zk::sscanf("-5", "%u", &a), 0);
	EXPECT_EQ(scan_unchecked("5", "%0d", &a), 0);
	EXPECT_EQ(zk::sscanf("5", "%40000d", &a), 0);
}

TEST(Sscanf, RadixConversions)
{
	unsigned int x = 0;
	int i = 0;

	EXPECT_EQ(zk::sscanf("ff", "%x", &x), 1);
	EXPECT_EQ(x, 255u);
	EXPECT_EQ(zk::sscanf("0xff", "%x", &x), 1);
	EXPECT_EQ(x, 255u);
	EXPECT_EQ(zk::sscanf("0x1f", "%i", &i), 1);
	EXPECT_EQ(i, 31);
	EXPECT_EQ(zk::sscanf("017", "%i", &i), 1);
	EXPECT_EQ(i, 15);
	EXPECT_EQ(zk::sscanf("-0x10", "%i", &i), 1);
	EXPECT_EQ(i, -16);
	EXPECT_EQ(zk::sscanf("17", "%o", &x), 1);
	EXPECT_EQ(x, 15u);
	EXPECT_EQ(zk::sscanf("8", "%o", &x), 0);
}

TEST(Sscanf, Qualifiers)
{
	signed char hh;
	unsigned short h;
	long l;
	long long ll;
	unsigned long long llu;
	size_t z;

	EXPECT_EQ(zk::sscanf("-1 65537 -3 -4 123456789abcdef0 9", "%hhd %hu %ld %lld %llx %zu", &hh, &h,
			     &l, &ll, &llu, &z),
		  6);
	EXPECT_EQ(hh, -1);
	EXPECT_EQ(h, 1);
	EXPECT_EQ(l, -3);
	EXPECT_EQ(ll, -4);
	EXPECT_EQ(llu, 0x123456789abcdef0ull);
	EXPECT_EQ(z, 9u);
	EXPECT_EQ(zk::sscanf("18446744073709551615", "%Lu", &llu), 1);
	EXPECT_EQ(llu, ~0ull);
}

TEST(Sscanf, CharactersStringsAndSets)
{
	char buf[32];
	int n = -1, v = 0;

	::memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(zk::sscanf("abc", "%2c", buf), 1);
	EXPECT_EQ(std::string(buf, 3), "abz");
	EXPECT_EQ(zk::sscanf("abcdefgh", "%5s", buf), 1);
	EXPECT_STREQ(buf, "abcde");
	EXPECT_EQ(zk::sscanf("  word rest", "%s", buf), 1);
	EXPECT_STREQ(buf, "word");
	EXPECT_EQ(zk::sscanf("abcabd", "%10[abc]", buf), 1);
	EXPECT_STREQ(buf, "abcab");
	EXPECT_EQ(zk::sscanf("key,val", "%10[^,]", buf), 1);
	EXPECT_STREQ(buf, "key");
	EXPECT_EQ(zk::sscanf("abc", "%[abc]", buf), 0);
	EXPECT_EQ(scan_unchecked("abc", "%5[]", buf), 0);
	EXPECT_EQ(scan_unchecked("abc", "%5[abc", buf), 0);
	EXPECT_EQ(zk::sscanf("xbc", "%5[abc]", buf), 0);
	// No ranges: a-z is the three characters a, '-' and z.
	EXPECT_EQ(zk::sscanf("a-zb", "%5[a-z]", buf), 1);
	EXPECT_STREQ(buf, "a-z");
	EXPECT_EQ(zk::sscanf("b", "%5[a-z]", buf), 0);
	EXPECT_EQ(zk::sscanf("12", "%d%n", &v, &n), 1);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(zk::sscanf("a 5", "%*s %d", &v), 1);
	EXPECT_EQ(v, 5);
	EXPECT_EQ(zk::sscanf("50%", "%d%%", &v), 1);
	EXPECT_EQ(zk::sscanf("abc 5", "%*[a-z] %d", &v), 0);
	EXPECT_EQ(zk::sscanf("", "%*s %d", &v), 0);
	::memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(zk::sscanf("a", "%3c", buf), 1);
	EXPECT_EQ(std::string(buf, 2), "az");
	n = -1;
	EXPECT_EQ(zk::sscanf("ab", "ab%n", &n), 0);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(scan_unchecked("5", "%q", &v), 0);
}

TEST(SimpleStrto, EndPositions)
{
	char *end;
	const char *s;

	s = "0x";
	EXPECT_EQ(simple_strtoull(s, &end, 0), 0u);
	EXPECT_EQ(end, s + 1);
	s = "12abc";
	EXPECT_EQ(simple_strtoull(s, &end, 10), 12u);
	EXPECT_EQ(end, s + 2);
	s = "zz";
	EXPECT_EQ(simple_strtoull(s, &end, 10), 0u);
	EXPECT_EQ(end, s);
	s = "0x1f";
	EXPECT_EQ(simple_strtoull(s, &end, 16), 31u);
	EXPECT_EQ(end, s + 4);
	EXPECT_EQ(simple_strtoull_limited(s, &end, 0, 2), 0u);
	EXPECT_EQ(end, s + 2);
	EXPECT_EQ(simple_strtoull_limited("12345", &end, 10, 3), 123u);
	EXPECT_EQ(simple_strtol("-12", nullptr, 10), -12);
	EXPECT_EQ(simple_strtoll("-9223372036854775808", nullptr, 10), INT64_MIN);
	EXPECT_EQ(simple_strtoul("4294967297", nullptr, 10), 1u);
	EXPECT_EQ(simple_strtoull("18446744073709551617", nullptr, 10), 1u);
	EXPECT_EQ(simple_strntoul("0777", nullptr, 0, 3), 077u);
}

} // namespace
