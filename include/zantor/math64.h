// 64-bit division and multiply-divide on a CPU that divides 64 bits only by 32 bits (and
// only when the quotient fits). Divisors of 0 are the caller's obligation.
#pragma once

#include <zantor/compiler.h>
#include <zantor/div64.h>
#include <zantor/types.h>

u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
u64 div64_u64(u64 dividend, u64 divisor);
// Truncates toward zero. S64_MIN / -1 wraps to S64_MIN (never a divide fault).
s64 div64_s64(s64 dividend, s64 divisor);
// floor(a * b / c) with a 128-bit product; all ones when the quotient does not fit 64 bits.
u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c);

// Division by repeated subtraction, for quotients known to be small (a loop of a few steps is
// cheaper than a division). The empty asm keeps the compiler from turning the loop back into
// a library division.
static __always_inline u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;
	while (dividend >= divisor) {
		__asm__("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}

static __always_inline u64 mul_u32_u32(u32 a, u32 b) { return (u64)a * b; }
