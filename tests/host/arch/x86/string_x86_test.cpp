// Host tests of the string-instruction routines: the rows that pin their behaviour, run against
// both the x86 variant and the portable one, and sweeps against the C library.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include <asm/string_32.h>

namespace {

struct string_ops {
	const char *name;
	void *(*memmove)(void *, const void *, size_t);
	void *(*memchr)(const void *, int, size_t);
	void *(*memscan)(void *, int, size_t);
	char *(*strncpy)(char *, const char *, size_t);
	char *(*strncat)(char *, const char *, size_t);
	char *(*strchr)(const char *, int);
	char *(*strstr)(const char *, const char *);
	int (*strcmp)(const char *, const char *);
	int (*strncmp)(const char *, const char *, size_t);
};

const string_ops variants[] = {
	{ "x86", zk_x86::memmove, zk_x86::memchr, zk_x86::memscan, zk_x86::strncpy, zk_x86::strncat,
	  zk_x86::strchr, zk_x86::strstr, zk_x86::strcmp, zk_x86::strncmp },
	{ "portable", zk::memmove, zk::memchr, zk::memscan, zk::strncpy, zk::strncat, zk::strchr,
	  zk::strstr, zk::strcmp, zk::strncmp },
};

class StringRows : public ::testing::TestWithParam<string_ops> {};

TEST_P(StringRows, StrncpyPadsWithNuls)
{
	char buf[10];
	::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(GetParam().strncpy(buf, "ab", 8), buf);
	EXPECT_EQ(::memcmp(buf, "ab\0\0\0\0\0\0xx", 10), 0);
	// A source as long as n: no terminator, nothing past n.
	::memset(buf, 'x', sizeof(buf));
	GetParam().strncpy(buf, "abcdefgh", 4);
	EXPECT_EQ(::memcmp(buf, "abcdxx", 6), 0);
	::memset(buf, 'x', sizeof(buf));
	GetParam().strncpy(buf, "ab", 0);
	EXPECT_EQ(buf[0], 'x');
}

TEST_P(StringRows, MemscanEndVersusMemchrNull)
{
	char s[] = "abcdef";
	EXPECT_EQ(GetParam().memscan(s, 'z', 6), s + 6);
	EXPECT_EQ(GetParam().memchr(s, 'z', 6), nullptr);
	EXPECT_EQ(GetParam().memscan(s, 'c', 6), s + 2);
	EXPECT_EQ(GetParam().memchr(s, 'c', 6), s + 2);
	EXPECT_EQ(GetParam().memscan(s, 'a', 0), s);
	EXPECT_EQ(GetParam().memchr(s, 'a', 0), nullptr);
	// Only the low byte of c counts.
	EXPECT_EQ(GetParam().memchr(s, 0x100 + 'd', 6), s + 3);
}

TEST_P(StringRows, MemmoveOverlapMatchesByteLoop)
{
	// src = dst + 1 (forward) and src = dst - 1 (backward), across the string-move threshold,
	// with the low address bits agreeing (distance 256) and not.
	for (size_t distance : { 1u, 3u, 256u }) {
		for (size_t n : { 15u, 16u, 17u, 679u, 680u, 1000u, 1003u }) {
			for (int backward = 0; backward < 2; backward++) {
				std::vector<unsigned char> buf(n + distance + 8), want;
				for (size_t i = 0; i < buf.size(); i++)
					buf[i] = (unsigned char)(i * 7 + 1);
				want = buf;
				size_t d = backward ? 4 + distance : 4, s = backward ? 4 : 4 + distance;
				if (backward) {
					for (size_t i = n; i--;)
						want[d + i] = want[s + i];
				} else {
					for (size_t i = 0; i < n; i++)
						want[d + i] = want[s + i];
				}
				EXPECT_EQ(GetParam().memmove(&buf[d], &buf[s], n), &buf[d]);
				EXPECT_EQ(buf, want) << "n " << n << " distance " << distance
						     << (backward ? " backward" : " forward");
			}
		}
	}
}

TEST_P(StringRows, StrchrFindsTheTerminator)
{
	const char s[] = "abca";
	EXPECT_EQ(GetParam().strchr(s, 0), s + 4);
	EXPECT_EQ(GetParam().strchr(s, 'a'), s);
	EXPECT_EQ(GetParam().strchr(s, 'c'), s + 2);
	EXPECT_EQ(GetParam().strchr(s, 'z'), nullptr);
	EXPECT_EQ(GetParam().strchr(s, 0x100 + 'b'), s + 1);
}

TEST_P(StringRows, ComparesAreSignsOfUnsignedBytes)
{
	struct row { const char *a, *b; size_t n; int cmp, ncmp; } rows[] = {
		{ "abc", "abc", 3, 0, 0 },  { "abc", "abd", 3, -1, -1 }, { "abd", "abc", 9, 1, 1 },
		{ "ab", "abc", 9, -1, -1 }, { "\xff", "a", 1, 1, 1 },     { "abcx", "abcy", 3, -1, 0 },
		{ "a", "b", 0, -1, 0 },
	};
	for (const row &r : rows) {
		EXPECT_EQ(GetParam().strcmp(r.a, r.b), r.cmp) << r.a << " " << r.b;
		EXPECT_EQ(GetParam().strncmp(r.a, r.b, r.n), r.ncmp) << r.a << " " << r.b << " " << r.n;
	}
}

TEST_P(StringRows, StrncatAndStrstr)
{
	char buf[16] = "ab";
	GetParam().strncat(buf, "cdef", 2);
	EXPECT_STREQ(buf, "abcd");
	GetParam().strncat(buf, "xy", 9);
	EXPECT_STREQ(buf, "abcdxy");
	GetParam().strncat(buf, "zz", 0);
	EXPECT_STREQ(buf, "abcdxy");

	const char h[] = "aababc";
	EXPECT_EQ(GetParam().strstr(h, "abc"), h + 3);
	EXPECT_EQ(GetParam().strstr(h, ""), h);
	EXPECT_EQ(GetParam().strstr(h, "abcd"), nullptr);
	EXPECT_EQ(GetParam().strstr("", "a"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Variants, StringRows, ::testing::ValuesIn(variants),
			 [](const auto &info) { return std::string(info.param.name); });

// Every alignment of source and destination and every length to 40, then a few large ones.
TEST(StringX86Sweep, CopiesAndFillsMatchTheCLibrary)
{
	unsigned char src[4200], dst[4200], want[4200];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (unsigned char)(i * 13 + 5);
	std::vector<size_t> sizes;
	for (size_t n = 0; n <= 40; n++)
		sizes.push_back(n);
	for (size_t n : { 63u, 64u, 255u, 4096u })
		sizes.push_back(n);
	for (size_t n : sizes) {
		for (size_t so = 0; so < 8; so++) {
			for (size_t doff = 0; doff < 8; doff++) {
				::memset(dst, 0xee, sizeof(dst));
				::memset(want, 0xee, sizeof(want));
				::memcpy(want + doff, src + so, n);
				ASSERT_EQ(zk_x86::memcpy(dst + doff, src + so, n), dst + doff);
				ASSERT_EQ(::memcmp(dst, want, sizeof(dst)), 0) << "memcpy n " << n << " " << so << "/" << doff;

				::memset(dst, 0xee, sizeof(dst));
				ASSERT_EQ(zk_x86::memmove(dst + doff, src + so, n), dst + doff);
				ASSERT_EQ(::memcmp(dst, want, sizeof(dst)), 0) << "memmove n " << n;

				::memset(want + doff, 0x3c, n);
				ASSERT_EQ(zk_x86::memset(dst + doff, 0x13c, n), dst + doff);
				ASSERT_EQ(::memcmp(dst, want, sizeof(dst)), 0) << "memset n " << n;
			}
		}
	}
}

TEST(StringX86Sweep, LengthsAndCopiesOfStrings)
{
	char s[80], d[100];
	for (size_t len = 0; len < 70; len++) {
		for (size_t off = 0; off < 4; off++) {
			::memset(s, 0, sizeof(s));
			for (size_t i = 0; i < len; i++)
				s[off + i] = (char)('a' + i % 26);
			const char *p = s + off;
			ASSERT_EQ(zk_x86::strlen(p), len);
			ASSERT_EQ(zk_x86::strnlen(p, 10), len < 10 ? len : 10u);
			::memset(d, 'x', sizeof(d));
			ASSERT_EQ(zk_x86::strcpy(d, p), d);
			ASSERT_STREQ(d, p);
			ASSERT_EQ(d[len + 1], 'x');
			::strcpy(d, "12");
			ASSERT_EQ(zk_x86::strcat(d, p), d);
			ASSERT_EQ(::strncmp(d, "12", 2), 0);
			ASSERT_STREQ(d + 2, p);
		}
	}
}

} // namespace
