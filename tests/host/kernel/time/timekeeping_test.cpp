// The timekeeping core on a fake counter the test winds forward (or back): accumulation in
// power-of-two chunks, counters that step back, setting the wall clock, leap seconds, and
// the fast and sequence-counted readers agreeing.
// Before the test framework, whose system headers define the same status names as macros.
#include "ntp_internal.h"

#include <gtest/gtest.h>

#include <stdarg.h>

#include <zantor/printk.h>

#include <zantor/clocksource.h>
#include <zantor/errno.h>
#include <zantor/notifier.h>
#include <zantor/tick.h>
#include <zantor/time.h>
#include <zantor/timekeeping.h>
#include <zantor/vdso_time.h>

#include "shim.h"

struct timezone sys_tz;


u64 local_clock(void)
{
	return 0;
}
// What the timer code linked in beside the clocksources asks of the layers this test has not.
void softirq_raise_irqs_off(unsigned int)
{
}
int tick_oneshot_change_check(int)
{
	return 0;
}
void tick_note_clock_change(void)
{
}
bool tick_oneshot_active(void)
{
	return false;
}
int printk_deferred_emit(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int len = vprintk(fmt, args);
	va_end(args);
	return len;
}
void platform_persistent_clock_read(struct timespec64 *wall, struct timespec64 *boot)
{
	*wall = { 0, 0 };
	*boot = { 0, 0 };
}
void tick_system_suspend(void)
{
}
void tick_system_resume(void)
{
}
void clockevents_suspend_all(void)
{
}
void clockevents_resume_all(void)
{
}

static u64 counter;
static u64 counter_read(struct clocksource *)
{
	return counter;
}

// A 10 MHz counter: 10,000 cycles per tick.
static struct clocksource fake_cs;

TEST(TimekeepingStart, JiffiesCounterAdvancesBeforeItsRegistration)
{
	// The tick counter is the first counter; its limits must already let time move.
	struct clocksource *j = clocksource_default_clock();
	EXPECT_EQ(clocksource_cycles_to_ns(j, 0, 5), 5000000);
	EXPECT_EQ(clocksource_cycles_to_ns(j, 0xFFFFFFFFULL, 2), 3000000);
}

// First in the program: the histogram is global and the timekeeping tests add to it.
TEST(SleepTime, HistogramBinsAndReport)
{
	char buf[512];
	timekeeping_sleep_report(buf, sizeof(buf));
	EXPECT_STREQ(buf, "      time (secs)        count\n------------------------------\n");
	struct row {
		s64 sec;
		unsigned int bin;
	};
	const row rows[] = { { 0, 0 }, { 1, 1 }, { 3, 2 }, { 5000000000LL, 30 } };
	for (const row &r : rows) {
		u32 n = timekeeping_sleep_bin(r.bin);
		struct timespec64 slept = { r.sec, 0 };
		timekeeping_account_sleep(&slept);
		EXPECT_EQ(timekeeping_sleep_bin(r.bin), n + 1) << r.sec;
	}
	timekeeping_sleep_report(buf, sizeof(buf));
	EXPECT_NE(std::string(buf).find("         1 - 2             1\n"), std::string::npos) << buf;
	EXPECT_NE(std::string(buf).find("         0 - 1             1\n"), std::string::npos) << buf;
}

class Timekeeping : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool started;
		if (!started) {
			timekeeping_start();
			started = true;
		}
		struct ntp_state *ntp = ntp_state_of(0);
		ntp->time_status = STA_UNSYNC_BIT;
		ntp->time_state = TIME_OK;
		ntp->leap_at_sec = NTP_LEAP_NONE;
		shim_printk_clear();
		fake_cs = {};
		fake_cs.read = counter_read;
		fake_cs.name = "fake";
		fake_cs.mask = ~0ULL;
		fake_cs.rating = 100;
		fake_cs.vdso_mode = 1;
		__clocksource_update_freq_scale(&fake_cs, 1, 10000000);
		// Switch away and back so that each test starts bound afresh.
		ASSERT_EQ(timekeeping_switch_clocksource(clocksource_default_clock()), 0);
		ASSERT_EQ(timekeeping_switch_clocksource(&fake_cs), 0);
	}
	void advance_cycles(u64 c)
	{
		counter += c;
	}
};

