// The work item data word and the workqueue rules: word layouts of every state, the disable
// count's ends, flush colours, limit clamping, node shares, the surplus-idle rule and the
// CPU-intensive threshold.
#include <gtest/gtest.h>

#include <zantor/workqueue.h>

#include "shim.h"

namespace {

class WorkqueueWordsTest : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

// A 256-aligned stand-in for a pool_workqueue address.
alignas(256) static unsigned char fake_pwq[256];

TEST_F(WorkqueueWordsTest, InitialAndBarrierWords)
{
	struct work_item work;

	INIT_WORK(&work, nullptr);
	EXPECT_EQ(work.data, 0xffe00000UL);
	EXPECT_EQ(work_data_pool_id(work.data), WORK_POOL_NONE);
	EXPECT_EQ(WORK_POOL_NONE, 2047);
	EXPECT_EQ(work_data_disable(work.data), 0UL);
	EXPECT_FALSE(work_pending(&work));
	EXPECT_EQ(WORK_DATA_BARRIER_INIT, 0xffe00001UL);
	EXPECT_TRUE(list_empty(&work.entry));
}

TEST_F(WorkqueueWordsTest, QueuedWordsCarryPwqColourAndFlags)
{
	uintptr_t pwq = (uintptr_t)fake_pwq;
	struct {
		unsigned int colour;
		unsigned long flags;
	} rows[] = {
		{ 0, WORK_BIT_PWQ | WORK_BIT_PENDING },
		{ 7, WORK_BIT_PWQ | WORK_BIT_PENDING },
		{ 15, WORK_BIT_PWQ | WORK_BIT_PENDING | WORK_BIT_INACTIVE },
		{ 3, WORK_BIT_PWQ | WORK_BIT_PENDING | WORK_BIT_INACTIVE | WORK_BIT_LINKED },
	};
	ASSERT_EQ(pwq & 0xff, 0u);
	for (const auto &row : rows) {
		unsigned long data = work_data_queued(pwq, row.colour, row.flags);
		EXPECT_EQ(data & WORK_PWQ_MASK, pwq);
		EXPECT_EQ(work_data_colour(data), row.colour);
		EXPECT_EQ(data & WORK_FLAG_MASK, row.flags);
	}
	EXPECT_EQ(WORK_BIT_PWQ | WORK_BIT_PENDING, 5UL);
	EXPECT_EQ(WORK_BIT_PWQ | WORK_BIT_PENDING | WORK_BIT_INACTIVE, 7UL);
}

TEST_F(WorkqueueWordsTest, OffQueueWords)
{
	struct {
		int pool;
		bool softirq;
		unsigned long disable;
		unsigned long flags;
	} rows[] = {
		{ 0, false, 0, 0 },
		{ 2046, true, 1, WORK_BIT_PENDING },
		{ WORK_POOL_NONE, false, WORK_OFFQ_DISABLE_MAX, 0 },
		{ 5, true, 300, 0 },
	};
	for (const auto &row : rows) {
		unsigned long data = work_data_offq(row.pool, row.softirq, row.disable, row.flags);
		EXPECT_EQ(work_data_pool_id(data), row.pool);
		EXPECT_EQ(work_data_disable(data), row.disable);
		EXPECT_EQ(!!(data & WORK_OFFQ_SOFTIRQ), row.softirq);
		EXPECT_EQ(data & WORK_BIT_PWQ, 0UL);
		EXPECT_EQ(data & WORK_BIT_PENDING, row.flags);
	}
}

TEST_F(WorkqueueWordsTest, DisableCountStopsAtBothEnds)
{
	unsigned long data = work_data_offq(9, true, WORK_OFFQ_DISABLE_MAX - 1, 0);

	data = work_offq_disable_inc(data);
	EXPECT_EQ(work_data_disable(data), 65535UL);
	EXPECT_TRUE(shim_warnings().empty());
	data = work_offq_disable_inc(data);
	EXPECT_EQ(work_data_disable(data), 65535UL);
	EXPECT_EQ(work_data_pool_id(data), 9);
	EXPECT_TRUE(data & WORK_OFFQ_SOFTIRQ);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_NE(shim_warnings()[0].text.find("workqueue: work disable count overflowed"), std::string::npos);
	(void)work_offq_disable_inc(data);
	EXPECT_EQ(shim_warnings().size(), 1u);

	unsigned long zero = work_data_offq(9, false, 0, 0);
	EXPECT_EQ(work_offq_disable_dec(zero), zero);
	ASSERT_EQ(shim_warnings().size(), 2u);
	EXPECT_NE(shim_warnings()[1].text.find("workqueue: work disable count underflowed"), std::string::npos);
	EXPECT_EQ(work_data_disable(work_offq_disable_dec(work_data_offq(9, false, 2, 0))), 1UL);
}

// Flushers take the current work colour while the next one is not the flush colour: from an
// idle queue (both 0) fifteen get colours and the sixteenth overflows.
TEST_F(WorkqueueWordsTest, SixteenColoursAndTheOverflow)
{
	int work_colour = 0, flush_colour = 0;
	int coloured = 0;

	for (int flusher = 0; flusher < 16; flusher++) {
		if (!wq_flush_colour_free(work_colour, flush_colour))
			break;
		EXPECT_EQ(work_colour, flusher);
		work_colour = (work_colour + 1) % 16;
		coloured++;
	}
	EXPECT_EQ(coloured, 15);
	// Once the oldest colour is flushed, a colour frees and the overflow gets it.
	flush_colour = 1;
	EXPECT_TRUE(wq_flush_colour_free(work_colour, flush_colour));
	// Colours wrap: work 15 with flush 3 still has room.
	EXPECT_TRUE(wq_flush_colour_free(15, 3));
	EXPECT_FALSE(wq_flush_colour_free(15, 0));
}

TEST_F(WorkqueueWordsTest, MaxActiveClamping)
{
	struct {
		int asked, got;
		bool warns;
	} rows[] = {
		{ 0, 1, true }, { -3, 1, true }, { 1, 1, false }, { 2048, 2048, false },
		{ 5000, 2048, true }, { 9999, 2048, true }, { 16, 16, false },
	};
	for (const auto &row : rows) {
		shim_printk_clear();
		EXPECT_EQ(wq_clamp_max_active(row.asked, "q"), row.got) << row.asked;
		bool warned = shim_printk_text().find("workqueue: max_active " + std::to_string(row.asked) +
						      " requested for q is out of range, clamping between 1 and 2048") !=
			      std::string::npos;
		EXPECT_EQ(warned, row.warns) << row.asked;
	}
}

TEST_F(WorkqueueWordsTest, NodeShares)
{
	struct {
		int node_cpus, online, max_active, min_active, share;
	} rows[] = {
		{ 1, 1, 2048, 8, 2048 },  // the only node takes everything
		{ 1, 2, 16, 8, 8 },       // half of 16 is 8
		{ 1, 3, 16, 4, 6 },       // rounded up
		{ 1, 8, 16, 8, 8 },       // never below min_active
		{ 0, 2, 16, 8, 8 },
		{ 3, 0, 16, 5, 5 },       // nothing online: min_active
		{ 4, 4, 1024, 8, 1024 },
	};
	for (const auto &row : rows)
		EXPECT_EQ(wq_node_share(row.node_cpus, row.online, row.max_active, row.min_active), row.share)
			<< row.node_cpus << "/" << row.online;
}

TEST_F(WorkqueueWordsTest, TooManyIdleWorkers)
{
	struct {
		int idle, workers;
		bool managing, too_many;
	} rows[] = {
		{ 10, 14, false, true },  // 8 x 4 >= 4
		{ 2, 2, false, false },   // two idle are always kept
		{ 2, 40, false, false },
		{ 1, 1, false, false },
		{ 3, 8, false, false },   // 1 x 4 < 5 busy
		{ 3, 7, false, true },    // 1 x 4 >= 4 busy
		{ 2, 6, true, true },     // the manager counts as idle: 3 idle, 3 busy
	};
	for (const auto &row : rows)
		EXPECT_EQ(kworker_too_many_idle(row.idle, row.workers, row.managing), row.too_many)
			<< row.idle << "/" << row.workers;
}

TEST_F(WorkqueueWordsTest, CpuIntensiveThreshold)
{
	EXPECT_EQ(wq_cpu_intensive_thresh(4000000), 10000UL);  // 8000 BogoMIPS
	EXPECT_EQ(wq_cpu_intensive_thresh(1000000), 20000UL);  // 2000 BogoMIPS
	EXPECT_EQ(wq_cpu_intensive_thresh(100), 1000000UL);    // at least 1 BogoMIPS, capped
}

// Scope names compare without case over the name's length; "default" names no scope.
TEST_F(WorkqueueWordsTest, AffinityScopeNames)
{
	struct {
		const char *val;
		int scope;
	} rows[] = {
		{ "cpu", 1 }, { "smt", 2 }, { "cache", 3 }, { "numa", 4 }, { "system", 5 },
		{ "NUMA", 4 }, { "Cache\n", 3 }, { "default", -EINVAL }, { "cp", -EINVAL },
		{ "", -EINVAL }, { "pod", -EINVAL },
	};
	for (const auto &row : rows)
		EXPECT_EQ(wq_affn_scope_parse(row.val), row.scope) << row.val;
	EXPECT_STREQ(wq_affn_scope_name(3), "cache");
	EXPECT_STREQ(wq_affn_scope_name(9), "");
}

}  // namespace
