// The TSC and the PIT over fake CPUID, MSRs, TSC and PIT ports: the nanosecond scale and its latch, the
// scheduler clock's tick fallback, the PIT measurements, frequency determination from
// the early hook, CPUID leaf 0x15 and the MSR table, and the "tsc=" options.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/i8253.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/cpumask.h>
#include <zantor/tick.h>

#include "cpu_fake.h"
#include "hwclock_fakes.h"
#include "shim.h"

namespace {

class Tsc : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_cpu_reset();
		shim_reset();
		tsc_state_reset();
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		boot_cpu_data.cpuid_level = -1;
		fake_pit_install();
		*tsc_ns_scale_of(0) = {};
	}
	void TearDown() override
	{
		fake_pit_remove();
		tsc_state_reset();
	}
	static bool logged(const char *text) { return shim_printk_text().find(text) != std::string::npos; }
};

TEST_F(Tsc, ScaleShiftOf32BecomesHalvedMultAt31)
{
	struct row {
		unsigned long khz;
		u32 mult, shift;
	} rows[] = {
		{ 2000000, 1u << 30, 31 },  // 0.5 ns per cycle: shift 32 was chosen
		{ 1000000, 1u << 31, 31 },
		{ 500000, 1u << 31, 30 },
	};
	for (const row &r : rows) {
		*tsc_ns_scale_of(0) = {};
		tsc_ns_scale_set(r.khz, 0, 0);
		const tsc_ns_scale *s = tsc_ns_scale_of(0);
		EXPECT_EQ(s->seq, 2u) << r.khz;
		EXPECT_EQ(s->copy[0].mult, r.mult) << r.khz;
		EXPECT_EQ(s->copy[0].shift, r.shift) << r.khz;
		EXPECT_EQ(s->copy[1].mult, r.mult) << r.khz;
	}
}

TEST_F(Tsc, RescaleKeepsTheClockContinuous)
{
	tsc_sched_clock_key = 1;
	tsc_ns_scale_set(1000000, 0, 0);
	u64 at = 5000000000ULL;  // 5 s at 1 GHz
	fake_tsc_set(at, 0);
	u64 before = tsc_sched_clock();
	EXPECT_EQ(before, 5000000000ULL);
	tsc_ns_scale_set(2000000, 0, at);
	EXPECT_EQ(tsc_sched_clock(), before);
	fake_tsc_set(at + 2000000000ULL, 0);  // one more second at 2 GHz
	EXPECT_EQ(tsc_sched_clock(), before + 1000000000ULL);
}

TEST_F(Tsc, SchedClockFallsBackToTicks)
{
	u64 saved = jiffies_64;
	jiffies_64 = INITIAL_JIFFIES + 1234;
	EXPECT_EQ(sched_clock(), 1234000000ULL);
	jiffies_64 = saved;
}

TEST_F(Tsc, PitMeasurementKeepsOrDiscards)
{
	unsigned long khz = pit_tsc_measure(11931, 10, 1000);
	EXPECT_NEAR((double)khz, 2000000.0, 2000.0);

	// One read delayed by more than ten times the shortest step: disturbed.
	fake_pit_install();
	fake_pit.spike_at = 500;
	fake_pit.spike_cycles = 100 * 11;
	EXPECT_EQ(pit_tsc_measure(11931, 10, 1000), ULONG_MAX);

	// Fewer loops than the minimum.
	fake_pit_remove();
	fake_pit.tsc_step = 100000;
	fake_pit_install();
	EXPECT_EQ(pit_tsc_measure(11931, 10, 1000), ULONG_MAX);
}

TEST_F(Tsc, QuickPitCalibration)
{
	unsigned long khz = pit_quick_calibrate();
	EXPECT_NEAR((double)khz, 2000000.0, 2000.0);
	EXPECT_TRUE(logged("tsc: Fast TSC calibration using PIT\n"));
}

