// Sleeps bounded by high-resolution time: the range sleeps of drivers (microseconds) and the
// high-resolution time-out sleep on a chosen clock.
#pragma once

#include <zantor/hrtimer.h>
#include <zantor/ktime.h>
#include <zantor/types.h>

// Sleeps in the state the caller set until *expires (plus up to slack ns) or a wake-up: 0 when
// the time ran out, -EINTR when woken earlier. A null expiry sleeps until woken.
int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, unsigned int mode, clockid_t clock_id);
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, unsigned int mode);
int schedule_hrtimeout(ktime_t *expires, unsigned int mode);

// Sleeps at least min and at most max microseconds in state, however often it is woken.
void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);
void usleep_range(unsigned long min, unsigned long max);

// A voluntary rescheduling point of the console printing path, passed only while the console
// lock's holder allows sleeping.
void console_conditional_schedule(void);
