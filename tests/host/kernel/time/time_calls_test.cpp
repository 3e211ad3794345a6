// The user copies of the time records and the legacy wall-clock calls, over fake user memory
// whose end borders an unreadable page, and a fake timekeeping core.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/time.h>

#include <zantor/errno.h>
#include <zantor/time.h>

#include "shim.h"
#include "time_fakes.h"
#include "user_window.h"

// The C library also has a variable named timezone.
using tz_rec = struct timezone;

namespace {

class TimeCalls : public UserWindowTest {
protected:
	void SetUp() override
	{
		time_fake_reset();
		sys_tz = {};
	}
};

template <typename T>
user_ptr<T> up(const void *p)
{
	return user_ptr<T>((uintptr_t)p);
}

const user_ptr<const __kernel_old_timeval> no_tv;
const user_ptr<const tz_rec> no_tz;

} // namespace

// Runs first in this process: the zone warp happens at most once per boot.
TEST_F(TimeCalls, ZoneOnlyWarpsOnceAndChecksRange)
{
	tz_rec *tz = map<tz_rec>();

	*tz = { 901, 0 };
	EXPECT_EQ(sys_settimeofday(no_tv, up<const tz_rec>(tz)), -EINVAL);
	EXPECT_EQ(sys_tz.tz_minuteswest, 0);
	EXPECT_EQ(time_fake.warp_calls, 0);

	*tz = { 900, 3 };
	EXPECT_EQ(sys_settimeofday(no_tv, up<const tz_rec>(tz)), 0);
	EXPECT_EQ(sys_tz.tz_minuteswest, 900);
	EXPECT_EQ(sys_tz.tz_dsttime, 3);
	EXPECT_EQ(time_fake.warp_calls, 1);
	EXPECT_EQ(time_fake.wall.tv_sec, 54000);
	EXPECT_EQ(time_fake.publish_zone_calls, 1);

	EXPECT_EQ(sys_settimeofday(no_tv, up<const tz_rec>(tz)), 0);
	EXPECT_EQ(time_fake.warp_calls, 1);
	EXPECT_EQ(time_fake.wall.tv_sec, 54000);

	*tz = { -901, 0 };
	EXPECT_EQ(sys_settimeofday(no_tv, up<const tz_rec>(tz)), -EINVAL);
	EXPECT_EQ(sys_tz.tz_minuteswest, 900);  // a refused call changes nothing
}

TEST_F(TimeCalls, SettimeofdayChecksTimeBeforeAnything)
{
	__kernel_old_timeval *tv = map<__kernel_old_timeval>();
	tz_rec *tz = map<tz_rec>();
	struct row { s32 sec; s32 usec; int security; long ret; s64 wall; };
	const row rows[] = {
		{ 0, 0, 0, 0, 0 },                    // the epoch is a valid setting
		{ 1000, 999999, 0, 0, 1000 },
		{ 1000, -1, 0, -EINVAL, 7 },          // tv_usec read as unsigned
		{ 1000, 1000000, 0, -EINVAL, 7 },
		{ -1, 0, 0, -EINVAL, 7 },
		{ 1000, 0, -EPERM, -EPERM, 7 },       // the security answer is returned unchanged
	};
	for (const row &r : rows) {
		time_fake_reset();
		time_fake.wall = { 7, 0 };
		time_fake.security_answer = r.security;
		*tv = { r.sec, r.usec };
		*tz = { 60, 0 };
		EXPECT_EQ(sys_settimeofday(up<const __kernel_old_timeval>(tv), up<const tz_rec>(tz)), r.ret)
			<< r.sec << " " << r.usec;
		EXPECT_EQ(time_fake.wall.tv_sec, r.wall) << r.sec << " " << r.usec;
		EXPECT_EQ(sys_tz.tz_minuteswest, r.ret ? 0 : 60);
		if (r.ret == 0) {
			EXPECT_EQ(time_fake.wall.tv_nsec, r.usec * 1000);
		}
		sys_tz = {};
	}
}

