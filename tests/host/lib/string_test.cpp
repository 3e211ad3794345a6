// Host tests of the string and memory functions and of the character-class table.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <vector>

#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/slab.h>
#include <zantor/string.h>

#include "shim/shim.h"

namespace {

class StringTest : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

TEST_F(StringTest, BasicRoutinesResults)
{
	char s[] = "abc";

	EXPECT_EQ(zk::strcmp("abc", "abd"), -1);
	EXPECT_EQ(zk::strcmp("abd", "abc"), 1);
	EXPECT_EQ(zk::strcmp("abc", "abc"), 0);
	EXPECT_EQ(zk::strcmp("ab", "abc"), -1);
	EXPECT_EQ(zk::strcmp("\xff", "a"), 1);
	EXPECT_EQ(zk::strncmp("abcx", "abcy", 3), 0);
	EXPECT_EQ(zk::strncmp("abcx", "abcy", 4), -1);
	EXPECT_EQ(zk::strncmp("a", "b", 0), 0);
	EXPECT_EQ(zk::memchr(s, 'a', 0), nullptr);
	EXPECT_EQ(zk::memchr(s, 'c', 3), s + 2);
	EXPECT_EQ(zk::strchr(s, 0), s + 3);
	EXPECT_EQ(zk::strchr(s, 'b'), s + 1);
	EXPECT_EQ(zk::strchr(s, 'z'), nullptr);
	EXPECT_EQ(zk::strnlen(s, 2), 2u);
	EXPECT_EQ(zk::strnlen(s, 10), 3u);
	EXPECT_EQ(zk::strlen(""), 0u);

	char buf[8];
	EXPECT_EQ(zk::strcpy(buf, "xyz"), buf);
	EXPECT_STREQ(buf, "xyz");
	EXPECT_EQ(zk::stpcpy(buf, "hello"), buf + 5);
}

TEST_F(StringTest, MemmoveOverlapsBothWays)
{
	char a[] = "0123456789";
	zk::memmove(a + 2, a, 5);
	EXPECT_STREQ(a, "0101234789");
	char b[] = "0123456789";
	zk::memmove(b, b + 2, 5);
	EXPECT_STREQ(b, "2345656789");
}

TEST_F(StringTest, StrscpyRows)
{
	char buf[8];

	::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(sized_strscpy(buf, "abc", 4), 3);
	EXPECT_STREQ(buf, "abc");

	::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(sized_strscpy(buf, "abc", 3), -E2BIG);
	EXPECT_STREQ(buf, "ab");

	::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(sized_strscpy(buf, "abc", 0), -E2BIG);
	EXPECT_EQ(buf[0], 'x');

	EXPECT_TRUE(shim_warnings().empty());
	EXPECT_EQ(sized_strscpy(buf, "abc", 0x80000000u), -E2BIG);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(sized_strscpy(buf, "abc", 0x80000000u), -E2BIG);
	EXPECT_EQ(shim_warnings().size(), 1u);
}

TEST_F(StringTest, StrscpyZeroesRestOfWordStep)
{
	char buf[8];

	::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(sized_strscpy(buf, "ab", 8), 2);
	EXPECT_EQ(::memcmp(buf, "ab\0\0xxxx", 8), 0);
}

// A source that ends 1 to 3 bytes before an unmapped page: the word loads must not touch it.
TEST_F(StringTest, StrscpyNearUnmappedPage)
{
	for (size_t len = 1; len <= 3; len++) {
		for (size_t extra = 0; extra < 3; extra++) {
			size_t total = len + extra;
			char *src = (char *)shim_user_map(total);
			char dest[16];

			ASSERT_NE(src, nullptr);
			::memset(src, 'q', total - 1);
			src[total - 1] = '\0';
			EXPECT_EQ(sized_strscpy(dest, src, sizeof(dest)), (ssize_t)(total - 1));
			EXPECT_EQ(std::string(dest), std::string(total - 1, 'q'));
			shim_user_unmap(src);
		}
	}
}

// Every alignment of source and destination, every length 0-40 and every size against the
// obvious byte loop; bytes at and beyond size are never written.
TEST_F(StringTest, StrscpySweepAgainstByteLoop)
{
	std::vector<char> srcbuf(64), dstbuf(64);

	for (size_t sa = 0; sa < 4; sa++) {
		for (size_t da = 0; da < 4; da++) {
			for (size_t len = 0; len <= 40; len++) {
				for (size_t size = 0; size <= 44; size++) {
					char *src = srcbuf.data() + sa;
					char *dst = dstbuf.data() + da;

					for (size_t i = 0; i < len; i++)
						src[i] = (char)('A' + (i % 26));
					src[len] = '\0';
					::memset(dstbuf.data(), '#', dstbuf.size());
					ssize_t ret = sized_strscpy(dst, src, size);
					SCOPED_TRACE(testing::Message() << "sa " << sa << " da " << da
									<< " len " << len << " size " << size);
					if (size == 0) {
						ASSERT_EQ(ret, -E2BIG);
						ASSERT_EQ(dst[0], '#');
						continue;
					}
					size_t copied = len < size ? len : size - 1;
					ASSERT_EQ(ret, len < size ? (ssize_t)len : -E2BIG);
					ASSERT_EQ(::memcmp(dst, src, copied), 0);
					ASSERT_EQ(dst[copied], '\0');
					for (size_t i = size; i < 48; i++)
						ASSERT_EQ(dst[i], '#');
					for (size_t i = copied + 1; i < size; i++)
						ASSERT_TRUE(dst[i] == '#' || (dst[i] == '\0' && i < (copied + 4)));
				}
			}
		}
	}
}

TEST_F(StringTest, MemcmpAndMemchrInvSweep)
{
	std::vector<unsigned char> a(64), b(64);

	for (size_t align = 0; align < 8; align++) {
		for (size_t len = 0; len <= 40; len++) {
			for (size_t diff = 0; diff <= len; diff++) {
				unsigned char *p = a.data() + align, *q = b.data() + (7 - align);

				::memset(p, 0x5a, len);
				::memcpy(q, p, len);
				if (diff < len)
					q[diff] = (diff & 1) ? 0x10 : 0xf0;
				int expect = 0;
				for (size_t i = 0; i < len && !expect; i++)
					expect = (int)p[i] - (int)q[i];
				ASSERT_EQ(zk::memcmp(p, q, len), expect) << align << " " << len << " " << diff;
				const void *inv = memchr_inv(q, 0x5a, len);
				ASSERT_EQ(inv, diff < len ? (const void *)(q + diff) : nullptr);
			}
		}
	}
}

TEST_F(StringTest, MemchrInvFindsChangedByte)
{
	unsigned char buf[100];

	::memset(buf, 0xff, sizeof(buf));
	buf[36] = 0;
	EXPECT_EQ(memchr_inv(buf, 0xff, sizeof(buf)), buf + 36);
	buf[36] = 0xff;
	EXPECT_EQ(memchr_inv(buf, 0xff, sizeof(buf)), nullptr);
}

TEST_F(StringTest, Strlcat)
{
	char buf[8] = "xy";

	EXPECT_EQ(zk::strlcat(buf, "abc", 4), 5u);
	EXPECT_STREQ(buf, "xya");
	::strcpy(buf, "xy");
	EXPECT_EQ(zk::strlcat(buf, "abc", 8), 5u);
	EXPECT_STREQ(buf, "xyabc");
}

TEST_F(StringTest, StrlcatUnterminatedDestIsBug)
{
	char buf[4] = {'a', 'b', 'c', 'd'};
	char big[16] = "abcdefgh";

	(void)buf;
	EXPECT_DEATH(zk::strlcat(big, "x", 4), "kernel BUG at");
}

TEST_F(StringTest, SearchesAndComparisons)
{
	const char *hay = "abcdef";

	EXPECT_EQ(strnstr(hay, "cd", 3), nullptr);
	EXPECT_EQ(strnstr(hay, "cd", 4), hay + 2);
	EXPECT_EQ(strnstr(hay, "", 0), hay);
	EXPECT_EQ(zk::strcasecmp("\xc0", "\xe0"), 0);
	EXPECT_EQ(zk::strcasecmp("abc", "ABC"), 0);
	EXPECT_LT(zk::strcasecmp("abc", "ABD"), 0);
	EXPECT_EQ(zk::strncasecmp("ABC", "abd", 2), 0);
	EXPECT_EQ(zk::strncasecmp("ab", "abc", 3), -'c');
	EXPECT_EQ(zk::strncasecmp("x", "y", 0), 0);

	const char *s = "abca";
	EXPECT_EQ(zk::strrchr(s, 'a'), s + 3);
	EXPECT_EQ(zk::strrchr(s, 0), s + 4);
	EXPECT_EQ(zk::strrchr(s, 'z'), nullptr);
	EXPECT_EQ(zk::strchrnul(s, 'z'), s + 4);
	EXPECT_EQ(strnchr(s, 2, 'c'), nullptr);
	EXPECT_EQ(strnchr(s, 3, 'c'), s + 2);
	EXPECT_EQ(strnchr(s, 10, 0), s + 4);
	EXPECT_EQ(strnchrnul(s, 2, 'z'), s + 2);
	EXPECT_EQ(zk::strspn("aabxc", "ab"), 3u);
	EXPECT_EQ(zk::strcspn("aabxc", "xc"), 3u);
	EXPECT_EQ(zk::strpbrk(s, "dc"), s + 2);
	EXPECT_EQ(zk::strpbrk(s, "xyz"), nullptr);
}

TEST_F(StringTest, StrsepTokens)
{
	char text[] = "a,b,,c";
	char *cursor = text;
	std::vector<std::string> tokens;

	while (char *t = zk::strsep(&cursor, ","))
		tokens.push_back(t);
	EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "", "c"}));
	EXPECT_EQ(cursor, nullptr);
	EXPECT_EQ(zk::strsep(&cursor, ","), nullptr);
}

