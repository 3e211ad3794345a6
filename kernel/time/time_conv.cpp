// Conversions between jiffies, the SI units, user clock ticks, second/nanosecond pairs and
// calendar dates. 64-bit divisions go through the div64 helpers: i686 has no 64-bit divide.
#include <zantor/div64.h>
#include <zantor/time64.h>
#include <zantor/time_conv.h>

// jiffies = seconds * 1000 at scale 2^22; nanoseconds to jiffies at scale 2^51, rounded up.
static constexpr u64 SEC_TO_JIFFIES_SCALED = (u64)JIFFIES_PER_SEC << 22;
static constexpr u64 NSEC_TO_JIFFIES_SCALED = 2251799814ULL;
static_assert(SEC_TO_JIFFIES_SCALED == 4194304000ULL);

// u * 1000 of the largest delay still fits 32 bits: 2^32 - 2000.
static constexpr u32 USECS_DELAY_LIMIT = JIFFIES_DELAY_MAX * USEC_PER_MSEC;
static_assert(USECS_DELAY_LIMIT == 4294965296u);

u32 __msecs_to_jiffies(u32 m)
{
	if ((s32)m < 0)
		return JIFFIES_DELAY_MAX;
	return m;
}

u32 __usecs_to_jiffies(u32 u)
{
	if (u > USECS_DELAY_LIMIT)
		return JIFFIES_DELAY_MAX;
	return (u + USEC_PER_MSEC - 1) / USEC_PER_MSEC;
}

u32 timespec64_to_jiffies(const struct timespec64 *ts)
{
	u64 sec = (u64)ts->tv_sec;

	if (sec >= JIFFIES_SEC_LIMIT)
		return (u32)(JIFFIES_SEC_LIMIT * JIFFIES_PER_SEC);
	u64 nsec = (u64)((s64)ts->tv_nsec + (NSEC_PER_JIFFY - 1));
	return (u32)((sec * SEC_TO_JIFFIES_SCALED + ((nsec * NSEC_TO_JIFFIES_SCALED) >> 29)) >> 22);
}

void jiffies_to_timespec64(u32 j, struct timespec64 *ts)
{
	u32 rem;

	ts->tv_sec = (time64_t)div_u64_rem((u64)j * NSEC_PER_JIFFY, NSEC_PER_SEC, &rem);
	ts->tv_nsec = (s32)rem;
}

u32 clock_t_to_jiffies(u32 x)
{
	constexpr u32 factor = JIFFIES_PER_SEC / USER_TICKS_PER_SEC;

	if (x >= 0xFFFFFFFFu / factor)
		return 0xFFFFFFFFu;
	return x * factor;
}

u64 jiffies_64_to_clock_t(u64 j)
{
	// The product wraps in 64 bits, as the interface states.
	return div_u64(j * NSEC_PER_JIFFY, NSEC_PER_USER_TICK);
}

u64 nsecs_to_jiffies64(u64 n)
{
	return div_u64(n, NSEC_PER_JIFFY);
}

u32 nsecs_to_jiffies(u64 n)
{
	return (u32)nsecs_to_jiffies64(n);
}

u64 ns_to_user_ticks(u64 n)
{
	return div_u64(n, NSEC_PER_USER_TICK);
}

struct timespec64 ns_to_timespec64(s64 n)
{
	struct timespec64 ts = { 0, 0 };
	u32 rem;

	if (n > 0) {
		ts.tv_sec = (time64_t)div_u64_rem((u64)n, NSEC_PER_SEC, &rem);
		ts.tv_nsec = (s32)rem;
	} else if (n < 0) {
		// Floor semantics through the complement, which never overflows (n may be S64_MIN).
		u64 m = ~(u64)n;

		ts.tv_sec = -(time64_t)div_u64_rem(m, NSEC_PER_SEC, &rem) - 1;
		ts.tv_nsec = (s32)(NSEC_PER_SEC - 1 - rem);
	}
	return ts;
}

struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 n)
{
	struct timespec64 ts = ns_to_timespec64(n);

	return { (s32)ts.tv_sec, ts.tv_nsec / (s32)NSEC_PER_USEC };
}

// The same results as stepping one second at a time, by division: a 64-bit nanosecond count
// from user space would otherwise cost billions of iterations.
void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	u64 s = (u64)sec;
	u32 rem;

	if (nsec > (s64)NSEC_PER_SEC - 1) {
		u64 q = div_u64_rem((u64)nsec, NSEC_PER_SEC, &rem);

		s += q;
		nsec = rem;
	} else if (nsec < 0) {
		u64 q = div_u64_rem(~(u64)nsec, NSEC_PER_SEC, &rem) + 1;

		s -= q;
		nsec = NSEC_PER_SEC - 1 - rem;
	}
	ts->tv_sec = (time64_t)s;
	ts->tv_nsec = (s32)nsec;
}

struct timespec64 timespec64_add_safe(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 res;

	set_normalized_timespec64(&res, (time64_t)((u64)a.tv_sec + (u64)b.tv_sec),
				  (s64)a.tv_nsec + b.tv_nsec);
	if (res.tv_sec < a.tv_sec || res.tv_sec < b.tv_sec) {
		res.tv_sec = 0x7FFFFFFFFFFFFFFFLL;
		res.tv_nsec = 0;
	}
	return res;
}

// Gauss's day count on a year that starts in March, so that February's length only affects
// the last month.
time64_t mktime64(u32 year, u32 mon, u32 day, u32 hour, u32 min, u32 sec)
{
	mon -= 2;
	if ((s32)mon <= 0) {
		mon += 12;
		year -= 1;
	}
	u32 days32 = year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day;
	s64 days = (s64)days32 + (s64)(u32)(year * 365) - 719499;

	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

// Calendar by the Euclidean affine functions of Neri and Schneider (their Proposition 6.3) on
// a computational calendar whose years start in March; all in unsigned arithmetic shifted by a
// multiple of 400 years so that negative days need no special case.
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s32 srem;
	s64 days = div_s64_rem(totalsecs, 86400, &srem);
	s64 rem = (s64)srem + offset;

	while (rem < 0) {
		rem += 86400;
		days--;
	}
	while (rem >= 86400) {
		rem -= 86400;
		days++;
	}
	u32 r = (u32)rem;
	result->tm_hour = (int)(r / 3600);
	r %= 3600;
	result->tm_min = (int)(r / 60);
	result->tm_sec = (int)(r % 60);

	s32 wday;
	(void)div_s64_rem(days + 4, 7, &wday);
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	u64 u = (u64)days + 2305843009213814918ULL;
	u32 day_of_century;
	u64 century = div_u64_rem(4 * u + 3, 146097, &day_of_century);
	day_of_century /= 4;

	u64 t = 2939745ULL * (4 * (u64)day_of_century + 3);
	u32 year_of_century = (u32)(t >> 32);
	u32 day_of_year = (u32)t / 2939745 / 4;
	bool leap = year_of_century ? year_of_century % 4 == 0 : (century & 3) == 0;

	u32 m = 2141 * day_of_year + 132377;
	u32 month = m >> 16;
	u32 day = (m & 0xFFFF) / 2141;
	bool jan_feb = day_of_year >= 306;

	s64 year = (s64)(100 * century + year_of_century + jan_feb) - 6313183731940000LL;
	if (jan_feb)
		month -= 12;
	result->tm_mday = (int)day + 1;
	result->tm_yday = jan_feb ? (int)(day_of_year - 306) : (int)(day_of_year + 59 + leap);
	result->tm_year = (long)(year - 1900);
	result->tm_mon = (int)month;
}
