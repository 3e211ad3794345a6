// Integer arithmetic helpers: greatest common divisor, least common multiple, powers and
// square roots.
#pragma once

#include <zantor/types.h>

unsigned long gcd(unsigned long a, unsigned long b);
// Modulo 2^32; 0 when either is 0.
unsigned long lcm(unsigned long a, unsigned long b);
// lcm, or when that is 0 the non-zero argument (b first).
unsigned long lcm_not_zero(unsigned long a, unsigned long b);
// base^exp modulo 2^64 (1 for exp 0).
u64 int_pow(u64 base, unsigned int exp);
unsigned long int_sqrt(unsigned long x);
u32 int_sqrt64(u64 x);
