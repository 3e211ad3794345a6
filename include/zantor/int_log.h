// Fixed-point logarithms: results are log * 2^24 (8.24).
#pragma once

#include <zantor/types.h>

// 0 for 0, with a warning.
unsigned int intlog2(u32 value);
unsigned int intlog10(u32 value);
