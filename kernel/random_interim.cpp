// Interim random numbers: a xorshift generator seeded from the time-stamp counter. Good
// enough for uniform picks; never for anything secret.
#include <zantor/random.h>

static u32 xorshift_state;

static u32 read_tsc_low(void)
{
	u32 lo, hi;
	__asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
	return lo;
}

u32 get_random_u32(void)
{
	u32 x = xorshift_state;
	if (x == 0)
		x = read_tsc_low() | 1;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	xorshift_state = x;
	return x;
}

u32 get_random_u32_below(u32 ceil)
{
	// Multiply-shift maps [0, 2^32) onto [0, ceil) with at most ceil/2^32 bias.
	return (u32)(((u64)get_random_u32() * ceil) >> 32);
}