TEST_F(Timekeeping, LongIdleConsumedInOneAccumulation)
{
	const struct timekeeper *tk = timekeeping_published();
	ASSERT_EQ(tk->tick_cycles, 10000u);
	ktime_t before = ktime_get();
	u64 start = tk->mono.last_cycles;
	advance_cycles(1234567891ULL);  // about two minutes
	timekeeping_tick();
	u64 left = counter - tk->mono.last_cycles;
	EXPECT_LT(left, tk->tick_cycles);
	EXPECT_EQ((tk->mono.last_cycles - start) % tk->tick_cycles, 0u);
	// The clock kept the whole elapsed time: 123.4567891 s at 100 ns per cycle.
	EXPECT_NEAR((double)(ktime_get() - before), 123456789100.0, 1000.0);
	EXPECT_NEAR((double)tk->coarse_ns, (double)(tk->mono.shifted_ns >> tk->mono.shift), 0.5);
}

TEST_F(Timekeeping, CounterGoingBackwardsNeverMovesTimeBack)
{
	advance_cycles(50000);
	timekeeping_tick();
	advance_cycles(3000);
	ktime_t t0 = ktime_get();
	counter -= 7000;  // read behind the last accumulation
	EXPECT_GE(ktime_get(), t0 - 300000);
	EXPECT_GE(ktime_get(), timekeeping_published()->mono.base_ns);
	timekeeping_tick();
	EXPECT_GE(ktime_get(), t0 - 300000);
	counter += 7000;
	EXPECT_EQ(ktime_get(), t0);
}

TEST_F(Timekeeping, SettingTheWallClockRange)
{
	advance_cycles(100000000);  // 10 s since boot
	timekeeping_tick();
	struct row {
		s64 sec;
		long nsec;
		int ret;
	};
	const row rows[] = {
		{ 8277292035LL, 0, 0 },
		{ 8277292036LL, 0, -EINVAL },
		{ -1, 0, -EINVAL },
		{ 100, 1000000000, -EINVAL },
		{ 5, 0, -EINVAL },  // boot would lie before 1970
		{ 1000, 0, 0 },
	};
	for (const row &r : rows) {
		struct timespec64 ts = { r.sec, r.nsec }, real;
		ktime_t mono0 = ktime_get();
		ktime_t boot0 = ktime_get_with_offset(TK_OFFS_BOOT);
		time64_t real0 = ktime_get_real_seconds();
		EXPECT_EQ(do_settimeofday64(&ts), r.ret) << r.sec;
		ktime_get_real_ts64(&real);
		EXPECT_EQ(ktime_get(), mono0);
		EXPECT_EQ(ktime_get_with_offset(TK_OFFS_BOOT), boot0);
		EXPECT_EQ(real.tv_sec, r.ret ? real0 : r.sec) << r.sec;
	}
	struct timespec64 boot;
	getboottime64(&boot);
	// The boot moment in wall time plus the time since boot gives the wall clock.
	EXPECT_EQ(timespec64_to_ns(&boot) + ktime_get(), ktime_get_with_offset(TK_OFFS_REAL));
	EXPECT_EQ(ktime_get_real_seconds(), 1000);
}

