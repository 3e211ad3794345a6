// Host fake of the timekeeping services the time calls and timers use: a wall clock and a
// monotonic clock the tests set, a record of what the calls asked for.
#pragma once

#include <zantor/ktime.h>
#include <zantor/time.h>

struct time_fake_state {
	struct timespec64 wall;  // what ktime_get_real_* read
	s64 mono_ns;             // what ktime_get reads
	int settime_calls;       // do_settimeofday64 calls
	int warp_calls;          // timekeeping_warp_to_zone calls
	int publish_zone_calls;
	int security_answer;     // security_settime_check's answer
	// The timers' view: offsets of the real, boot and TAI clocks from monotonic, and the
	// clock-was-set sequence that tells them to copy the offsets again.
	s64 offs_real, offs_boot, offs_tai;
	unsigned int clock_set_seq;
	unsigned int softirq_raised;  // bit n: softirq n raised
	int oneshot_offered;          // tick_oneshot_change_check's answer
};

extern struct time_fake_state time_fake;
// Everything back to zero, wall clock at 0 s.
void time_fake_reset();
