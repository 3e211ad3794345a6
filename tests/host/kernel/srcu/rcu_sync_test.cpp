// The reader/writer switch's transition table, row by row.
#include <gtest/gtest.h>

#include <zantor/rcu_sync.h>

namespace {

struct gp_row {
	int from;
	int writers;
	int to;
	bool requeue;
};

TEST(RcuSync, FirstWriterEntersIdle)
{
	EXPECT_EQ(rcu_sync_enter_state(SYNC_IDLE), SYNC_ENTERING);
	// A writer entering anything else leaves the state, and waits only below SYNC_PASSED.
	for (int s : { SYNC_ENTERING, SYNC_PASSED, SYNC_LEAVING, SYNC_REPLAY })
		EXPECT_EQ(rcu_sync_enter_state(s), s) << s;
	EXPECT_GE(rcu_sync_enter_state(SYNC_LEAVING), SYNC_PASSED);
	EXPECT_LT(rcu_sync_enter_state(SYNC_IDLE), SYNC_PASSED);
}

TEST(RcuSync, GracePeriodStep)
{
	const gp_row rows[] = {
		{ SYNC_ENTERING, 1, SYNC_PASSED, false },
		{ SYNC_ENTERING, 2, SYNC_PASSED, false },
		{ SYNC_LEAVING, 0, SYNC_IDLE, false },
		{ SYNC_LEAVING, 1, SYNC_PASSED, false },
		{ SYNC_REPLAY, 0, SYNC_LEAVING, true },
		{ SYNC_REPLAY, 1, SYNC_PASSED, false },
	};
	for (const gp_row &r : rows) {
		rcu_sync_step st = rcu_sync_gp_state(r.from, r.writers);
		EXPECT_EQ(st.state, r.to) << r.from << "/" << r.writers;
		EXPECT_EQ(st.queue_cb, r.requeue) << r.from << "/" << r.writers;
	}
}

TEST(RcuSync, LastWriterLeaves)
{
	rcu_sync_step st = rcu_sync_last_exit_state(SYNC_PASSED);
	EXPECT_EQ(st.state, SYNC_LEAVING);
	EXPECT_TRUE(st.queue_cb);
	st = rcu_sync_last_exit_state(SYNC_LEAVING);
	EXPECT_EQ(st.state, SYNC_REPLAY);
	EXPECT_FALSE(st.queue_cb);
}

// Enter, exit, re-enter within the grace period, exit again: one extra grace period (replay)
// before idle, and the switch is never idle in between.
TEST(RcuSync, ReentryDuringLeavingReplays)
{
	int s = rcu_sync_enter_state(SYNC_IDLE);
	s = rcu_sync_gp_state(s, 1).state;
	ASSERT_EQ(s, SYNC_PASSED);
	rcu_sync_step st = rcu_sync_last_exit_state(s);
	ASSERT_TRUE(st.queue_cb);
	s = rcu_sync_enter_state(st.state);
	ASSERT_EQ(s, SYNC_LEAVING);
	st = rcu_sync_last_exit_state(s);
	ASSERT_FALSE(st.queue_cb);
	ASSERT_EQ(st.state, SYNC_REPLAY);
	st = rcu_sync_gp_state(st.state, 0);
	ASSERT_EQ(st.state, SYNC_LEAVING);
	ASSERT_TRUE(st.queue_cb);
	EXPECT_EQ(rcu_sync_gp_state(st.state, 0).state, SYNC_IDLE);
}

} // namespace
