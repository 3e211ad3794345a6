// Host tests of the formatted printing core: the conversions, padding and truncation rules, the
// deliberate differences from C, the decimal writers, and a differential run against the host C
// library on the formats both support alike.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <random>
#include <string>

#include <zantor/sprintf.h>

#include "shim/shim.h"

namespace {

// The kernel formatter through a plain variadic wrapper, so that the compiler's format checks
// stay out of the deliberately odd formats below.
std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list args;

	va_start(args, fmt);
	zk::vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	return buf;
}

int kret(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	const int n = zk::vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

class FormatTest : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

TEST_F(FormatTest, ConversionRows)
{
	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%5s", "ab"), "   ab" },
		{ kfmt("%-5s|", "ab"), "ab   |" },
		{ kfmt("%.1s", "ab"), "a" },
		{ kfmt("%s", (const char *)nullptr), "(null)" },
		{ kfmt("%.3s", (const char *)nullptr), "(nu" },
		{ kfmt("%s", (const char *)16), "(efault)" },
		{ kfmt("%10s|", (const char *)nullptr), "    (null)|" },
		{ kfmt("%*d|", -4, 7), "7   |" },
		{ kfmt("%.*d", -3, 0), "0" },
		{ kfmt("%.0d", 0), "0" },
		{ kfmt("%.d|", 5), "5|" },
		{ kfmt("%c", 0x141), "A" },
		{ kfmt("%3c", 'A'), "  A" },
		{ kfmt("%-3c|", 'A'), "A  |" },
		{ kfmt("%x", -1), "ffffffff" },
		{ kfmt("%llx", -1LL), "ffffffffffffffff" },
		{ kfmt("%X", 255), "FF" },
		{ kfmt("%#X", 255), "0XFF" },
		{ kfmt("%#08x", 255), "0x0000ff" },
		{ kfmt("%#x", 0), "0x0" },
		{ kfmt("%#o", 0), "0" },
		{ kfmt("%#o", 8), "010" },
		{ kfmt("%o", 8), "10" },
		{ kfmt("%lld", -9223372036854775807LL - 1), "-9223372036854775808" },
		{ kfmt("%llu", 18446744073709551615ULL), "18446744073709551615" },
		{ kfmt("%+d", 5), "+5" },
		{ kfmt("% d", 5), " 5" },
		{ kfmt("%+u", 5), "5" },
		{ kfmt("%+x", 5), "5" },
		{ kfmt("%5%|"), "%|" },
		{ kfmt("%hhd", 255), "-1" },
		{ kfmt("%hhu", 511), "255" },
		{ kfmt("%hd", 0x18000), "-32768" },
		{ kfmt("%Hd", 0x180), "-128" },
		{ kfmt("%Lx", 0x123456789aULL), "123456789a" },
		{ kfmt("%zu %td", 4000000000U, -2), "4000000000 -2" },
		{ kfmt("%05.3d", 7), "00007" },
		{ kfmt("%-05d|", 7), "7    |" },
		{ kfmt("%+05d", 7), "+0007" },
		{ kfmt("%5.3x|", 10), "  00a|" },
		{ kfmt("%i", -17), "-17" },
		{ kfmt("100%%"), "100%" },
		{ kfmt("%s-%d-%c", "a", 2, 'c'), "a-2-c" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(FormatTest, SizeZeroAndTruncation)
{
	char buf[8];

	::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(kret(buf, 0, "abcdef"), 6);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(kret(buf, 4, "abcdef"), 6);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(buf[4], 'x');
	EXPECT_EQ(scnprintf(buf, 4, "abcdef"), 3);
	EXPECT_EQ(scnprintf(buf, 0, "abcdef"), 0);
	EXPECT_EQ(scnprintf(buf, 8, "abc"), 3);
	EXPECT_EQ(kret(buf, 1, "abc"), 3);
	EXPECT_STREQ(buf, "");

	::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(kret(buf, sizeof(buf), ""), 0);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(buf[1], 'x');

	// A right-justified field that runs past the end keeps its leading spaces.
	EXPECT_EQ(kret(buf, 4, "%6s", "ab"), 6);
	EXPECT_STREQ(buf, "   ");
	EXPECT_EQ(kret(buf, 6, "%6s", "ab"), 6);
	EXPECT_STREQ(buf, "    a");
	EXPECT_EQ(kret(buf, 5, "%8d", -12345), 8);
	EXPECT_STREQ(buf, "  -1");
}

TEST_F(FormatTest, SprintfClampsTheEndOfTheAddressSpace)
{
	// vsprintf passes 0x7fffffff; on a stack near the top of a 32-bit address space the end
	// would wrap and is clamped.
	char buf[16];

	EXPECT_EQ(zk::sprintf(buf, "%s %d", "ab", 42), 5);
	EXPECT_STREQ(buf, "ab 42");
}

TEST_F(FormatTest, OutputPastTheTopOfTheAddressSpaceStopsThere)
{
	// The test's stack lies near the top of its 32-bit address space: an 8 MiB field from a
	// stack buffer reaches the top, where the position stops instead of wrapping to low
	// addresses (which would compare below the end and be written).
	char buf[4];
	const uintptr_t to_top = UINTPTR_MAX - reinterpret_cast<uintptr_t>(buf);
	ASSERT_LT(to_top, 8388607u) << "the stack is not near the top; nothing to check here";

	EXPECT_EQ(kret(buf, sizeof(buf), "%*d", 8388607, 7), static_cast<int>(to_top));
	EXPECT_STREQ(buf, "   ");
	EXPECT_EQ(kret(buf, sizeof(buf), "a%*sb%s", 8388607, "x", "yz"), static_cast<int>(to_top));
	EXPECT_STREQ(buf, "a  ");
}

TEST_F(FormatTest, OversizedBufferWarnsOnceAndWritesNothing)
{
	char buf[4] = "xyz";

	EXPECT_EQ(kret(buf, 0x80000000u, "abc"), 0);
	EXPECT_EQ(kret(buf, 0xffffffffu, "abc"), 0);
	EXPECT_STREQ(buf, "xyz");
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(scnprintf(buf, 0x80000000u, "abc"), 0);
}

TEST_F(FormatTest, WidthAndPrecisionClamps)
{
	// Not on the stack: the untruncated position of an 8 MiB field must not run past the top of
	// the test's 32-bit address space.
	static char buf[4];

	EXPECT_EQ(kret(buf, sizeof(buf), "%*d", 9000000, 7), 8388607);
	EXPECT_EQ(kret(buf, sizeof(buf), "%*d", -9000000, 7), 8388607);
	EXPECT_EQ(kret(buf, sizeof(buf), "%9000000d", 7), 8388607);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "field width 9000000 out of range");

	shim_warnings_clear();
	EXPECT_EQ(kret(buf, sizeof(buf), "%.*d", 40000, 7), 32767);
	EXPECT_EQ(kret(buf, sizeof(buf), "%.40000d", 7), 32767);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "precision 40000 too large");
}

TEST_F(FormatTest, UnsupportedConversionEndsTheOutput)
{
	char buf[32];

	EXPECT_EQ(kret(buf, sizeof(buf), "a%jdb", 5), 1);
	EXPECT_STREQ(buf, "a");
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "Please remove unsupported %j in format string\n");

	// Once only, whatever the character.
	EXPECT_EQ(kret(buf, sizeof(buf), "x%ny"), 1);
	EXPECT_EQ(kret(buf, sizeof(buf), "%f"), 0);
	EXPECT_EQ(kret(buf, sizeof(buf), "abc%"), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(shim_warnings().size(), 1u);

	shim_warn_once_reset();
	shim_warnings_clear();
	EXPECT_EQ(kret(buf, sizeof(buf), "abc%"), 3);
	ASSERT_EQ(shim_warnings().size(), 1u);
	// The character is the format's terminator, which ends the message text too.
	EXPECT_EQ(shim_warnings()[0].text, "Please remove unsupported %");
}

TEST_F(FormatTest, PointerExtensionLettersAreConsumed)
{
	EXPECT_EQ(kfmt("%pSxyz9!", (void *)0x1000), "0x1000!");
	EXPECT_EQ(kfmt("%px-", (void *)0xc0001234), "c0001234-");
}

std::string reference_decimal(unsigned long long v)
{
	std::string s;
	do {
		s.insert(s.begin(), static_cast<char>('0' + v % 10));
		v /= 10;
	} while (v);
	return s;
}

TEST_F(FormatTest, DecimalAgainstReferenceDigitLoop)
{
	std::vector<unsigned long long> values = { 0, 18446744073709551615ULL };
	unsigned long long p = 1;
	for (int k = 0; k <= 19; k++) {
		values.push_back(p - 1);
		values.push_back(p);
		values.push_back(p + 1);
		if (k < 19)
			p *= 10;
	}
	std::mt19937_64 rng(12345);
	for (int i = 0; i < 200000; i++) {
		const unsigned long long v = rng();
		values.push_back(v);
		values.push_back(v >> (rng() % 64));
	}
	// Every 4-digit group boundary of the regrouping: values ending in ...9999 and ...0000.
	for (unsigned long long base = 10000; base < 1000000000000000000ULL; base *= 10) {
		const unsigned long long v = rng() / base * base;
		values.push_back(v);
		values.push_back(v - 1);
	}

	for (unsigned long long v : values) {
		const std::string want = reference_decimal(v);
		ASSERT_EQ(kfmt("%llu", v), want) << v;
		const long long s = static_cast<long long>(v);
		ASSERT_EQ(kfmt("%lld", s), s < 0 ? "-" + reference_decimal(0 - v) : want) << v;
		char buf[24];
		const int n = u64_to_decimal_text(buf, sizeof(buf), v, 0);
		ASSERT_EQ(std::string(buf, n), want);
	}
	for (unsigned int v = 0; v < 2000000; v += 7)
		ASSERT_EQ(kfmt("%u", v), reference_decimal(v));
}

TEST_F(FormatTest, DecimalTextPaddingAndFit)
{
	char buf[8];
	struct row {
		int size;
		unsigned long long value;
		unsigned int width;
		const char *want; // null: does not fit, returns 0 and writes nothing
	} rows[] = {
		{ 8, 42, 0, "42" },
		{ 8, 42, 5, "   42" },
		{ 8, 12345, 3, "12345" },
		{ 2, 42, 2, "42" },
		{ 1, 42, 0, nullptr },
		{ 8, 42, 9, nullptr },
		{ 8, 123456789, 0, nullptr },
		{ 0, 0, 0, nullptr },
	};
	for (const row &r : rows) {
		::memset(buf, 'x', sizeof(buf));
		const int n = u64_to_decimal_text(buf, r.size, r.value, r.width);
		if (!r.want) {
			EXPECT_EQ(n, 0) << r.value;
			EXPECT_EQ(buf[0], 'x');
		} else {
			EXPECT_EQ(std::string(buf, n), r.want);
			EXPECT_EQ(buf[n], 'x');
		}
	}
}

// The formats both formatters treat alike: flags, width and precision (literal or from the
// arguments), d i u o x X c s and the h hh l ll z t sizes. Left out are the deliberate
// differences: %.0d of 0, # with 0, # with o and a precision, zero padding with a precision,
// a negative precision, '.' without digits, flags and sizes on c and s, and null strings.
class DifferentialRun {
public:
	explicit DifferentialRun(unsigned int seed) : rng(seed) {}

	void run_one()
	{
		static const char conversions[] = "diuoxXcs";
		const char conv = conversions[pick(8)];
		const bool is_int = conv != 'c' && conv != 's';
		std::string fmt = pick(2) ? "<" : "";
		fmt += '%';

		bool zero = false, special = false;
		if (is_int) {
			if (pick(3) == 0) fmt += '-';
			if (pick(4) == 0) fmt += '+';
			if (pick(4) == 0) fmt += ' ';
			if (pick(4) == 0) { fmt += '#'; special = true; }
			if (pick(3) == 0) { fmt += '0'; zero = true; }
		} else if (pick(3) == 0) {
			fmt += '-';
		}

		int star_width = 0, star_precision = 0;
		bool has_star_width = false, has_star_precision = false, has_precision = false;
		switch (pick(3)) {
		case 0: break;
		case 1: fmt += std::to_string(pick(25)); break;
		default: fmt += '*'; has_star_width = true; star_width = static_cast<int>(pick(41)) - 20; break;
		}
		if (!(is_int && zero) || pick(2)) {
			switch (pick(3)) {
			case 0: break;
			case 1: fmt += '.' + std::to_string(pick(25)); has_precision = true; break;
			default: fmt += ".*"; has_star_precision = has_precision = true; star_precision = static_cast<int>(pick(25)); break;
			}
		}
		if (is_int && zero && has_precision)
			return;
		if (conv == 'o' && special && has_precision)
			return;

		static const char *const sizes[] = { "", "h", "hh", "l", "ll", "z", "t" };
		const char *size = is_int ? sizes[pick(7)] : "";
		fmt += size;
		fmt += conv;
		if (pick(2))
			fmt += ">";
		const size_t bufsize = pick(4) ? 64 : pick(12);

		if (conv == 's') {
			std::string s;
			for (unsigned int n = pick(12); n; n--)
				s += static_cast<char>('a' + pick(26));
			compare(fmt, bufsize, has_star_width, star_width, has_star_precision, star_precision, s.c_str());
		} else if (conv == 'c') {
			compare(fmt, bufsize, has_star_width, star_width, has_star_precision, star_precision,
				static_cast<int>(0x100 * pick(4) + 'A' + pick(26)));
		} else if (!::strcmp(size, "ll")) {
			unsigned long long v = rng() >> pick(64);
			if (pick(2))
				v = -v;
			if (v == 0 && (special || has_precision))
				return;
			compare(fmt, bufsize, has_star_width, star_width, has_star_precision, star_precision, v);
		} else {
			unsigned int v = static_cast<unsigned int>(rng() >> pick(64));
			if (pick(2))
				v = -v;
			if (truncated(v, size) == 0 && (special || has_precision))
				return;
			compare(fmt, bufsize, has_star_width, star_width, has_star_precision, star_precision, v);
		}
		runs++;
	}

	unsigned int runs = 0;

private:
	unsigned int pick(unsigned int n) { return n ? static_cast<unsigned int>(rng() % n) : 0; }

	static unsigned int truncated(unsigned int v, const char *size)
	{
		if (!::strcmp(size, "hh"))
			return v & 0xff;
		if (!::strcmp(size, "h"))
			return v & 0xffff;
		return v;
	}

	template <typename T>
	void compare(const std::string &fmt, size_t size, bool sw, int w, bool sp, int p, T value)
	{
		char mine[80], libc[80];
		int got, want;

		::memset(mine, 0x55, sizeof(mine));
		::memset(libc, 0x55, sizeof(libc));
		if (sw && sp) {
			got = kret(mine, size, fmt.c_str(), w, p, value);
			want = call_libc(libc, size, fmt.c_str(), w, p, value);
		} else if (sw) {
			got = kret(mine, size, fmt.c_str(), w, value);
			want = call_libc(libc, size, fmt.c_str(), w, value);
		} else if (sp) {
			got = kret(mine, size, fmt.c_str(), p, value);
			want = call_libc(libc, size, fmt.c_str(), p, value);
		} else {
			got = kret(mine, size, fmt.c_str(), value);
			want = call_libc(libc, size, fmt.c_str(), value);
		}
		ASSERT_EQ(got, want) << fmt << " size " << size;
		ASSERT_EQ(::memcmp(mine, libc, sizeof(mine)), 0) << fmt << " size " << size << ": "
			<< std::string(mine, size ? size - 1 : 0) << " vs " << std::string(libc, size ? size - 1 : 0);
	}

	static int call_libc(char *buf, size_t size, const char *fmt, ...)
	{
		va_list args;

		va_start(args, fmt);
		const int n = ::vsnprintf(buf, size, fmt, args);
		va_end(args);
		return n;
	}

	std::mt19937_64 rng;
};

TEST_F(FormatTest, DifferentialAgainstHostLibrary)
{
	DifferentialRun run(2026);

	for (int i = 0; i < 100000; i++) {
		run.run_one();
		if (HasFatalFailure())
			return;
	}
	EXPECT_GT(run.runs, 50000u);
	EXPECT_TRUE(shim_warnings().empty());
}

} // namespace