TEST_F(Tsc, EarlyKhzOptionAndTenPercentRule)
{
	struct row {
		unsigned long cpu;
		unsigned int want_cpu;
		const char *line;
	} rows[] = {
		{ 2100000, 2100000, "tsc: Detected 2100.000 MHz processor\n" },
		{ 2300000, 2000000, "tsc: Detected 2000.000 MHz processor\n" },
	};
	static unsigned long cpu_answer;
	for (const row &r : rows) {
		tsc_state_reset();
		shim_printk_clear();
		cpu_answer = r.cpu;
		tsc_platform.calibrate_cpu = [] { return cpu_answer; };
		ASSERT_EQ(tsc_early_khz_option((char *)"2000000"), 0);
		ASSERT_TRUE(tsc_determine_frequencies(true));
		EXPECT_EQ(tsc_khz, 2000000u);
		EXPECT_EQ(cpu_khz, r.want_cpu);
		EXPECT_TRUE(logged(r.line)) << shim_printk_text();
		EXPECT_EQ(logged("tsc: Detected 2000.000 MHz TSC\n"), r.want_cpu != 2000000);
	}
	tsc_state_reset();
	tsc_platform.calibrate_cpu = [] { return 0UL; };
	tsc_platform.calibrate_tsc = [] { return 0UL; };
	EXPECT_FALSE(tsc_determine_frequencies(true));
}

TEST_F(Tsc, CpuidLeaf15)
{
	boot_cpu_data.vendor = X86_VENDOR_INTEL;
	boot_cpu_data.family = 6;
	boot_cpu_data.model = 0x8e;
	boot_cpu_data.cpuid_level = 0x16;
	struct row {
		u32 eax, ebx, ecx, base_mhz;
		unsigned long khz;
		bool known;
	} rows[] = {
		{ 2, 176, 24000000, 0, 2112000, true },   // 24 MHz crystal x 88
		{ 2, 0, 24000000, 0, 0, false },          // no ratio
		{ 2, 200, 0, 2000, 2000000, false },      // crystal from leaf 0x16: 2 GHz x 2 / 200
		{ 2, 200, 0, 0, 0, false },               // no crystal at all
	};
	for (const row &r : rows) {
		fake_cpu_reset();
		memset(boot_cpu_data.capability, 0, sizeof(boot_cpu_data.capability));
		fake_cpuid_set({ 0x15, 0, r.eax, r.ebx, r.ecx, 0 });
		fake_cpuid_set({ 0x16, 0, r.base_mhz, 0, 0, 0 });
		EXPECT_EQ(tsc_khz_from_cpuid(), r.khz) << r.ebx << " " << r.ecx;
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ), r.known) << r.ebx << " " << r.ecx;
	}
	boot_cpu_data.vendor = X86_VENDOR_AMD;
	EXPECT_EQ(tsc_khz_from_cpuid(), 0UL);
}

TEST_F(Tsc, MsrTable)
{
	boot_cpu_data.vendor = X86_VENDOR_INTEL;
	boot_cpu_data.family = 6;
	struct row {
		u8 model;
		u64 platform_info, perf_status, fsb;
		unsigned long khz;
		bool unknown_index;
	} rows[] = {
		{ 0x37, 20 << 8, 0, 1, 2000000, false },                   // 100 MHz x 20
		{ 0x37, 20 << 8, 0, 0, 1666667, false },                   // 83.333 MHz x 20, rounded
		{ 0x4c, 16 << 8, 0, 0x18, 1400000, false },                // index 8 (mask 0xF): 87.5 MHz x 16
		{ 0x27, 0, 16ULL << 40, 7, 1331200, false },               // fixed 83.2 MHz x 16
		{ 0x27, 0, 16ULL << 40, 0, 0, true },
		{ 0x75, 24 << 8, 0, 3, 1872000, false },                   // 78 MHz x 24
	};
	for (const row &r : rows) {
		fake_cpu_reset();
		memset(boot_cpu_data.capability, 0, sizeof(boot_cpu_data.capability));
		shim_printk_clear();
		boot_cpu_data.model = r.model;
		fake_msr_set(0xce, r.platform_info);
		fake_msr_set(0x198, r.perf_status);
		fake_msr_set(0xcd, r.fsb);
		EXPECT_EQ(tsc_khz_from_msr(), r.khz) << std::hex << (int)r.model;
		EXPECT_EQ(logged("Error MSR_FSB_FREQ index 0 is unknown"), r.unknown_index);
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ));
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_TSC_RELIABLE));
	}
	boot_cpu_data.model = 0x3a;
	EXPECT_EQ(tsc_khz_from_msr(), 0UL);
}

