// Random numbers for uniform picks (load balancing, random bit choice). Interim: a
// xorshift generator, nothing secret.
#pragma once

#include <zantor/types.h>

u32 get_random_u32(void);
// Uniform in [0, ceil); ceil must not be 0.
u32 get_random_u32_below(u32 ceil);
