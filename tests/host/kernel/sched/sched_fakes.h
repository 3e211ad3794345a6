// Host stand-in of the raw scheduler clock, set by the tests.
#pragma once

#include <zantor/types.h>

extern u64 fake_raw_clock_ns;
