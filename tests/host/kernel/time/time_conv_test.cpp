// Conversions between jiffies, SI units, user ticks, second/nanosecond pairs and dates.
#include <gtest/gtest.h>

#include <stdint.h>

#include <zantor/time_conv.h>

// The kernel's broken-down time, under another name than the C library's struct tm; the
// function is reached by its kernel symbol.
namespace ktm {
struct tm {
	int tm_sec, tm_min, tm_hour, tm_mday, tm_mon;
	long tm_year;
	int tm_wday, tm_yday;
};
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result) __asm__("_Z12time64_to_tmxiP2tm");
} // namespace ktm
using ktm::time64_to_tm;

TEST(TimeConv, RelativeDelaysSaturate)
{
	struct row { u32 in; u32 ms; u32 us; };
	const row rows[] = {
		{ 0, 0, 0 },
		{ 1, 1, 1 },
		{ 999, 999, 1 },
		{ 1000, 1000, 1 },
		{ 1001, 1001, 2 },
		{ 0x7FFFFFFF, 0x7FFFFFFF, 2147484 },
		{ 0x80000000u, 0x3FFFFFFE, 2147484 },
		{ 4294965296u, 0x3FFFFFFE, 4294966 },  // last microsecond value not saturated
		{ 4294965297u, 0x3FFFFFFE, 0x3FFFFFFE },
		{ 0xFFFFFFFFu, 0x3FFFFFFE, 0x3FFFFFFE },
	};
	for (const row &r : rows) {
		EXPECT_EQ(__msecs_to_jiffies(r.in), r.ms) << r.in;
		EXPECT_EQ(__usecs_to_jiffies(r.in), r.us) << r.in;
	}
}

TEST(TimeConv, TimespecToJiffiesRoundsUpAndSaturates)
{
	struct row { s64 sec; s32 nsec; u32 j; };
	const row rows[] = {
		{ 0, 0, 0 },
		{ 0, 1, 1 },
		{ 0, 1000000, 1 },
		{ 0, 1000001, 2 },
		{ 1, 0, 1000 },
		{ 1, 999999999, 2000 },
		{ 1073740, 999999999, 1073741000 },
		{ 1073741, 0, 1073741000 },
		{ 1073741, 999999999, 1073741000 },
		{ -1, 0, 1073741000 },  // negative seconds read as unsigned: saturated
	};
	for (const row &r : rows) {
		timespec64 ts = { r.sec, r.nsec };
		EXPECT_EQ(timespec64_to_jiffies(&ts), r.j) << r.sec << "." << r.nsec;
	}
}

TEST(TimeConv, JiffiesAndTicks)
{
	timespec64 ts;
	jiffies_to_timespec64(0xFFFFFFFFu, &ts);
	EXPECT_EQ(ts.tv_sec, 4294967);
	EXPECT_EQ(ts.tv_nsec, 295000000);

	EXPECT_EQ(jiffies_to_usecs(4294968u), 704u);  // wraps in 32 bits
	EXPECT_EQ(jiffies_to_clock_t(19), 1u);
	EXPECT_EQ(clock_t_to_jiffies(429496728u), 4294967280u);
	EXPECT_EQ(clock_t_to_jiffies(429496729u), 0xFFFFFFFFu);
	EXPECT_EQ(jiffies_64_to_clock_t(12345), 1234u);
	EXPECT_EQ(jiffies_64_to_clock_t(1ULL << 60), ((1ULL << 60) * 1000000ULL) / 10000000ULL);
	EXPECT_EQ(nsecs_to_jiffies64(0xFFFFFFFFFFFFFFFFULL), 0xFFFFFFFFFFFFFFFFULL / 1000000);
	EXPECT_EQ(nsecs_to_jiffies(0xFFFFFFFFFFFFFFFFULL), (u32)(0xFFFFFFFFFFFFFFFFULL / 1000000));
	EXPECT_EQ(ns_to_user_ticks(29999999), 2u);
	EXPECT_EQ(jiffies64_to_nsecs(3), 3000000u);
}

TEST(TimeConv, NsToTimespecFloors)
{
	struct row { s64 ns; s64 sec; s32 nsec; s32 usec; };
	const row rows[] = {
		{ 0, 0, 0, 0 },
		{ 1, 0, 1, 0 },
		{ 1000000000, 1, 0, 0 },
		{ -1, -1, 999999999, 999999 },
		{ -1000000000, -1, 0, 0 },
		{ -1000000001, -2, 999999999, 999999 },
		{ INT64_MAX, 9223372036, 854775807, 854775 },
		{ INT64_MIN, -9223372037, 145224192, 145224 },
	};
	for (const row &r : rows) {
		timespec64 ts = ns_to_timespec64(r.ns);
		EXPECT_EQ(ts.tv_sec, r.sec) << r.ns;
		EXPECT_EQ(ts.tv_nsec, r.nsec) << r.ns;
		__kernel_old_timeval tv = ns_to_kernel_old_timeval(r.ns);
		EXPECT_EQ(tv.tv_sec, (s32)r.sec) << r.ns;
		EXPECT_EQ(tv.tv_usec, r.usec) << r.ns;
	}
}

// The one-second-per-step definition, for values small enough to run it.
static timespec64 normalize_by_steps(s64 sec, s64 nsec)
{
	while (nsec > 999999999) {
		nsec -= 1000000000;
		sec++;
	}
	while (nsec < 0) {
		nsec += 1000000000;
		sec--;
	}
	return { sec, (s32)nsec };
}

