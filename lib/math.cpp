// Greatest common divisor, least common multiple, integer powers and square roots.
#include <zantor/bitops.h>
#include <zantor/math.h>

// Binary algorithm: bsf is fast on this CPU, so trailing zeros go in one step.
unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;
	if (!a || !b)
		return r;

	unsigned long common = r & (0UL - r);  // lowest set bit of a | b: the common power of two
	b >>= __ffs(b);
	if (b == 1)
		return common;
	for (;;) {
		a >>= __ffs(a);
		if (a == 1)
			return common;
		if (a == b)
			return a * common;
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}

unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a / gcd(a, b)) * b;
	return 0;
}

unsigned long lcm_not_zero(unsigned long a, unsigned long b)
{
	unsigned long l = lcm(a, b);
	if (l)
		return l;
	return b ? b : a;
}

u64 int_pow(u64 base, unsigned int exp)
{
	u64 result = 1;
	while (exp) {
		if (exp & 1)
			result *= base;
		exp >>= 1;
		base *= base;
	}
	return result;
}

unsigned long int_sqrt(unsigned long x)
{
	if (x <= 1)
		return x;
	unsigned long m = 1UL << (__fls(x) & ~1UL);  // highest power of 4 not above x
	unsigned long y = 0;
	while (m != 0) {
		unsigned long b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}

u32 int_sqrt64(u64 x)
{
	if (x <= 0xffffffffULL)
		return (u32)int_sqrt((unsigned long)x);
	u64 m = 1ULL << ((fls64(x) - 1) & ~1U);
	u64 y = 0;
	while (m != 0) {
		u64 b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return (u32)y;
}
