// 64-bit division, multiply-divide, reciprocals, logarithms, roots, GCD/LCM, rational
// approximation and the windowed min/max filter, against host arithmetic and references.
#include <zantor/int_log.h>
#include <zantor/math.h>
#include <zantor/math64.h>
#include <zantor/rational.h>
#include <zantor/reciprocal_div.h>
#include <zantor/win_minmax.h>

#include "shim/shim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

class Math : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

// floor(a * b / c) bit by bit on a 128-bit value held in two words; all ones on overflow.
u64 ref_mul_div(u64 a, u64 b, u64 c)
{
	u64 hi = 0, lo = 0;
	for (int i = 63; i >= 0; i--) {  // shift-and-add product
		hi = (hi << 1) | (lo >> 63);
		lo <<= 1;
		if ((b >> i) & 1) {
			u64 nlo = lo + a;
			hi += nlo < lo;
			lo = nlo;
		}
	}
	u64 rem = 0, q_hi = 0, q_lo = 0;
	for (int i = 127; i >= 0; i--) {
		u64 bit = i >= 64 ? (hi >> (i - 64)) & 1 : (lo >> i) & 1;
		bool carry = rem >> 63;
		rem = (rem << 1) | bit;
		q_hi = (q_hi << 1) | (q_lo >> 63);
		q_lo <<= 1;
		if (carry || rem >= c) {
			rem -= c;
			q_lo |= 1;
		}
	}
	return q_hi ? ~0ULL : q_lo;
}

}  // namespace

TEST_F(Math, DivisionRows)
{
	s32 rem;
	EXPECT_EQ(div_s64_rem(-7, 2, &rem), -3);
	EXPECT_EQ(rem, -1);
	EXPECT_EQ(div64_s64(-7, -2), 3);
	EXPECT_EQ(div64_s64(7, -2), -3);
	EXPECT_EQ(div64_u64(~0ULL, (1ULL << 32) + 1), 0xffffffffULL);
	EXPECT_EQ(div64_s64(INT64_MIN, -1), INT64_MIN);  // wraps, never faults
	EXPECT_EQ(div_s64_rem(INT64_MIN, -1, &rem), INT64_MIN);
	u64 r64;
	EXPECT_EQ(iter_div_u64_rem(10'000'000'005ULL, 1'000'000'000, &r64), 10u);
	EXPECT_EQ(r64, 5u);
}

TEST_F(Math, DivisionAgainstHost)
{
	std::mt19937_64 rng(7);
	for (int i = 0; i < 200000; i++) {
		u64 a = rng() >> (rng() % 64);
		u64 b = rng() >> (rng() % 64);
		if (!b)
			b = 1;
		u64 rem;
		ASSERT_EQ(div64_u64_rem(a, b, &rem), a / b) << a << " / " << b;
		ASSERT_EQ(rem, a % b);
		s64 sa = (s64)a * ((i & 1) ? -1 : 1), sb = (s64)b * ((i & 2) ? -1 : 1);
		if (!(sa == INT64_MIN && sb == -1)) {
			ASSERT_EQ(div64_s64(sa, sb), sa / sb);
		}
	}
}

TEST_F(Math, MulDivRowsAndReference)
{
	EXPECT_EQ(mul_u64_u64_div_u64(1ULL << 63, 4, 2), ~0ULL);
	EXPECT_EQ(mul_u64_u64_div_u64(1ULL << 63, 2, 4), 1ULL << 62);
	EXPECT_EQ(mul_u64_u64_div_u64(0, ~0ULL, 3), 0u);
	EXPECT_EQ(mul_u64_u64_div_u64(~0ULL, ~0ULL, ~0ULL), ~0ULL);
	std::mt19937_64 rng(11);
	for (int i = 0; i < 100000; i++) {
		u64 a = rng() >> (rng() % 64), b = rng() >> (rng() % 64), c = rng() >> (rng() % 64);
		if (!c)
			c = 1;
		if (i % 3 == 0)
			c <<= rng() % 16;  // trailing zeros take the shortcut
		if (!c)
			c = 1;
		ASSERT_EQ(mul_u64_u64_div_u64(a, b, c), ref_mul_div(a, b, c)) << a << " " << b << " " << c;
	}
}