TEST(TimeConv, NormalizeByDivisionMatchesStepping)
{
	const s64 secs[] = { 0, 5, -5, INT64_MAX - 3 };
	const s64 nsecs[] = { 0, 1, -1, 999999999, 1000000000, -1000000000, -1000000001,
			      2999999999LL, -2999999999LL, 12345678901LL, -12345678901LL };
	for (s64 s : secs) {
		for (s64 n : nsecs) {
			timespec64 got;
			set_normalized_timespec64(&got, s, n);
			timespec64 want = normalize_by_steps(s, n);
			EXPECT_EQ(got.tv_sec, want.tv_sec) << s << " " << n;
			EXPECT_EQ(got.tv_nsec, want.tv_nsec) << s << " " << n;
		}
	}
	// A 64-bit user value would take centuries of steps; division answers at once.
	timespec64 big;
	set_normalized_timespec64(&big, 0, INT64_MAX);
	EXPECT_EQ(big.tv_sec, 9223372036);
	EXPECT_EQ(big.tv_nsec, 854775807);
	set_normalized_timespec64(&big, 0, INT64_MIN);
	EXPECT_EQ(big.tv_sec, -9223372037);
	EXPECT_EQ(big.tv_nsec, 145224192);
}

TEST(TimeConv, AddSafeSaturates)
{
	struct row { timespec64 a, b, sum; };
	const row rows[] = {
		{ { 1, 600000000 }, { 2, 600000000 }, { 4, 200000000 } },
		{ { INT64_MAX, 0 }, { 1, 0 }, { INT64_MAX, 0 } },
		{ { INT64_MAX, 999999999 }, { 0, 1 }, { INT64_MAX, 0 } },
		{ { -3, 0 }, { 1, 0 }, { INT64_MAX, 0 } },  // below the larger operand
	};
	for (const row &r : rows) {
		timespec64 s = timespec64_add_safe(r.a, r.b);
		EXPECT_EQ(s.tv_sec, r.sum.tv_sec);
		EXPECT_EQ(s.tv_nsec, r.sum.tv_nsec);
	}
}

TEST(TimeConv, Mktime)
{
	struct row { u32 y, mo, d, h, mi, s; s64 t; };
	const row rows[] = {
		{ 1970, 1, 1, 0, 0, 0, 0 },
		{ 2000, 3, 1, 0, 0, 0, 951868800 },
		{ 2000, 2, 29, 0, 0, 0, 951782400 },
		{ 1999, 12, 31, 24, 0, 0, 946684800 },  // hour 24 carries into 2000-01-01
		{ 1999, 12, 31, 23, 59, 60, 946684800 },
		{ 2038, 1, 19, 3, 14, 8, 2147483648LL },
		{ 1969, 12, 31, 23, 59, 59, -1 },
	};
	for (const row &r : rows)
		EXPECT_EQ(mktime64(r.y, r.mo, r.d, r.h, r.mi, r.s), r.t) << r.y << "-" << r.mo << "-" << r.d;
}

TEST(TimeConv, TimeToTm)
{
	struct row { s64 t; int off; long year; int mon, mday, hour, min, sec, wday, yday; };
	const row rows[] = {
		{ 0, 0, 70, 0, 1, 0, 0, 0, 4, 0 },
		{ -1, 0, 69, 11, 31, 23, 59, 59, 3, 364 },
		{ 951782400, 0, 100, 1, 29, 0, 0, 0, 2, 59 },
		{ 951868800, 0, 100, 2, 1, 0, 0, 0, 3, 60 },
		{ 978220800, 0, 100, 11, 31, 0, 0, 0, 0, 365 },       // leap year's last day
		{ 4107542400LL, 0, 200, 2, 1, 0, 0, 0, 1, 59 },        // 2100 is not leap
		{ 0, -3600, 69, 11, 31, 23, 0, 0, 3, 364 },
		{ 86399, 1, 70, 0, 2, 0, 0, 0, 5, 1 },
		{ -62135596800LL, 0, -1899, 0, 1, 0, 0, 0, 1, 0 },    // year 1
	};
	for (const row &r : rows) {
		ktm::tm tm;
		time64_to_tm(r.t, r.off, &tm);
		EXPECT_EQ(tm.tm_year, r.year) << r.t;
		EXPECT_EQ(tm.tm_mon, r.mon) << r.t;
		EXPECT_EQ(tm.tm_mday, r.mday) << r.t;
		EXPECT_EQ(tm.tm_hour, r.hour) << r.t;
		EXPECT_EQ(tm.tm_min, r.min) << r.t;
		EXPECT_EQ(tm.tm_sec, r.sec) << r.t;
		EXPECT_EQ(tm.tm_wday, r.wday) << r.t;
		EXPECT_EQ(tm.tm_yday, r.yday) << r.t;
	}
}

// Round trip over four centuries of days against mktime64.
TEST(TimeConv, TmRoundTripsThroughMktime)
{
	for (s64 t = -4000LL * 86400 * 365 / 10; t < 4000LL * 86400 * 365 / 10 * 3; t += 86400 * 7 + 3661) {
		ktm::tm tm;
		time64_to_tm(t, 0, &tm);
		ASSERT_EQ(mktime64((u32)(tm.tm_year + 1900), (u32)tm.tm_mon + 1, (u32)tm.tm_mday,
				   (u32)tm.tm_hour, (u32)tm.tm_min, (u32)tm.tm_sec), t);
	}
}
