// The tick counter and the clocks the start-up code reads.
#pragma once

#include <zantor/types.h>

// Ticks per second: the tick runs at 1000 Hz.
constexpr unsigned long HZ = 1000;

// Ticks since boot; wraps. Compare with time_after (signed difference).
extern volatile unsigned long jiffies;

static inline bool time_after(unsigned long a, unsigned long b)
{
	return (long)(b - a) < 0;
}

// Nanoseconds since boot on this CPU, and the monotonic clock.
u64 local_clock(void);
s64 ktime_get(void);
