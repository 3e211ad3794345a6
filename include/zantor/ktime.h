// ktime_t: signed 64-bit nanoseconds of some clock, with KTIME_NEVER for "no expiry".
#pragma once

#include <zantor/types.h>

typedef s64 ktime_t;

constexpr ktime_t KTIME_NEVER = 0x7FFFFFFFFFFFFFFFLL;

// a + b, saturated to KTIME_NEVER when the sum is negative or below either operand (every
// negative sum saturates, as callers of relative times rely on).
static inline ktime_t ktime_add_safe(ktime_t a, ktime_t b)
{
	ktime_t res = (ktime_t)((u64)a + (u64)b);

	if (res < 0 || res < a || res < b)
		return KTIME_NEVER;
	return res;
}

// Signed quotient of a 64-bit value by an unsigned 64-bit divisor, without 64-bit division:
// a divisor wider than 32 bits is shifted down together with the magnitude.
s64 __ktime_divns(ktime_t kt, u64 div);