TEST_F(TimeCalls, SettimeZoneIsCheckedAfterTimeAndSecurity)
{
	timespec64 too_late = { 8277292036LL, 0 }, last = { 8277292035LL, 0 };
	tz_rec bad = { 901, 0 };

	EXPECT_EQ(do_settime_and_zone(&too_late, nullptr), -EINVAL);
	EXPECT_EQ(do_settime_and_zone(&last, nullptr), 0);
	time_fake.security_answer = -EPERM;
	EXPECT_EQ(do_settime_and_zone(&last, &bad), -EPERM);
	time_fake.security_answer = 0;
	EXPECT_EQ(do_settime_and_zone(&last, &bad), -EINVAL);
	timespec64 bad_ns = { 1, 1000000000 };
	EXPECT_EQ(do_settime_and_zone(&bad_ns, nullptr), -EINVAL);
}

TEST_F(TimeCalls, SettimeofdayFaults)
{
	// A record straddling the unmapped page cannot be read whole.
	char *end = map<char>(4);
	EXPECT_EQ(sys_settimeofday(up<const __kernel_old_timeval>(end), no_tz), -EFAULT);
	EXPECT_EQ(sys_settimeofday(no_tv, up<const tz_rec>(end)), -EFAULT);
	EXPECT_EQ(time_fake.settime_calls, 0);
}

TEST_F(TimeCalls, GettimeofdayWritesTvBeforeTheZoneFault)
{
	time_fake.wall = { 0x100000005LL, 123456789 };
	sys_tz = { -60, 1 };
	__kernel_old_timeval *tv = map<__kernel_old_timeval>();
	tz_rec *tz = map<tz_rec>();

	EXPECT_EQ(sys_gettimeofday(user_ptr<__kernel_old_timeval>(), user_ptr<tz_rec>()), 0);
	EXPECT_EQ(sys_gettimeofday(up<__kernel_old_timeval>(tv), up<tz_rec>(tz)), 0);
	EXPECT_EQ(tv->tv_sec, 5);  // low 32 bits
	EXPECT_EQ(tv->tv_usec, 123456);
	EXPECT_EQ(tz->tz_minuteswest, -60);
	EXPECT_EQ(tz->tz_dsttime, 1);

	// tz in the unmapped page: tv written first, then -EFAULT.
	memset(tv, 0, sizeof(*tv));
	char *edge = map<char>(1);
	EXPECT_EQ(sys_gettimeofday(up<__kernel_old_timeval>(tv), up<tz_rec>(edge + 1)), -EFAULT);
	EXPECT_EQ(tv->tv_usec, 123456);

	// tv_usec across the edge: tv_sec stays written.
	char *half = map<char>(4);
	EXPECT_EQ(sys_gettimeofday(up<__kernel_old_timeval>(half), user_ptr<tz_rec>()), -EFAULT);
	s32 sec;
	memcpy(&sec, half, 4);
	EXPECT_EQ(sec, 5);
}

TEST_F(TimeCalls, TimeAndStime)
{
	time_fake.wall = { 0x1FFFFFFFFLL, 0 };
	old_time32_t *t = map<old_time32_t>();

	EXPECT_EQ(sys_time32(user_ptr<old_time32_t>()), -1);
	EXPECT_EQ(sys_time32(up<old_time32_t>(t)), -1);
	EXPECT_EQ(*t, -1);
	char *edge = map<char>(2);
	EXPECT_EQ(sys_time32(up<old_time32_t>(edge)), -EFAULT);

	*t = -5;  // refused by the clock, yet the call answers 0
	time_fake.wall = { 10, 0 };
	EXPECT_EQ(sys_stime32(up<const old_time32_t>(t)), 0);
	EXPECT_EQ(time_fake.wall.tv_sec, 10);
	*t = 77;
	EXPECT_EQ(sys_stime32(up<const old_time32_t>(t)), 0);
	EXPECT_EQ(time_fake.wall.tv_sec, 77);
	time_fake.security_answer = -EPERM;
	*t = 99;
	EXPECT_EQ(sys_stime32(up<const old_time32_t>(t)), -EPERM);
	EXPECT_EQ(time_fake.wall.tv_sec, 77);
	EXPECT_EQ(sys_stime32(up<const old_time32_t>(edge)), -EFAULT);
}

