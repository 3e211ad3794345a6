// Arithmetic between the kernel's units of time: jiffies, milliseconds, microseconds,
// nanoseconds, user clock ticks, second/nanosecond pairs and calendar dates. Pure functions,
// callable from any context; results saturate or wrap as each comment says, never fail.
#pragma once

#include <zantor/types.h>

// As in time64.h (whose struct tm would clash with a host C library's in host tests).
typedef s64 time64_t;

constexpr u32 JIFFIES_PER_SEC = 1000;
constexpr u32 USER_TICKS_PER_SEC = 100;
constexpr u32 MSEC_PER_SEC = 1000;
constexpr u32 USEC_PER_MSEC = 1000;
constexpr u32 NSEC_PER_USEC = 1000;
constexpr u32 USEC_PER_SEC = 1000000;
constexpr u32 NSEC_PER_MSEC = 1000000;
constexpr u32 NSEC_PER_SEC = 1000000000;
constexpr u32 NSEC_PER_JIFFY = NSEC_PER_SEC / JIFFIES_PER_SEC;
constexpr u32 NSEC_PER_USER_TICK = NSEC_PER_SEC / USER_TICKS_PER_SEC;

// Saturation value of the relative millisecond and microsecond conversions.
constexpr u32 JIFFIES_DELAY_MAX = 0x3FFFFFFE;
// A second/nanosecond value with this many seconds or more converts to JIFFIES_SEC_LIMIT * 1000.
constexpr u64 JIFFIES_SEC_LIMIT = 1073741;
// The largest whole second a signed 64-bit nanosecond count holds.
constexpr s64 KTIME_SEC_LIMIT = 9223372036LL;
// The wall clock may be set to seconds below this limit: KTIME_SEC_LIMIT less 30 years of
// 365 days, so that the monotonic clock keeps room before it overflows.
constexpr s64 TIME_SETTOD_SEC_LIMIT = KTIME_SEC_LIMIT - 30LL * 365 * 86400;
static_assert(TIME_SETTOD_SEC_LIMIT == 8277292036LL);

// Seconds and nanoseconds; normalised means 0 <= tv_nsec <= 999,999,999.
struct timespec64 {
	time64_t tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct timespec64) == 12);

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

// Seconds (low 32 bits) and microseconds, returned by value.
struct __kernel_old_timeval {
	s32 tv_sec;
	s32 tv_usec;
};
static_assert(sizeof(struct __kernel_old_timeval) == 8);

static inline u32 jiffies_to_msecs(u32 j) { return j; }
static inline u32 jiffies_to_usecs(u32 j) { return j * USEC_PER_MSEC; }
static inline u32 jiffies_to_clock_t(u32 j) { return j / (JIFFIES_PER_SEC / USER_TICKS_PER_SEC); }
static inline u64 jiffies64_to_nsecs(u64 j) { return j * NSEC_PER_JIFFY; }
static inline u64 jiffies64_to_msecs(u64 j) { return j; }

u32 __msecs_to_jiffies(u32 m);
u32 __usecs_to_jiffies(u32 u);
static inline u32 msecs_to_jiffies(u32 m) { return __msecs_to_jiffies(m); }
static inline u32 usecs_to_jiffies(u32 u) { return __usecs_to_jiffies(u); }
u32 timespec64_to_jiffies(const struct timespec64 *ts);
void jiffies_to_timespec64(u32 j, struct timespec64 *ts);
u32 clock_t_to_jiffies(u32 x);
u64 jiffies_64_to_clock_t(u64 j);
u64 nsecs_to_jiffies64(u64 n);
u32 nsecs_to_jiffies(u64 n);
u64 ns_to_user_ticks(u64 n);

struct timespec64 ns_to_timespec64(s64 n);
struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 n);
void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec);
struct timespec64 timespec64_add_safe(struct timespec64 a, struct timespec64 b);

static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_LIMIT)
		return 0x7FFFFFFFFFFFFFFFLL;
	if (ts->tv_sec <= -KTIME_SEC_LIMIT)
		return -0x7FFFFFFFFFFFFFFFLL - 1;
	return ts->tv_sec * (s64)NSEC_PER_SEC + ts->tv_nsec;
}

static inline bool timespec64_valid(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && (u32)ts->tv_nsec < NSEC_PER_SEC;
}

// Seconds since 1970-01-01 00:00:00 of a Gregorian date; hour 24 and second 60 carry over.
time64_t mktime64(u32 year, u32 mon, u32 day, u32 hour, u32 min, u32 sec);