TEST_F(Math, ReciprocalDivides)
{
	std::mt19937 rng(3);
	std::vector<u32> divisors = { 1, 2, 7, 0x80000000u, 0x80000001u, 0xffffffffu };
	for (int i = 0; i < 200; i++)
		divisors.push_back(rng() >> (rng() % 32) | 1);
	for (u32 d : divisors) {
		struct reciprocal_value R = reciprocal_value(d);
		std::vector<u32> as = { 0, d - 1, d, 0xffffffffu };
		for (int i = 0; i < 200; i++)
			as.push_back(rng());
		for (u32 a : as)
			ASSERT_EQ(reciprocal_divide(a, R), a / d) << a << " / " << d;
	}
	struct reciprocal_value one = reciprocal_value(1);
	EXPECT_EQ(one.m, 1u);
	EXPECT_EQ(one.sh1, 0);
	EXPECT_EQ(one.sh2, 0);
	struct reciprocal_value seven = reciprocal_value(7);
	EXPECT_EQ(seven.sh1 + seven.sh2, 3);  // l = 3
}

TEST_F(Math, ReciprocalAdvancedFields)
{
	std::mt19937 rng(5);
	std::vector<u32> divisors = { 1, 2, 3, 7, 10, 641, 0x7fffffffu, 0x80000000u };
	for (int i = 0; i < 100; i++)
		divisors.push_back((rng() >> (rng() % 32)) % 0x80000000u + 1);
	for (u32 d : divisors) {
		for (unsigned prec = 1; prec <= 32; prec++) {
			unsigned l = 0;
			while ((1ULL << l) < d)
				l++;
			u64 mlow = (1ULL << (32 + l)) / d;
			u64 mhigh = ((1ULL << (32 + l)) + (1ULL << (32 + l - prec))) / d;
			unsigned sh = l;
			while (sh > 0 && mlow / 2 < mhigh / 2) {
				mlow /= 2;
				mhigh /= 2;
				sh--;
			}
			struct reciprocal_value_adv R = reciprocal_value_adv(d, prec);
			ASSERT_EQ(R.m, (u32)mhigh) << d << " " << prec;
			ASSERT_EQ(R.sh, sh) << d << " " << prec;
			ASSERT_EQ(R.exp, l) << d << " " << prec;
			ASSERT_EQ(R.is_wide_m, mhigh > 0xffffffffULL) << d << " " << prec;
		}
	}
	EXPECT_TRUE(shim_warnings().empty());
	struct reciprocal_value_adv R = reciprocal_value_adv(0x80000001u, 32);
	EXPECT_EQ(R.m, 0u);
	EXPECT_EQ(R.sh, 0);
	EXPECT_EQ(R.exp, 0);
	EXPECT_FALSE(R.is_wide_m);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "ceil(log2(0x80000001)) == 32, reciprocal_value_adv doesn't support such divisor");
}