TEST_F(Tsc, WatchdogOptionsOverride)
{
	EXPECT_EQ(tsc_option((char *)"nowatchdog"), 1);
	EXPECT_EQ(tsc_option((char *)"watchdog"), 1);
	EXPECT_TRUE(logged("\001" "1tsc: tsc_setup: tsc=watchdog overridden by earlier tsc=nowatchdog\n"));
	EXPECT_FALSE(tsc_watchdog_disabled());

	tsc_state_reset();
	shim_printk_clear();
	EXPECT_EQ(tsc_option((char *)"watchdog"), 1);
	EXPECT_EQ(tsc_option((char *)"nowatchdog"), 1);
	EXPECT_TRUE(logged("\001" "1tsc: tsc_setup: Overriding earlier tsc=watchdog with tsc=nowatchdog\n"));
}

TEST_F(Tsc, UnstableMarkedOnce)
{
	EXPECT_EQ(tsc_option((char *)"unstable"), 1);
	EXPECT_EQ(notsc_option(nullptr), 1);
	EXPECT_TRUE(tsc_unstable_query());
	EXPECT_TRUE(logged("tsc: Marking TSC unstable due to boot parameter\n"));
	EXPECT_FALSE(logged("notsc"));
}

// Start-up with nothing known early: the late set-up measures against the PIT alone, enables
// the scheduler clock and registers "tsc-early"; the device initcall swaps it for "tsc".
// Registers both clocksources once for the whole program.
TEST_F(Tsc, LateCalibrationAndClocksourceHandOver)
{
	feature_set(&boot_cpu_data, X86_FEATURE_TSC);
	feature_set(&boot_cpu_data, X86_FEATURE_TSC_DEADLINE_TIMER);
	tsc_platform.calibrate_cpu = [] { return 0UL; };
	tsc_platform.calibrate_tsc = [] { return 0UL; };
	void (*saved_delay)(u64) = delay_fn;
	unsigned long saved_lpj = loops_per_jiffy;

	tsc_setup_early();
	EXPECT_EQ(tsc_khz, 0u);
	EXPECT_EQ(tsc_sched_clock_key, 0);

	tsc_platform.calibrate_cpu = cpu_khz_full_calibrate;
	shim_printk_clear();
	tsc_setup_late();
	EXPECT_NEAR((double)tsc_khz, 2000000.0, 2000.0);
	EXPECT_EQ(cpu_khz, tsc_khz);
	EXPECT_EQ(tsc_sched_clock_key, 1);
	EXPECT_EQ(loops_per_jiffy, (unsigned long)tsc_khz);
	EXPECT_EQ(lpj_timer_fine, (unsigned long)tsc_khz);
	EXPECT_EQ(delay_fn, delay_tsc);
	EXPECT_TRUE(logged("tsc: Using PIT calibration value\n")) << shim_printk_text();
	EXPECT_TRUE(logged("clocksource: tsc-early: mask: 0xffffffffffffffff")) << shim_printk_text();
	EXPECT_FALSE(tsc_unstable_query());

	// A measured frequency is refined a second later: "tsc" waits for the refinement.
	shim_printk_clear();
	EXPECT_EQ(tsc_clocksource_late_init(), 0);
	EXPECT_FALSE(logged("clocksource: tsc: mask:")) << shim_printk_text();
	// A known frequency is final: "tsc" registers at once.
	feature_set(&boot_cpu_data, X86_FEATURE_TSC_KNOWN_FREQ);
	EXPECT_EQ(tsc_clocksource_late_init(), 0);
	EXPECT_TRUE(logged("clocksource: tsc: mask: 0xffffffffffffffff")) << shim_printk_text();

	delay_fn = saved_delay;
	loops_per_jiffy = saved_lpj;
	lpj_timer_fine = 0;
}

// Late determination failing marks the TSC unstable and drops the deadline timer.
TEST_F(Tsc, LateCalibrationFailure)
{
	feature_set(&boot_cpu_data, X86_FEATURE_TSC);
	feature_set(&boot_cpu_data, X86_FEATURE_TSC_DEADLINE_TIMER);
	tsc_platform.calibrate_cpu = cpu_khz_full_calibrate;
	// Every PIT measurement loops too few times and there is no reference.
	fake_pit_remove();
	fake_pit.tsc_step = 100000;
	fake_pit_install();
	tsc_setup_late();
	EXPECT_EQ(tsc_khz, 0u);
	EXPECT_TRUE(tsc_unstable_query());
	EXPECT_TRUE(logged("tsc: No reference (HPET/PMTIMER) available\n")) << shim_printk_text();
	EXPECT_TRUE(logged("tsc: Marking TSC unstable due to could not calculate TSC khz\n"));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER));
}