TEST_F(StringTest, SysfsStreqAndMatchString)
{
	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_TRUE(sysfs_streq("on", "on"));
	EXPECT_FALSE(sysfs_streq("on\n\n", "on"));
	EXPECT_FALSE(sysfs_streq("on", "off"));

	const char *const arr[] = {"low", "mid", nullptr, "high"};
	EXPECT_EQ(match_string(arr, -1, "mid"), 1);
	EXPECT_EQ(match_string(arr, -1, "high"), -EINVAL);
	EXPECT_EQ(match_string(arr, 1, "mid"), -EINVAL);
	EXPECT_EQ(__sysfs_match_string(arr, -1, "mid\n"), 1);
}

TEST_F(StringTest, TrimAndReplace)
{
	char spaces[] = "   ";
	char *r = strim(spaces);
	EXPECT_STREQ(r, "");

	char text[] = "  ab c \n";
	EXPECT_STREQ(strim(text), "ab c");
	char empty[] = "";
	EXPECT_EQ(strim(empty), empty);
	EXPECT_STREQ(skip_spaces(" \t x"), "x");

	char path[] = "a/b/c";
	EXPECT_STREQ(strreplace(path, '/', '!'), "a!b!c");

	char dest[6];
	memcpy_and_pad(dest, sizeof(dest), "abc", 3, '*');
	EXPECT_EQ(::memcmp(dest, "abc***", 6), 0);
	memcpy_and_pad(dest, 2, "xyz", 3, '*');
	EXPECT_EQ(::memcmp(dest, "xyc***", 6), 0);

	u64 words[3] = {};
	memset64(words, 0x0102030405060708ull, 2);
	EXPECT_EQ(words[1], 0x0102030405060708ull);
	EXPECT_EQ(words[2], 0u);
}

