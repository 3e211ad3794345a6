// 64-by-32 division without the runtime library: i686 has no 64-bit divide instruction and the
// kernel links none of the compiler's __udivdi3 family.
#pragma once

#include <zantor/types.h>

// Divides *n by base in place and returns the remainder. Two 32-bit divl steps: the high half
// first (its remainder is below base, so the second quotient fits in 32 bits).
static inline u32 do_div_u64(u64 *n, u32 base)
{
	u32 high = (u32)(*n >> 32);
	u32 low = (u32)*n;
	u32 q_high = 0, q_low, rem = 0;

	if (high >= base) {
		q_high = high / base;
		high %= base;
	}
	__asm__("divl %4" : "=a"(q_low), "=d"(rem) : "a"(low), "d"(high), "rm"(base));
	*n = ((u64)q_high << 32) | q_low;
	return rem;
}

// The quotient of dividend / divisor; the remainder goes to *remainder.
static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = do_div_u64(&dividend, divisor);
	return dividend;
}

static inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 rem;

	return div_u64_rem(dividend, divisor, &rem);
}

// Signed form: the quotient rounds toward zero and the remainder takes the dividend's sign.
static inline s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u64 q;
	u32 rem;
	bool neg_dividend = dividend < 0;
	bool neg_divisor = divisor < 0;

	q = div_u64_rem(neg_dividend ? 0 - (u64)dividend : (u64)dividend,
			neg_divisor ? 0u - (u32)divisor : (u32)divisor, &rem);
	*remainder = neg_dividend ? -(s32)rem : (s32)rem;
	return neg_dividend != neg_divisor ? -(s64)q : (s64)q;
}

static inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 rem;

	return div_s64_rem(dividend, divisor, &rem);
}

// Linux-style in-place form: n is a u64 lvalue, the remainder is the value of the expression.
#define do_div(n, base) do_div_u64(&(n), (base))