TEST_F(TimeCalls, AdjtimexCopiesBackWhatever)
{
	old_timex32 *tx = map<old_timex32>();

	time_fake.wall = { 1234, 567890123 };
	memset(tx, 0xAB, sizeof(*tx));
	tx->modes = 0;
	EXPECT_EQ(sys_adjtimex_time32(up<old_timex32>(tx)), 5);  // TIME_ERROR: not synchronised
	EXPECT_EQ(tx->status, 0x40);
	EXPECT_EQ(tx->precision, 1);
	EXPECT_EQ(tx->tolerance, 32768000);
	EXPECT_EQ(tx->tick, 10000);
	EXPECT_EQ(tx->maxerror, 16000000);
	EXPECT_EQ(tx->time.tv_sec, 1234);
	EXPECT_EQ(tx->time.tv_usec, 567890);
	EXPECT_EQ(tx->tai, 0);  // never taken from user space
	for (s32 w : tx->reserved)
		EXPECT_EQ(w, 0);

	// Refused changes: the record still goes back, as the clock code left it.
	struct row { u32 modes; s32 tick; long ret; };
	const row rows[] = {
		{ 0x4000, 8999, -EINVAL },       // tick out of range
		{ 0x8000, 10000, -EINVAL },      // slew without an offset
		{ 0x0001, 10000, -EOPNOTSUPP },  // any change waits for the clock discipline
	};
	for (const row &r : rows) {
		memset(tx, 0xAB, sizeof(*tx));
		tx->modes = r.modes;
		tx->tick = r.tick;
		EXPECT_EQ(sys_adjtimex_time32(up<old_timex32>(tx)), r.ret) << r.modes;
		EXPECT_EQ(tx->modes, r.modes);
		EXPECT_EQ(tx->tick, r.tick);
		EXPECT_EQ(tx->tai, 0);
	}

	char *short_rec = map<char>(100);
	EXPECT_EQ(sys_adjtimex_time32(up<old_timex32>(short_rec)), -EFAULT);
}

TEST_F(TimeCalls, RecordCopies)
{
	__kernel_timespec *kts = map<__kernel_timespec>();
	timespec64 ts;

	*kts = { -3, 0x7FFFFFFF00000005LL };
	ASSERT_EQ(get_timespec64(&ts, up<const __kernel_timespec>(kts)), 0);
	EXPECT_EQ(ts.tv_sec, -3);
	EXPECT_EQ(ts.tv_nsec, 5);  // the high half is ignored
	ts = { 9, -2 };
	ASSERT_EQ(put_timespec64(&ts, up<__kernel_timespec>(kts)), 0);
	EXPECT_EQ(kts->tv_nsec, -2);  // sign-extended

	old_timespec32 *ots = map<old_timespec32>();
	*ots = { -1, 7 };
	ASSERT_EQ(get_old_timespec32(&ts, up<const old_timespec32>(ots)), 0);
	EXPECT_EQ(ts.tv_sec, -1);
	ts = { 0x100000002LL, 3 };
	ASSERT_EQ(put_old_timespec32(&ts, up<old_timespec32>(ots)), 0);
	EXPECT_EQ(ots->tv_sec, 2);

	// An interval record cut after its first half: the first half is written, then -EFAULT.
	char *half = map<char>(sizeof(__kernel_timespec));
	itimerspec64 its = { { 1, 2 }, { 3, 4 } };
	EXPECT_EQ(put_itimerspec64(&its, up<__kernel_itimerspec>(half)), -EFAULT);
	EXPECT_EQ(((__kernel_timespec *)half)->tv_sec, 1);
	itimerspec64 got = {};
	EXPECT_EQ(get_itimerspec64(&got, up<const __kernel_itimerspec>(half)), -EFAULT);
	EXPECT_EQ(got.it_interval.tv_sec, 1);

	old_itimerspec32 *oits = map<old_itimerspec32>();
	ASSERT_EQ(put_old_itimerspec32(&its, up<old_itimerspec32>(oits)), 0);
	EXPECT_EQ(oits->it_value.tv_nsec, 4);
	ASSERT_EQ(get_old_itimerspec32(&got, up<const old_itimerspec32>(oits)), 0);
	EXPECT_EQ(got.it_value.tv_sec, 3);
}