TEST_F(StringTest, StrdupAndReplace)
{
	char *s = kstrdup_and_replace("a-b-c", '-', '_', 0);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "a_b_c");
	kfree(s);
	shim_fail_alloc_after(0);
	EXPECT_EQ(kstrdup_and_replace("a-b", '-', '_', 0), nullptr);
	EXPECT_EQ(shim_alloc_live(), 0);
}

// The table against the classes written out in the other direction: from ranges to characters.
TEST_F(StringTest, CtypeTableMatchesClassRanges)
{
	for (int c = 0; c < 256; c++) {
		unsigned char expect = 0;
		auto in = [c](int lo, int hi) { return c >= lo && c <= hi; };

		if (in('A', 'Z') || in(0xc0, 0xd6) || in(0xd8, 0xde))
			expect |= CT_UPPER;
		if (in('a', 'z') || in(0xdf, 0xf6) || in(0xf8, 0xff))
			expect |= CT_LOWER;
		if (in('0', '9'))
			expect |= CT_DIGIT;
		if (in(0, 0x1f) || c == 0x7f)
			expect |= CT_CONTROL;
		if ((in(0x21, 0x7e) && !::isalnum(c)) || in(0xa1, 0xbf) || c == 0xd7 || c == 0xf7)
			expect |= CT_PUNCT;
		if (in(9, 13) || c == 0x20 || c == 0xa0)
			expect |= CT_SPACE;
		if (in('A', 'F') || in('a', 'f'))
			expect |= CT_HEXLETTER;
		if (c == 0x20 || c == 0xa0)
			expect |= CT_HARDSPACE;
		EXPECT_EQ(_ctype[c], expect) << "character " << c;
	}
}

TEST_F(StringTest, CtypeCaseConversion)
{
	EXPECT_EQ(zk::toupper(0xdf), 0xbf);
	EXPECT_EQ(zk::toupper(0xff), 0xdf);
	EXPECT_EQ(zk::tolower(0xc0), 0xe0);
	EXPECT_EQ(zk::toupper('a'), 'A');
	EXPECT_EQ(zk::tolower('Z'), 'z');
	EXPECT_EQ(zk::tolower('1'), '1');
	EXPECT_EQ(zk::toupper(0xf7), 0xf7);
	for (int c = 0x80; c <= 0x9f; c++)
		EXPECT_EQ(_ctype[c], 0) << c;
	EXPECT_TRUE(zk::isprint(0xa0));
	EXPECT_FALSE(zk::isgraph(' '));
	EXPECT_TRUE(zk::isxdigit('F'));
	EXPECT_FALSE(zk::isxdigit('g'));
}

TEST_F(StringTest, StrHasPrefix)
{
	EXPECT_EQ(str_has_prefix("console=ttyS0", "console="), 8u);
	EXPECT_EQ(str_has_prefix("con", "console="), 0u);
}

} // namespace
