// Division by a run-time constant through a precomputed reciprocal: a multiply and two
// shifts per division instead of a divide.
#pragma once

#include <zantor/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

// For d of 1 to 2^32 - 1.
struct reciprocal_value reciprocal_value(u32 d);

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;  // the exact multiplier needs 33 bits; m holds its low 32
};

// A multiplier for quotients exact to prec bits (1-32). d above 2^31 is not supported: a
// warning and a zeroed record.
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
