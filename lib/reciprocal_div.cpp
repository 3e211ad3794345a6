// Precomputed reciprocals for division by run-time constants.
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/div64.h>
#include <zantor/reciprocal_div.h>

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	unsigned int l = fls(d - 1);  // 2^l is the smallest power of two >= d
	// (2^l - d) < 2^31, so the product fits 64 bits even for l = 32.
	u64 m = ((1ULL << 32) * ((1ULL << l) - d));
	R.m = (u32)(div_u64(m, d) + 1);
	R.sh1 = l < 1 ? l : 1;
	R.sh2 = l > 1 ? l - 1 : 0;
	return R;
}

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R = {};
	unsigned int l = fls(d - 1);

	// 2^(32 + l) would not fit 64 bits: refuse rather than shift by 64.
	if (WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d,
		 "reciprocal_value_adv"))
		return R;

	u64 mlow = div_u64(1ULL << (32 + l), d);
	u64 mhigh = div_u64((1ULL << (32 + l)) + (1ULL << (32 + l - prec)), d);
	unsigned int sh = l;
	while (sh > 0 && (mlow >> 1) < (mhigh >> 1)) {
		mlow >>= 1;
		mhigh >>= 1;
		sh--;
	}
	R.m = (u32)mhigh;
	R.sh = (u8)sh;
	R.exp = (u8)l;
	R.is_wide_m = mhigh > 0xffffffffULL;
	return R;
}
