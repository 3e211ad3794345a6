// Delay loops: the loop count of a microsecond, the TSC loop across a migration, and the
// waiting method.
#include <asm/delay.h>
#include <core_shim.h>
#include <gtest/gtest.h>

#include "cpu_test_util.h"

#include <utility>
#include <vector>

static u64 counted_loops;
static void count_loops(u64 loops) { counted_loops = loops; }

class Delay : public ::testing::Test {
protected:
	void SetUp() override
	{
		cpu_test_reset();
		saved_lpj = loops_per_jiffy;
		delay_fn = count_loops;
	}
	void TearDown() override
	{
		loops_per_jiffy = saved_lpj;
		delay_fn = delay_loop;
		delay_halt_fn = nullptr;
		shim_set_cpu(0);
	}
	unsigned long saved_lpj;
};

TEST_F(Delay, LoopCounts)
{
	struct row {
		unsigned long lpj;
		void (*call)(unsigned long);
		unsigned long arg;
		u64 loops;
	} rows[] = {
		{ 1000000, __udelay, 1, 1001 },     // 4 * 4295 * 250,000,000 / 2^32, plus 1
		{ 1000000, __udelay, 0, 1 },
		{ 1000000, __udelay, 1000, 1000008 },
		{ 4000000, __udelay, 10, 40001 },
		{ 1000000, __ndelay, 1000, 1165 },
		{ 1000000, __delay, 77, 77 },
	};
	for (const row &r : rows) {
		loops_per_jiffy = r.lpj;
		r.call(r.arg);
		EXPECT_EQ(counted_loops, r.loops) << r.lpj << " " << r.arg;
	}
}

TEST_F(Delay, PerCpuRateWinsOverTheGlobalOne)
{
	loops_per_jiffy = 1000000;
	per_cpu(cpu_info, 0).loops_per_jiffy = 2000000;
	__udelay(1);
	EXPECT_EQ(counted_loops, 2001u);
}

TEST_F(Delay, InstructionLoopRuns)
{
	delay_fn = delay_loop;
	delay_loop(0);
	delay_loop(1000);
	__delay(10);
	SUCCEED();
}

static u64 tsc_reads_until_migration;
static void migrate_half_way(u64 now)
{
	if (now >= tsc_reads_until_migration && raw_smp_processor_id() == 0)
		shim_set_cpu(1);
}

TEST_F(Delay, TscLoopWaitsInFullAcrossAMigration)
{
	// The counter advances 10 per read; the task moves to CPU 1 once CPU 0's counter reached
	// 500, where CPU 1's counter continues from 5000 and measurement restarts.
	fake_tsc_set(0, 10);
	tsc_reads_until_migration = 500;
	fake_tsc_hook = [](u64 now) {
		migrate_half_way(now);
		if (raw_smp_processor_id() == 1 && now < 5000)
			fake_tsc_set(5000, 10);
	};
	delay_tsc(1000);
	u64 end = rdtsc_read();
	// 500 cycles on CPU 0, then at least the remaining 500 (less the cycles counted before
	// the move was seen) on CPU 1.
	EXPECT_GE(end, 5000u + 480);
	EXPECT_EQ(raw_smp_processor_id(), 1u);
}

static std::vector<std::pair<u64, u64>> waits;
static void record_wait(u64 start, u64 cycles) { waits.emplace_back(start, cycles); }

TEST_F(Delay, WaitingLoopRepeatsUntilTheCountIsReached)
{
	waits.clear();
	delay_halt_fn = record_wait;
	fake_tsc_set(100, 300);   // each wait appears to last 300 cycles
	delay_halt(0);
	EXPECT_TRUE(waits.empty());
	delay_halt(700);
	ASSERT_EQ(waits.size(), 3u);
	EXPECT_EQ(waits[0].second, 700u);
	EXPECT_EQ(waits[1].second, 400u);
	EXPECT_EQ(waits[2].second, 100u);
}

TEST_F(Delay, TimerReadOnlyWithTheTscMethod)
{
	unsigned long t = 0;
	delay_fn = delay_loop;
	EXPECT_EQ(read_current_timer(&t), -1);
	use_tsc_delay();
	EXPECT_EQ(delay_fn, delay_tsc);
	fake_tsc_set(0x100000042ull, 1);
	EXPECT_EQ(read_current_timer(&t), 0);
	EXPECT_EQ(t, 0x42u);
	use_mwaitx_delay();
	EXPECT_EQ(delay_fn, delay_halt);
	EXPECT_EQ(delay_halt_fn, delay_halt_mwaitx);
}