TEST_F(Timekeeping, InsertedLeapSecondRepeats235959)
{
	const struct timekeeper *tk = timekeeping_published();
	struct timespec64 ts = { 86398 + 100 * 86400, 500000000 };  // 23:59:58.5
	ASSERT_EQ(do_settimeofday64(&ts), 0);
	ntp_state_of(0)->time_status = STA_PLL | STA_INS;
	s32 tai0 = tk->tai_seconds;
	u32 set_seq0 = tk->clock_set_seq;
	ktime_t mono0 = ktime_get();
	for (int i = 0; i < 2000; i++) {
		advance_cycles(10000);
		timekeeping_tick();
		ASSERT_EQ(ktime_get() - mono0, (i + 1) * 1000000LL) << i;  // monotonic stays smooth
	}
	EXPECT_EQ(ktime_get_real_seconds(), 86399 + 100 * 86400);  // 23:59:59 again
	EXPECT_EQ(ntp_state_of(0)->time_state, TIME_OOP);
	EXPECT_NE(shim_printk_text().find("Clock: inserting leap second 23:59:60 UTC\n"),
		  std::string::npos);
	EXPECT_EQ(tk->tai_seconds, tai0 + 1);
	EXPECT_EQ(tk->offset_tai - tk->offset_real, (s64)(tai0 + 1) * 1000000000LL);
	EXPECT_GT(tk->clock_set_seq, set_seq0);
}

TEST_F(Timekeeping, FastReadNeverAheadOfALaterRead)
{
	for (int i = 0; i < 100; i++) {
		advance_cycles(3777);
		if (i % 3 == 0)
			timekeeping_tick();
		u64 fast = ktime_get_mono_fast_ns();
		EXPECT_LE((ktime_t)fast, ktime_get());
		EXPECT_EQ(ktime_get_real_fast_ns(), (u64)ktime_get_with_offset(TK_OFFS_REAL));
	}
}

TEST_F(Timekeeping, MaxErrorPastTheLimitMarksUnsynchronised)
{
	struct ntp_state *ntp = ntp_state_of(0);
	ntp->time_status = STA_PLL;
	ntp->time_maxerror = 15999000;
	for (int s = 0; s < 2; s++)
		(void)ntp_second_overflow(1000 + s);
	EXPECT_EQ(ntp->time_maxerror, 16000000);
	EXPECT_FALSE(ntp->time_status & STA_UNSYNC_BIT);
	(void)ntp_second_overflow(1002);
	EXPECT_EQ(ntp->time_maxerror, 16000000);
	EXPECT_TRUE(ntp->time_status & STA_UNSYNC_BIT);
}

TEST_F(Timekeeping, TickLengthFollowsTickAdjustmentAndSlew)
{
	struct ntp_state *ntp = ntp_state_of(0);
	const u64 nominal = (u64)TICK_NSEC << 32;
	EXPECT_EQ(ntp_tick_length(), nominal);
	// One microsecond of slew per second spreads over the next second's 1000 ticks.
	ntp->slew_remaining_us = 1200;
	(void)ntp_second_overflow(2000);
	EXPECT_EQ(ntp_tick_length(), nominal + (500ULL << 32));
	EXPECT_EQ(ntp->slew_remaining_us, 700);
	(void)ntp_second_overflow(2001);
	(void)ntp_second_overflow(2002);
	EXPECT_EQ(ntp_tick_length(), nominal + (200ULL << 32));
	(void)ntp_second_overflow(2003);
	EXPECT_EQ(ntp_tick_length(), nominal);

	EXPECT_LT(ntp_tick_adj_setup((char *)"x"), 0);
	EXPECT_EQ(ntp->ntp_tick_adj, 0);
	EXPECT_EQ(ntp_tick_adj_setup((char *)"1000"), 1);
	ntp_update_frequency(ntp);
	EXPECT_EQ(ntp->tick_length_base, nominal + (1ULL << 32));
	EXPECT_EQ(ntp_tick_adj_setup((char *)"0"), 1);
	ntp_update_frequency(ntp);
}

