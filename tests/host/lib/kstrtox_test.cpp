// Host tests of the strict number and boolean parsers and their user-memory forms.
#include <gtest/gtest.h>

#include <string.h>

#include <zantor/errno.h>
#include <zantor/kstrtox.h>

#include "shim/shim.h"

namespace {

struct UintRow {
	const char *text;
	unsigned int base;
	int ret;
	unsigned int value;
};

TEST(Kstrtox, UintRows)
{
	static const UintRow rows[] = {
		{"42\n", 10, 0, 42},     {"42\n\n", 10, -EINVAL, 0}, {"42 ", 10, -EINVAL, 0},
		{" 42", 10, -EINVAL, 0}, {"", 10, -EINVAL, 0},       {"\n", 10, -EINVAL, 0},
		{"0x1A", 0, 0, 26},      {"010", 0, 0, 8},           {"0", 0, 0, 0},
		{"0x", 0, -EINVAL, 0},   {"08", 0, -EINVAL, 0},      {"0x10", 16, 0, 16},
		{"10", 16, 0, 16},       {"0XfF", 16, 0, 255},       {"+5", 10, 0, 5},
		{"4294967295", 10, 0, 4294967295u}, {"4294967296", 10, -ERANGE, 0},
		{"-1", 10, -EINVAL, 0},  {"101", 2, 0, 5},           {"12", 2, -EINVAL, 0},
	};
	for (const UintRow &row : rows) {
		unsigned int value = 12345;
		EXPECT_EQ(kstrtouint(row.text, row.base, &value), row.ret) << row.text;
		EXPECT_EQ(value, row.ret ? 12345u : row.value) << row.text;
	}
}

TEST(Kstrtox, SixtyFourBitLimits)
{
	unsigned long long u = 0;
	long long s = 0;

	EXPECT_EQ(kstrtoull("18446744073709551615", 10, &u), 0);
	EXPECT_EQ(u, 18446744073709551615ull);
	EXPECT_EQ(kstrtoull("18446744073709551616", 10, &u), -ERANGE);
	EXPECT_EQ(kstrtoull("99999999999999999999", 10, &u), -ERANGE);
	EXPECT_EQ(kstrtoull("0xffffffffffffffff", 0, &u), 0);
	EXPECT_EQ(kstrtoull("0x10000000000000000", 0, &u), -ERANGE);
	EXPECT_EQ(kstrtoull("1777777777777777777777", 8, &u), 0);
	EXPECT_EQ(u, ~0ull);
	EXPECT_EQ(kstrtoull("2000000000000000000000", 8, &u), -ERANGE);

	EXPECT_EQ(kstrtoll("-9223372036854775808", 10, &s), 0);
	EXPECT_EQ(s, INT64_MIN);
	EXPECT_EQ(kstrtoll("-9223372036854775809", 10, &s), -ERANGE);
	EXPECT_EQ(kstrtoll("9223372036854775807", 10, &s), 0);
	EXPECT_EQ(s, INT64_MAX);
	EXPECT_EQ(kstrtoll("9223372036854775808", 10, &s), -ERANGE);
	EXPECT_EQ(kstrtoll("-+5", 10, &s), -EINVAL);
	EXPECT_EQ(kstrtoll("-0", 10, &s), 0);
	EXPECT_EQ(s, 0);
	EXPECT_EQ(kstrtoll("+7", 10, &s), 0);
	EXPECT_EQ(s, 7);
}

TEST(Kstrtox, NarrowTypesStoreOnlyWhatFits)
{
	u8 u8v = 7;
	s8 s8v = 7;
	u16 u16v = 7;
	s16 s16v = 7;
	int iv = 7;
	long lv = 7;
	unsigned long ulv = 7;

	EXPECT_EQ(kstrtou8("256", 10, &u8v), -ERANGE);
	EXPECT_EQ(u8v, 7);
	EXPECT_EQ(kstrtou8("255", 10, &u8v), 0);
	EXPECT_EQ(u8v, 255);
	EXPECT_EQ(kstrtos8("-128", 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kstrtos8("128", 10, &s8v), -ERANGE);
	EXPECT_EQ(kstrtou16("65536", 10, &u16v), -ERANGE);
	EXPECT_EQ(kstrtos16("-32769", 10, &s16v), -ERANGE);
	EXPECT_EQ(kstrtos16("-32768", 10, &s16v), 0);
	EXPECT_EQ(kstrtoint("-2147483648", 10, &iv), 0);
	EXPECT_EQ(iv, INT32_MIN);
	EXPECT_EQ(kstrtoint("2147483648", 10, &iv), -ERANGE);
	EXPECT_EQ(kstrtol("-2147483649", 10, &lv), -ERANGE);
	EXPECT_EQ(kstrtoul("4294967296", 10, &ulv), -ERANGE);
	EXPECT_EQ(kstrtoul("0xffffffff", 0, &ulv), 0);
	EXPECT_EQ(ulv, 0xfffffffful);
}

TEST(Kstrtox, BoolWords)
{
	static const char *const yes[] = {"yes", "Y", "1", "on", "ON", "enable", "true", "t"};
	static const char *const no[] = {"no", "off", "OFF", "0", "disable", "false", "N"};
	static const char *const bad[] = {"o", "x", "", "ox", "2"};

	for (const char *s : yes) {
		bool v = false;
		EXPECT_EQ(kstrtobool(s, &v), 0) << s;
		EXPECT_TRUE(v) << s;
	}
	for (const char *s : no) {
		bool v = true;
		EXPECT_EQ(kstrtobool(s, &v), 0) << s;
		EXPECT_FALSE(v) << s;
	}
	for (const char *s : bad) {
		bool v = true;
		EXPECT_EQ(kstrtobool(s, &v), -EINVAL) << s;
		EXPECT_TRUE(v) << s;
	}
	bool v;
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
}

class KstrtoxUser : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
	// text placed so that its last byte is the last readable byte before an unmapped page.
	char *place(const char *text)
	{
		size_t len = ::strlen(text);
		char *p = (char *)shim_user_map(len);
		::memcpy(p, text, len);
		mapped = p;
		return p;
	}
	void TearDown() override
	{
		if (mapped)
			shim_user_unmap(mapped);
	}
	char *mapped = nullptr;
};

TEST_F(KstrtoxUser, ParsesAtMostTheLimit)
{
	std::string digits(40, '1');
	unsigned int value = 5;

	// 40 digits in readable memory: only 34 are taken, which overflow.
	char *buf = (char *)shim_user_map(64);
	::memcpy(buf, digits.c_str(), 41);
	EXPECT_EQ(kstrtouint_from_user(shim_uptr<const char>(buf), 40, 10, &value), -ERANGE);
	EXPECT_EQ(value, 5u);
	shim_user_unmap(buf);

	// A short string right before the unmapped page with a large count: the limit stops the
	// copy at the page, so nothing faults and the parse sees exactly the 34 bytes.
	char *p = place("1234567890123456789012345678901234");
	EXPECT_EQ(kstrtouint_from_user(shim_uptr<const char>(p), 1000, 10, &value), -ERANGE);
	char *q = place("yes");
	bool b = false;
	EXPECT_EQ(kstrtobool_from_user(shim_uptr<const char>(q), 1000, &b), 0);
	EXPECT_TRUE(b);
}

TEST_F(KstrtoxUser, FormsParseAndFault)
{
	unsigned long long ull;
	long long ll;
	u8 u8v;
	s16 s16v;

	char *p = place("123\n");
	EXPECT_EQ(kstrtoull_from_user(shim_uptr<const char>(p), 4, 10, &ull), 0);
	EXPECT_EQ(ull, 123u);
	EXPECT_EQ(kstrtou8_from_user(shim_uptr<const char>(p), 4, 10, &u8v), 0);
	EXPECT_EQ(u8v, 123);
	EXPECT_EQ(kstrtos16_from_user(shim_uptr<const char>(p), 2, 10, &s16v), 0);
	EXPECT_EQ(s16v, 12);
	EXPECT_EQ(kstrtoll_from_user(shim_uptr<const char>(p), 5, 10, &ll), -EFAULT);

	char *end = (char *)shim_user_map(0);
	EXPECT_EQ(kstrtoll_from_user(shim_uptr<const char>(end), 3, 10, &ll), -EFAULT);
	shim_user_unmap(end);
}

} // namespace
