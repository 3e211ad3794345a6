// Host fake of the timekeeping services the time calls and timers use: a wall clock and a
// monotonic clock the tests set, a record of what the calls asked for.
#pragma once

#include <zantor/time.h>

struct time_fake_state {
	struct timespec64 wall;  // what ktime_get_real_* read
	s64 mono_ns;             // what ktime_get reads
	int settime_calls;       // do_settimeofday64 calls
	int warp_calls;          // timekeeping_warp_to_zone calls
	int publish_zone_calls;
	int security_answer;     // security_settime_check's answer
	int adjtimex_calls;
};

extern struct time_fake_state time_fake;
// Everything back to zero, wall clock at 0 s.
void time_fake_reset();