// The user-space read: sequence, counter delta scaled onto the base, sequence again.
static s64 page_read(unsigned int rec, unsigned int clock_id)
{
	const struct vdso_clock *vc = &vdso_time_page.clocks[rec];
	u32 seq;
	s64 ns;

	do {
		while ((seq = __atomic_load_n(&vc->sequence, __ATOMIC_ACQUIRE)) & 1)
			;
		u64 delta = (counter - vc->last_count) & vc->count_mask;
		u64 frac = vc->base_times[clock_id].nsec + delta * vc->multiplier;
		ns = (s64)vc->base_times[clock_id].sec * 1000000000LL + (s64)(frac >> vc->shift_bits);
	} while (__atomic_load_n(&vc->sequence, __ATOMIC_ACQUIRE) != seq);
	return ns;
}

TEST_F(Timekeeping, TimePageGivesTheTimekeepersTimes)
{
	struct timespec64 ts = { 1700000000, 123456789 };
	ASSERT_EQ(do_settimeofday64(&ts), 0);
	struct timespec64 slept = { 3, 500000000 };
	timekeeping_add_sleep(&slept);
	advance_cycles(123457);
	timekeeping_tick();
	advance_cycles(4321);  // between ticks: the reader applies the delta itself
	EXPECT_EQ(vdso_time_page.clocks[0].read_mode, 1);
	EXPECT_EQ(page_read(0, 1), ktime_get());
	EXPECT_EQ(page_read(0, 0), ktime_get_with_offset(TK_OFFS_REAL));
	EXPECT_EQ(page_read(0, 7), ktime_get_with_offset(TK_OFFS_BOOT));
	EXPECT_EQ(page_read(0, 11), ktime_get_with_offset(TK_OFFS_TAI));
	EXPECT_EQ(page_read(1, 4), ktime_get_raw());
	EXPECT_EQ(vdso_time_page.timer_res_ns, 1000000u);
	struct timespec64 coarse;
	ktime_get_coarse_ts64(&coarse);
	EXPECT_EQ((s64)vdso_time_page.clocks[0].base_times[6].sec, coarse.tv_sec);
	EXPECT_EQ((s64)vdso_time_page.clocks[0].base_times[6].nsec, coarse.tv_nsec);
	EXPECT_EQ(vdso_time_page.clocks[0].sequence % 2, 0u);
}

TEST_F(Timekeeping, CounterWithoutUserReadLeavesHighResolutionFieldsAlone)
{
	timekeeping_tick();
	struct vdso_clock before = vdso_time_page.clocks[0];
	fake_cs.vdso_mode = 0;
	advance_cycles(20000);
	timekeeping_tick();
	const struct vdso_clock &after = vdso_time_page.clocks[0];
	EXPECT_EQ(after.read_mode, 0);
	EXPECT_EQ(after.last_count, before.last_count);
	EXPECT_EQ(after.base_times[1].nsec, before.base_times[1].nsec);
	EXPECT_NE(after.base_times[5].nsec, before.base_times[5].nsec);  // coarse real moved
}

TEST_F(Timekeeping, ClockIdDispatch)
{
	advance_cycles(12345);
	timekeeping_tick();
	struct row {
		int id;
		s64 want_ns;  // -1: left at (-1, 0)
	};
	const row rows[] = {
		{ 0, ktime_get_with_offset(TK_OFFS_REAL) },
		{ 1, ktime_get() },
		{ 4, ktime_get_raw() },
		{ 16, -1 },
		{ 23, -1 },
	};
	for (const row &r : rows) {
		struct timespec64 ts = { 7, 7 };
		ktime_get_clock_ts64(r.id, &ts);
		if (r.want_ns < 0) {
			EXPECT_EQ(ts.tv_sec, -1) << r.id;
			EXPECT_EQ(ts.tv_nsec, 0) << r.id;
		} else {
			EXPECT_EQ(timespec64_to_ns(&ts), r.want_ns) << r.id;
		}
	}
}

static std::vector<unsigned long> gtod_calls;
static int gtod_call(struct notifier_entry *, unsigned long was_set, void *)
{
	gtod_calls.push_back(was_set);
	return 0;
}

