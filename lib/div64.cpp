// 64-bit division by 64-bit divisors and the 128-bit multiply-divide, built on the 64-by-32
// two-step division.
#include <zantor/bitops.h>
#include <zantor/math64.h>

u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = (u32)(divisor >> 32);
	if (high == 0) {
		u32 rem32;
		u64 quot = div_u64_rem(dividend, (u32)divisor, &rem32);
		*remainder = rem32;
		return quot;
	}
	// Shift both so the divisor fits 32 bits: the estimate is the quotient or one above it.
	unsigned int n = fls(high);
	u64 quot = div_u64(dividend >> n, (u32)(divisor >> n));
	if (quot != 0)
		quot--;
	u64 rem = dividend - quot * divisor;
	if (rem >= divisor) {
		quot++;
		rem -= divisor;
	}
	*remainder = rem;
	return quot;
}

u64 div64_u64(u64 dividend, u64 divisor)
{
	u64 rem;
	return div64_u64_rem(dividend, divisor, &rem);
}

s64 div64_s64(s64 dividend, s64 divisor)
{
	// Magnitudes in unsigned arithmetic: S64_MIN has no positive counterpart, and idiv of
	// S64_MIN by -1 would fault.
	u64 a = dividend < 0 ? 0 - (u64)dividend : (u64)dividend;
	u64 b = divisor < 0 ? 0 - (u64)divisor : (u64)divisor;
	u64 q = div64_u64(a, b);
	return (s64)(((dividend < 0) != (divisor < 0)) ? 0 - q : q);
}

// 64 x 64 -> 128-bit product from four 32 x 32 products.
static void mul_u64_u64(u64 a, u64 b, u64 *hi, u64 *lo)
{
	u64 ll = (u64)(u32)a * (u32)b;
	u64 lh = (u64)(u32)a * (u32)(b >> 32);
	u64 hl = (u64)(u32)(a >> 32) * (u32)b;
	u64 hh = (u64)(u32)(a >> 32) * (u32)(b >> 32);
	u64 mid = (ll >> 32) + (u32)lh + (u32)hl;
	*lo = (mid << 32) | (u32)ll;
	*hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	if (a == 0 || b == 0)
		return 0;
	if ((fls64(a) - 1) + (fls64(b) - 1) <= 62)
		return div64_u64(a * b, c);

	u64 n_hi, n_lo;
	mul_u64_u64(a, b, &n_hi, &n_lo);

	// Common factors of two first: often the shifted product fits 64 bits.
	unsigned int s = __ffs64(c);
	if (s) {
		u64 shifted_hi = n_hi >> s;
		if (shifted_hi == 0)
			return div64_u64((n_lo >> s) | (n_hi << (64 - s)), c >> s);
	} else if (n_hi == 0) {
		return div64_u64(n_lo, c);
	}

	if (n_hi >= c)
		return ~0ULL;

	// n_hi < c: the quotient fits 64 bits. Shift-and-subtract, one quotient bit per step,
	// skipping steps while the partial remainder is far below c.
	u64 rem = n_hi, quot = 0;
	int bits = 64;
	while (bits > 0) {
		// Leap over leading zero bits: while rem's top bits are clear and a whole shift
		// keeps rem < c, the quotient bits are 0.
		if (rem < (c >> 1) && bits >= 1) {
			unsigned int room = 64 - fls64(rem);       // free high bits of rem
			unsigned int need = 64 - fls64(c) + 1;     // shift that could reach c
			unsigned int leap = room > need ? room - need : 0;
			if (leap > (unsigned int)bits)
				leap = bits;
			if (leap) {
				rem = (rem << leap) | (leap < 64 ? n_lo >> (64 - leap) : n_lo);
				n_lo = leap < 64 ? n_lo << leap : 0;
				quot = leap < 64 ? quot << leap : 0;
				bits -= leap;
				continue;
			}
		}
		u64 carry = rem >> 63;
		rem = (rem << 1) | (n_lo >> 63);
		n_lo <<= 1;
		quot <<= 1;
		if (carry || rem >= c) {
			rem -= c;
			quot |= 1;
		}
		bits--;
	}
	return quot;
}
