// The load average: one interval's arithmetic, the catch-up over missed intervals, the fold of
// tickless CPUs' slots and the reporting scale.
#include <gtest/gtest.h>

#include <cmath>

#include <zantor/sched/loadavg.h>

static constexpr unsigned long START = 0xFFFFF000UL;  // wraps during the tests

class LoadAverage : public ::testing::Test {
protected:
	void SetUp() override
	{
		jiffies = START;
		load_average_reset(START);
		load_rq_sample_init(&rq);
	}
	struct load_rq_sample rq;
};

TEST_F(LoadAverage, OneTaskForOneInterval)
{
	jiffies = START + LOAD_FREQ;
	load_tick_sample(&rq, 1);
	EXPECT_EQ(load_active_count_read(), 1);
	// Before the window opens nothing is computed.
	jiffies = jiffies + LOAD_WINDOW - 1;
	load_global_update();
	EXPECT_EQ(load_averages[0], 0u);
	jiffies = jiffies + 1;
	load_global_update();
	EXPECT_EQ(load_averages[0], 164u);
	EXPECT_EQ(load_averages[1], 34u);
	EXPECT_EQ(load_averages[2], 11u);
	EXPECT_EQ(load_update_time(), START + 2 * LOAD_FREQ);
	// Once per interval: a second call in the same window changes nothing.
	load_global_update();
	EXPECT_EQ(load_averages[0], 164u);
}

TEST_F(LoadAverage, SampleFoldsOnlyTheChangeOncePerInterval)
{
	jiffies = START + LOAD_FREQ;
	load_tick_sample(&rq, 3);
	load_tick_sample(&rq, 5);  // not due again until the next interval
	EXPECT_EQ(load_active_count_read(), 3);
	jiffies = jiffies + LOAD_FREQ;
	load_tick_sample(&rq, 2);
	EXPECT_EQ(load_active_count_read(), 2);
}

TEST_F(LoadAverage, MissedIntervalsDecayAtOnce)
{
	const unsigned long exps[3] = { EXP_1, EXP_5, EXP_15 };
	for (unsigned int i = 0; i < 3; i++)
		load_averages[i] = FIXED_1;
	// Twelve intervals pass with no task and no update: one regular step and eleven at once.
	jiffies = START + LOAD_FREQ + LOAD_WINDOW + 11 * LOAD_FREQ;
	load_global_update();
	for (unsigned int i = 0; i < 3; i++) {
		double exact = 2048.0 * std::pow(exps[i] / 2048.0, 12);
		EXPECT_NEAR((double)load_averages[i], exact, exact * 0.005) << exps[i];
	}
	EXPECT_EQ(load_update_time(), START + 13 * LOAD_FREQ);
}

TEST_F(LoadAverage, DecayNMatchesRepeatedDecayClosely)
{
	unsigned long stepwise = 5 * FIXED_1;
	for (int i = 0; i < 30; i++)
		stepwise = load_decay(stepwise, EXP_5, 0);
	unsigned long at_once = load_decay_n(5 * FIXED_1, EXP_5, 0, 30);
	EXPECT_NEAR((double)at_once, (double)stepwise, stepwise * 0.01);
	EXPECT_EQ(load_decay_n(777, EXP_1, 0, 0), 777u);
	// Rising values round up, so a steady load is reached, not just approached.
	EXPECT_EQ(load_decay(FIXED_1 - 1, EXP_1, FIXED_1), FIXED_1);
	EXPECT_EQ(load_decay(FIXED_1 + 1, EXP_1, FIXED_1), FIXED_1);
}

// A CPU going tickless before the update is due writes the slot the update reads; one going
// tickless while the update is due writes the other slot, read one interval later.
TEST_F(LoadAverage, TicklessSlotsAlternate)
{
	struct load_rq_sample other;
	load_rq_sample_init(&other);
	load_nohz_enter(&rq, 2);
	jiffies = START + LOAD_FREQ;
	load_nohz_enter(&other, 1);
	jiffies = jiffies + LOAD_WINDOW;
	load_global_update();
	EXPECT_EQ(load_active_count_read(), 2);
	jiffies = jiffies + LOAD_FREQ;
	load_global_update();
	EXPECT_EQ(load_active_count_read(), 3);
}

TEST_F(LoadAverage, TicklessExitInsideWindowSkipsFoldedInterval)
{
	struct row { unsigned long at; unsigned long next_sample; };
	const row rows[] = {
		{ START + 5, START + LOAD_FREQ },
		{ START + LOAD_FREQ + 3, START + 2 * LOAD_FREQ },
		{ START + LOAD_FREQ + LOAD_WINDOW, START + LOAD_FREQ },
	};
	for (const row &r : rows) {
		jiffies = r.at;
		load_nohz_exit(&rq);
		EXPECT_EQ(rq.next_sample, r.next_sample) << r.at - START;
	}
}

TEST_F(LoadAverage, ReadScalesForReporting)
{
	load_averages[0] = 164;
	load_averages[1] = 34;
	load_averages[2] = 11;
	unsigned long out[3];
	load_average_read(out, 0, 0);
	EXPECT_EQ(out[0], 164u);
	EXPECT_EQ(out[1], 34u);
	EXPECT_EQ(out[2], 11u);
	load_average_read(out, FIXED_1 / 200, 5);
	EXPECT_EQ(out[0], (164u + 10u) << 5);
	EXPECT_EQ(out[2], (11u + 10u) << 5);
}