TEST_F(Timekeeping, ParavirtualClockUsersSeeEveryPublication)
{
	struct notifier_entry nb = {};
	nb.notifier_call = gtod_call;
	gtod_calls.clear();
	ASSERT_EQ(pvclock_gtod_register_notifier(&nb), 0);
	EXPECT_EQ(gtod_calls, (std::vector<unsigned long>{ 1 }));
	advance_cycles(10000);
	timekeeping_tick();
	struct timespec64 ts = { 5000, 0 };
	ASSERT_EQ(do_settimeofday64(&ts), 0);
	EXPECT_EQ(gtod_calls, (std::vector<unsigned long>{ 1, 0, 2 }));
	EXPECT_EQ(pvclock_gtod_unregister_notifier(&nb), 0);
	timekeeping_tick();
	EXPECT_EQ(gtod_calls.size(), 3u);
}

TEST_F(Timekeeping, SnapshotTakesEveryClockAtOneRead)
{
	advance_cycles(33333);
	timekeeping_tick();
	advance_cycles(777);
	struct system_time_snapshot snap;
	ktime_get_snapshot(&snap);
	EXPECT_EQ(snap.cycles, counter);
	EXPECT_EQ(snap.real, ktime_get_with_offset(TK_OFFS_REAL));
	EXPECT_EQ(snap.boot, ktime_get_with_offset(TK_OFFS_BOOT));
	EXPECT_EQ(snap.raw, ktime_get_raw());
	EXPECT_EQ(snap.clock_was_set_seq, timekeeping_published()->clock_set_seq);
}

struct xts_ctx {
	u64 cycles;
	u32 kind;
};
static int xts_sample(ktime_t *device, struct system_counterval *sv, void *ctx)
{
	const xts_ctx *c = (const xts_ctx *)ctx;
	*device = 42;
	sv->cycles = c->cycles;
	sv->cs_id = c->kind;
	sv->use_nsecs = false;
	return 0;
}

TEST_F(Timekeeping, CrossTimestampsAtAndBeforeTheLastUpdate)
{
	fake_cs.id = 2;
	advance_cycles(10000);
	timekeeping_tick();
	struct system_time_snapshot history;
	ktime_get_snapshot(&history);
	ktime_t real_hist = history.real, raw_hist = history.raw;
	advance_cycles(40000);
	timekeeping_tick();
	advance_cycles(500);

	struct system_device_crosststamp xt;
	// A sample after the last update converts directly: 200 cycles back from now.
	xts_ctx now_ctx = { counter - 200, 2 };
	ASSERT_EQ(get_device_system_crosststamp(xts_sample, &now_ctx, nullptr, &xt), 0);
	EXPECT_EQ(xt.device, 42);
	EXPECT_EQ(xt.sys_realtime, ktime_get_with_offset(TK_OFFS_REAL) - 20000);
	EXPECT_EQ(xt.sys_monoraw, ktime_get_raw() - 20000);

	// Before the last update: interpolated inside the history interval (10,000 cycles after
	// the snapshot, 1 ms at 100 ns per cycle).
	xts_ctx old_ctx = { history.cycles + 10000, 2 };
	EXPECT_EQ(get_device_system_crosststamp(xts_sample, &old_ctx, nullptr, &xt), -EINVAL);
	ASSERT_EQ(get_device_system_crosststamp(xts_sample, &old_ctx, &history, &xt), 0);
	EXPECT_EQ(xt.sys_realtime, real_hist + 1000000);
	EXPECT_EQ(xt.sys_monoraw, raw_hist + 1000000);

	struct row {
		u32 kind;
		int ret;
	};
	const row rows[] = { { 0, -ENODEV }, { 3, -ENODEV } };  // generic, or a kind with no base
	for (const row &r : rows) {
		xts_ctx c = { counter, r.kind };
		EXPECT_EQ(get_device_system_crosststamp(xts_sample, &c, nullptr, &xt), r.ret) << r.kind;
	}
}

