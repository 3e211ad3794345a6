// The scheduler clock: the raw clock before start-up, the filtered clock's bounds against
// timekeeping, the coupled read between CPUs, the stable switch and its refusal.
#include <gtest/gtest.h>

#include <core_shim.h>
#include <shim.h>
#include <time_fakes.h>

#include <zantor/jump_label.h>
#include <zantor/sched/clock.h>

#include "sched_fakes.h"

class SchedClock : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		shim_set_cpu_masks(0x3, 0x3, 0x3, 2);
		time_fake_reset();
		sched_clock_state_reset();
		static_key_initialized = true;
		fake_raw_clock_ns = 5000000000ULL;
		time_fake.mono_ns = 1000000000;
	}
	void TearDown() override
	{
		sched_clock_state_reset();
		shim_reset_cpus();
	}
	// Running level 1 with raw 5 s and timekeeping 1 s sampled: the filtered clock starts
	// where the raw clock is.
	void start()
	{
		sched_clock_init();
		ASSERT_EQ(sched_clock_cpu(0), 5000000000ULL);
	}
};

TEST_F(SchedClock, RawClockBeforeStartUp)
{
	fake_raw_clock_ns = 1234;
	EXPECT_EQ(sched_clock_cpu(0), 1234u);
	EXPECT_EQ(local_clock(), 1234u);
	EXPECT_FALSE(sched_clock_is_stable());
}

TEST_F(SchedClock, FollowsRawClockWithinOneTick)
{
	start();
	fake_raw_clock_ns += 400000;
	EXPECT_EQ(sched_clock_cpu(0), 5000400000ULL);
	EXPECT_EQ(local_clock(), 5000400000ULL);
}

TEST_F(SchedClock, RawClockJumpingBackLeavesClockUnchanged)
{
	start();
	fake_raw_clock_ns += 700000;
	u64 before = sched_clock_cpu(0);
	fake_raw_clock_ns -= 3000000;
	EXPECT_EQ(sched_clock_cpu(0), before);
	EXPECT_EQ(sched_clock_state_of(0)->clock, before);
}

TEST_F(SchedClock, RawClockFarAheadStopsOneTickPastTimekeeping)
{
	start();
	fake_raw_clock_ns += 10000000000ULL;
	// Timekeeping 1 s plus the 4 s offset, plus one tick.
	EXPECT_EQ(sched_clock_cpu(0), 5000000000ULL + 1000000);
	// The next tick sample moves the bound with timekeeping.
	time_fake.mono_ns += 1000000;
	sched_clock_tick_sample();
	EXPECT_EQ(sched_clock_state_of(0)->clock, 5000000000ULL + 1000000);
	fake_raw_clock_ns += 3000000;
	EXPECT_EQ(sched_clock_cpu(0), 5000000000ULL + 2000000);
}

TEST_F(SchedClock, CoupledReadReturnsLargerAndEqualsBoth)
{
	start();
	struct row { u64 remote_clock; };
	// Remote behind this CPU, then remote ahead of it (within this CPU's upper bound it
	// would not reach on its own).
	const row rows[] = { { 4900000000ULL }, { 5000800000ULL } };
	for (const row &r : rows) {
		sched_clock_state_reset();
		fake_raw_clock_ns = 5000000000ULL;
		sched_clock_init();
		*sched_clock_state_of(1) = *sched_clock_state_of(0);
		sched_clock_state_of(1)->clock = r.remote_clock;
		fake_raw_clock_ns += 200000;
		u64 local = 5000200000ULL;
		u64 expect = r.remote_clock > local ? r.remote_clock : local;
		EXPECT_EQ(sched_clock_cpu(1), expect);
		EXPECT_EQ(sched_clock_state_of(0)->clock, expect);
		EXPECT_EQ(sched_clock_state_of(1)->clock, expect);
	}
}

TEST_F(SchedClock, LateStepSwitchesToStableWithoutJump)
{
	start();
	time_fake.mono_ns += 1000000;
	fake_raw_clock_ns += 1000000;
	sched_clock_tick_sample();
	fake_raw_clock_ns += 300000;
	u64 filtered = sched_clock_cpu(0);
	EXPECT_EQ(sched_clock_init_late(), 0);
	EXPECT_TRUE(sched_clock_is_stable());
	EXPECT_EQ(sched_clock_cpu(0), filtered);
	fake_raw_clock_ns += 5000000;
	// Stable mode is the raw clock plus the offset: no bound any more.
	EXPECT_EQ(sched_clock_cpu(0), filtered + 5000000);
	EXPECT_NE(shim_printk_text().find("sched_clock: Marking stable (1001000000, 4000000000)->"
					  "(5001000000, 0)"), std::string::npos)
		<< shim_printk_text();
}

TEST_F(SchedClock, UnstableBeforeLateStepStaysUnstableSilently)
{
	start();
	sched_clock_mark_unstable();
	EXPECT_EQ(sched_clock_init_late(), 0);
	EXPECT_FALSE(sched_clock_is_stable());
	EXPECT_EQ(shim_printk_text().find("Marking"), std::string::npos);
	fake_raw_clock_ns += 10000000;
	EXPECT_EQ(sched_clock_cpu(0), 5000000000ULL + 1000000);
}