TEST_F(Tsc, FrequencyChanges)
{
	unsigned long saved_lpj = loops_per_jiffy;
	tsc_khz = 2000000;
	loops_per_jiffy = 2000000;
	tsc_freq_change down = { 0, 2000000, 1000000, TSC_FREQ_CONST_LOOPS };

	// Before a fall nothing changes; after it both scale by new / reference.
	EXPECT_EQ(tsc_cpufreq_notifier(TSC_FREQ_PRECHANGE, &down), 0);
	EXPECT_EQ(tsc_khz, 2000000u);
	EXPECT_EQ(tsc_cpufreq_notifier(TSC_FREQ_POSTCHANGE, &down), 0);
	EXPECT_EQ(tsc_khz, 1000000u);
	EXPECT_EQ(loops_per_jiffy, 1000000UL);
	EXPECT_FALSE(tsc_unstable_query());

	// A rise scales before it happens, from the first reference; without constant loops the
	// TSC is unstable.
	tsc_freq_change up = { 0, 1000000, 1500000, 0 };
	EXPECT_EQ(tsc_cpufreq_notifier(TSC_FREQ_PRECHANGE, &up), 0);
	EXPECT_EQ(tsc_khz, 1500000u);
	EXPECT_EQ(loops_per_jiffy, 1500000UL);
	EXPECT_TRUE(logged("tsc: Marking TSC unstable due to cpufreq changes\n"));

	// Two CPUs online: only the marking.
	tsc_state_reset();
	shim_printk_clear();
	tsc_khz = 2000000;
	atomic_set(&__num_online_cpus, 2);
	EXPECT_EQ(tsc_cpufreq_notifier(TSC_FREQ_POSTCHANGE, &down), 0);
	atomic_set(&__num_online_cpus, 1);
	EXPECT_EQ(tsc_khz, 2000000u);
	EXPECT_TRUE(logged("tsc: Marking TSC unstable due to cpufreq changes on SMP\n"));
	loops_per_jiffy = saved_lpj;
}

}  // namespace

namespace {

// The PIT as a clock-event device: the port writes of each state and of an event.
TEST(Pit, ChannelZeroProgramming)
{
	fake_pit_install();
	ASSERT_TRUE(pit_clockevent_setup(true));
	struct clock_event_device *evt = &i8253_clockevent;
	EXPECT_STREQ(evt->name, "pit");
	EXPECT_EQ(evt->rating, 0);
	EXPECT_EQ(evt->min_delta_ticks, 15u);
	EXPECT_EQ(evt->max_delta_ticks, 32767u);
	EXPECT_EQ(evt->features & (CE_FEAT_PERIODIC | CE_FEAT_ONESHOT), CE_FEAT_PERIODIC | CE_FEAT_ONESHOT);

	using writes = std::vector<std::pair<u16, u8>>;

	fake_pit.writes.clear();
	evt->state = CLOCK_EVT_STATE_SHUTDOWN;
	ASSERT_EQ(evt->set_periodic(evt), 0);
	EXPECT_EQ(fake_pit.writes, (writes{ { 0x43, 0x34 }, { 0x40, 0xa9 }, { 0x40, 0x04 } }));

	fake_pit.writes.clear();
	ASSERT_EQ(evt->set_oneshot(evt), 0);
	ASSERT_EQ(evt->set_next_event(0x1234, evt), 0);
	EXPECT_EQ(fake_pit.writes, (writes{ { 0x43, 0x38 }, { 0x40, 0x34 }, { 0x40, 0x12 } }));

	// Shut down from one-shot: mode, a zero count, the mode again; from shut down: nothing.
	fake_pit.writes.clear();
	evt->state = CLOCK_EVT_STATE_ONESHOT;
	ASSERT_EQ(evt->set_shutdown(evt), 0);
	EXPECT_EQ(fake_pit.writes, (writes{ { 0x43, 0x30 }, { 0x40, 0 }, { 0x40, 0 }, { 0x43, 0x30 } }));
	fake_pit.writes.clear();
	evt->state = CLOCK_EVT_STATE_SHUTDOWN;
	ASSERT_EQ(evt->set_shutdown(evt), 0);
	EXPECT_TRUE(fake_pit.writes.empty());
	fake_pit_remove();
}

}  // namespace