TEST_F(Timekeeping, CrossTimestampThroughTheBaseClock)
{
	// The counter runs at twice the base clock, 1000 cycles behind it.
	static struct clocksource_base base = { 5, 5000, 1000, 2, 1 };
	fake_cs.base = &base;
	EXPECT_TRUE(timekeeping_clocksource_has_base(5));
	advance_cycles(10000);
	timekeeping_tick();
	advance_cycles(600);
	u64 base_cycles = (counter - 1000 - 200) / 2;  // 200 counter cycles ago, in base units
	xts_ctx c = { base_cycles, 5 };
	struct system_device_crosststamp xt;
	ASSERT_EQ(get_device_system_crosststamp(xts_sample, &c, nullptr, &xt), 0);
	EXPECT_EQ(xt.sys_realtime, ktime_get_with_offset(TK_OFFS_REAL) - 20000);

	u64 back;
	ASSERT_TRUE(ktime_real_to_base_clock(xt.sys_realtime, 5, &back));
	EXPECT_EQ(back, base_cycles);
	EXPECT_FALSE(ktime_real_to_base_clock(xt.sys_realtime, 6, &back));
	fake_cs.base = nullptr;
}

TEST_F(Timekeeping, FineFileTimeRaisesTheCoarseFloor)
{
	advance_cycles(10000);
	timekeeping_tick();
	advance_cycles(3000);  // 300 us past the tick: the coarse time lags
	struct timespec64 coarse0, fine, coarse1;
	ktime_get_coarse_real_ts64_floor(&coarse0);
	u64 swaps = timekeeping_floor_swaps();
	ktime_get_real_ts64_floor(&fine);
	EXPECT_EQ(timespec64_to_ns(&fine), ktime_get_with_offset(TK_OFFS_REAL));
	EXPECT_EQ(timekeeping_floor_swaps(), swaps + 1);
	ktime_get_coarse_real_ts64_floor(&coarse1);
	EXPECT_LT(timespec64_to_ns(&coarse0), timespec64_to_ns(&fine));
	EXPECT_EQ(timespec64_to_ns(&coarse1), timespec64_to_ns(&fine));
	// The same fine time again does not move the floor.
	ktime_get_real_ts64_floor(&fine);
	EXPECT_EQ(timekeeping_floor_swaps(), swaps + 1);
}

TEST_F(Timekeeping, SuspendWithoutSleepSourceContinuesWhereItStopped)
{
	advance_cycles(25000);
	timekeeping_tick();
	advance_cycles(1234);
	ktime_t mono0 = ktime_get();
	ktime_t boot0 = ktime_get_with_offset(TK_OFFS_BOOT);
	ASSERT_EQ(timekeeping_enter_suspend(), 0);
	u64 fast0 = ktime_get_mono_fast_ns();
	EXPECT_EQ(fast0, (u64)mono0);  // frozen fast reads: the time at suspend
	advance_cycles(50000000);      // five seconds asleep, nobody measures them
	EXPECT_EQ(ktime_get_mono_fast_ns(), fast0);
	timekeeping_leave_suspend();
	EXPECT_EQ(ktime_get(), mono0);
	EXPECT_EQ(ktime_get_with_offset(TK_OFFS_BOOT), boot0);
	EXPECT_FALSE(timekeeping_rtc_resume_unneeded());  // the real-time clock may report it

	// The real-time-clock driver reports the sleep: real and boot move, monotonic does not.
	struct timespec64 slept = { 5, 0 };
	timekeeping_add_sleep(&slept);
	EXPECT_EQ(ktime_get(), mono0);
	EXPECT_EQ(ktime_get_with_offset(TK_OFFS_BOOT), boot0 + 5000000000LL);
	EXPECT_TRUE(timekeeping_rtc_resume_unneeded());
	advance_cycles(100);
	EXPECT_EQ(ktime_get_mono_fast_ns(), (u64)ktime_get());
}
