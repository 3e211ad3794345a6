// The user-space time records, their copies between user and kernel memory, the system time
// zone and the legacy wall-clock system calls (time, stime, gettimeofday, settimeofday,
// adjtimex). The calls only check, convert and copy; the clock itself is the timekeeping core's.
#pragma once

#include <zantor/compiler.h>
#include <zantor/time_conv.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

// User-space layouts (little-endian, no padding).
struct __kernel_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};
static_assert(sizeof(struct __kernel_timespec) == 16);
static_assert(__builtin_offsetof(struct __kernel_timespec, tv_nsec) == 8);

struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct old_timespec32) == 8);
static_assert(__builtin_offsetof(struct old_timespec32, tv_nsec) == 4);

struct __kernel_itimerspec {
	struct __kernel_timespec it_interval;
	struct __kernel_timespec it_value;
};
static_assert(sizeof(struct __kernel_itimerspec) == 32);
static_assert(__builtin_offsetof(struct __kernel_itimerspec, it_value) == 16);

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};
static_assert(sizeof(struct old_itimerspec32) == 16);
static_assert(__builtin_offsetof(struct old_itimerspec32, it_value) == 8);

static_assert(__builtin_offsetof(struct __kernel_old_timeval, tv_usec) == 4);

// Host test programs see the C library's struct timezone, which has the same two ints.
#ifndef ZANTOR_HOST_TEST
struct timezone {
	s32 tz_minuteswest;  // minutes west of Greenwich
	s32 tz_dsttime;      // stored and returned, never interpreted
};
#endif
static_assert(sizeof(struct timezone) == 8);
static_assert(__builtin_offsetof(struct timezone, tz_dsttime) == 4);

typedef s32 old_time32_t;

struct old_timeval32 {
	s32 tv_sec;
	s32 tv_usec;
};

// The clock-adjustment record of the i386 call (every field 32-bit).
struct old_timex32 {
	u32 modes;
	s32 offset;
	s32 freq;
	s32 maxerror;
	s32 esterror;
	s32 status;
	s32 constant;
	s32 precision;
	s32 tolerance;
	struct old_timeval32 time;
	s32 tick;
	s32 ppsfreq;
	s32 jitter;
	s32 shift;
	s32 stabil;
	s32 jitcnt;
	s32 calcnt;
	s32 errcnt;
	s32 stbcnt;
	s32 tai;
	s32 reserved[11];
};
static_assert(sizeof(struct old_timex32) == 128);
static_assert(__builtin_offsetof(struct old_timex32, status) == 20);
static_assert(__builtin_offsetof(struct old_timex32, precision) == 28);
static_assert(__builtin_offsetof(struct old_timex32, tolerance) == 32);
static_assert(__builtin_offsetof(struct old_timex32, time) == 36);
static_assert(__builtin_offsetof(struct old_timex32, tick) == 44);
static_assert(__builtin_offsetof(struct old_timex32, shift) == 56);
static_assert(__builtin_offsetof(struct old_timex32, stbcnt) == 76);
static_assert(__builtin_offsetof(struct old_timex32, tai) == 80);
static_assert(__builtin_offsetof(struct old_timex32, reserved) == 84);

struct __kernel_timex_timeval {
	s64 tv_sec;
	s64 tv_usec;
};

// Kernel form of the clock-adjustment record: every 32-bit long of the user record widened.
struct __kernel_timex {
	u32 modes;
	s32 pad0;
	s64 offset;
	s64 freq;
	s64 maxerror;
	s64 esterror;
	s32 status;
	s32 pad1;
	s64 constant;
	s64 precision;
	s64 tolerance;
	struct __kernel_timex_timeval time;
	s64 tick;
	s64 ppsfreq;
	s64 jitter;
	s32 shift;
	s32 pad2;
	s64 stabil;
	s64 jitcnt;
	s64 calcnt;
	s64 errcnt;
	s64 stbcnt;
	s32 tai;
	s32 reserved[11];
};
static_assert(sizeof(struct __kernel_timex) == 208);

// The system time zone; zero at boot.
extern struct timezone sys_tz;

// User copies: 0 or -EFAULT. The interval forms stop at the first failing half.
[[nodiscard]] int get_timespec64(struct timespec64 *ts, user_ptr<const struct __kernel_timespec> utp);
[[nodiscard]] int put_timespec64(const struct timespec64 *ts, user_ptr<struct __kernel_timespec> utp);
[[nodiscard]] int get_old_timespec32(struct timespec64 *ts, user_ptr<const struct old_timespec32> utp);
[[nodiscard]] int put_old_timespec32(const struct timespec64 *ts, user_ptr<struct old_timespec32> utp);
[[nodiscard]] int get_itimerspec64(struct itimerspec64 *its, user_ptr<const struct __kernel_itimerspec> uits);
[[nodiscard]] int put_itimerspec64(const struct itimerspec64 *its, user_ptr<struct __kernel_itimerspec> uits);
[[nodiscard]] int get_old_itimerspec32(struct itimerspec64 *its, user_ptr<const struct old_itimerspec32> uits);
[[nodiscard]] int put_old_itimerspec32(const struct itimerspec64 *its, user_ptr<struct old_itimerspec32> uits);
[[nodiscard]] int timex32_from_user(struct __kernel_timex *txc, user_ptr<const struct old_timex32> utp);
[[nodiscard]] int timex32_to_user(user_ptr<struct old_timex32> utp, const struct __kernel_timex *txc);

// Sets the wall clock and/or the zone after the range and security checks (also the path of
// clock_settime on CLOCK_REALTIME). Either may be null.
[[nodiscard]] int do_settime_and_zone(const struct timespec64 *ts, const struct timezone *tz);

// System-call handlers (i386 numbers 13, 25, 78, 79, 124).
long sys_time32(user_ptr<old_time32_t> tloc);
long sys_stime32(user_ptr<const old_time32_t> tptr);
long sys_gettimeofday(user_ptr<struct __kernel_old_timeval> tv, user_ptr<struct timezone> tz);
long sys_settimeofday(user_ptr<const struct __kernel_old_timeval> tv, user_ptr<const struct timezone> tz);
long sys_adjtimex_time32(user_ptr<struct old_timex32> utp);
// i386 number 162.
long sys_nanosleep_time32(user_ptr<const struct old_timespec32> rqtp,
			  user_ptr<struct old_timespec32> rmtp);

// What the calls use of the timekeeping core, the clock adjustment, the user-visible time
// page and the security modules.
time64_t ktime_get_real_seconds(void);
void ktime_get_real_ts64(struct timespec64 *ts);
[[nodiscard]] int do_settimeofday64(const struct timespec64 *ts);
void timekeeping_warp_to_zone(void);
[[nodiscard]] int timekeeping_adjtimex(struct __kernel_timex *txc);
void vdso_publish_zone(void);
[[nodiscard]] int security_settime_check(const struct timespec64 *ts, const struct timezone *tz);