TEST_F(Math, GcdLcmPowRoots)
{
	EXPECT_EQ(gcd(0, 12), 12u);
	EXPECT_EQ(gcd(12, 0), 12u);
	EXPECT_EQ(gcd(0, 0), 0u);
	EXPECT_EQ(lcm(4, 6), 12u);
	EXPECT_EQ(lcm(0, 6), 0u);
	EXPECT_EQ(lcm_not_zero(0, 5), 5u);
	EXPECT_EQ(lcm_not_zero(5, 0), 5u);
	EXPECT_EQ(lcm(0x10000, 0x30000), 0x30000u);
	EXPECT_EQ(lcm(0x10001, 0x10000), 0x10000u * 0x10001u);  // modulo 2^32
	std::mt19937 rng(9);
	for (int i = 0; i < 20000; i++) {
		unsigned long a = rng() >> (rng() % 32), b = rng() >> (rng() % 32);
		unsigned long x = a, y = b;
		while (y) {
			unsigned long t = x % y;
			x = y;
			y = t;
		}
		ASSERT_EQ(gcd(a, b), x) << a << " " << b;
	}

	EXPECT_EQ(int_pow(3, 0), 1u);
	EXPECT_EQ(int_pow(10, 19), 10000000000000000000ULL);
	EXPECT_EQ(int_pow(3, 40), 12157665459056928801ULL);
	EXPECT_EQ(int_pow(3, 41), 18026252303461234787ULL);  // modulo 2^64

	EXPECT_EQ(int_sqrt(15), 3u);
	EXPECT_EQ(int_sqrt(16), 4u);
	EXPECT_EQ(int_sqrt(0xffffffffu), 65535u);
	EXPECT_EQ(int_sqrt64(1ULL << 40), 1u << 20);
	EXPECT_EQ(int_sqrt64(~0ULL), 0xffffffffu);
	std::mt19937_64 rng64(13);
	for (int i = 0; i < 20000; i++) {
		u64 x = rng64() >> (rng64() % 64);
		u64 r = int_sqrt64(x);
		ASSERT_LE(r * r, x);
		ASSERT_TRUE(r == 0xffffffffu || (r + 1) * (r + 1) > x) << x;
	}
}

TEST_F(Math, Logarithms)
{
	EXPECT_EQ(intlog2(8), 3u << 24);
	EXPECT_EQ(intlog2(1), 0u);
	EXPECT_NEAR((double)intlog10(1000), 3.0 * 16777216, 16777216.0 / 10000);
	EXPECT_TRUE(shim_warnings().empty());
	EXPECT_EQ(intlog2(0), 0u);
	EXPECT_EQ(intlog10(0), 0u);
	EXPECT_EQ(shim_warnings().size(), 2u);
	std::mt19937 rng(17);
	for (int i = 0; i < 20000; i++) {
		u32 v = (rng() >> (rng() % 32)) | 1;
		double want = std::log2((double)v) * 16777216.0;
		ASSERT_NEAR((double)intlog2(v), want, 16777216.0 / 30000) << v;
	}
}

TEST_F(Math, RationalApproximation)
{
	unsigned long n, d;
	rational_best_approximation(314159, 100000, 1000, 1000, &n, &d);
	EXPECT_EQ(n, 355u);
	EXPECT_EQ(d, 113u);
	rational_best_approximation(1, 3, 10, 10, &n, &d);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(d, 3u);
	rational_best_approximation(31, 1000, 255, 255, &n, &d);  // a semiconvergent wins
	EXPECT_EQ(n, 4u);
	EXPECT_EQ(d, 129u);
	rational_best_approximation(1000, 1, 255, 255, &n, &d);  // no previous convergent
	EXPECT_EQ(n, 255u);
	EXPECT_EQ(d, 1u);
}

TEST_F(Math, WindowedMinMax)
{
	struct minmax_window w = {};
	EXPECT_EQ(minmax_running_max(&w, 10, 0, 5), 5u);
	EXPECT_EQ(minmax_running_max(&w, 10, 3, 4), 5u);
	EXPECT_EQ(minmax_running_max(&w, 10, 12, 1), 4u);
	EXPECT_EQ(minmax_running_max(&w, 10, 30, 2), 2u);  // everything expired

	struct minmax_window m = {};
	minmax_reset(&m, 0xfffffffeu, 50);  // times wrap
	EXPECT_EQ(minmax_running_min(&m, 10, 1, 70), 50u);
	EXPECT_EQ(minmax_running_min(&m, 10, 5, 60), 50u);
	EXPECT_EQ(minmax_running_min(&m, 10, 12, 80), 60u);
	EXPECT_EQ(minmax_running_min(&m, 10, 13, 40), 40u);
}
