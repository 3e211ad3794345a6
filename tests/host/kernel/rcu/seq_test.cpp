// Grace-period sequence numbers: phases, snapshots, the exact-done window and the wrap.
#include <gtest/gtest.h>

#include "rcu_seq.h"

namespace {

TEST(RcuSeq, StartEndAndPhase)
{
	unsigned long s = 0x100;
	EXPECT_FALSE(rcu_seq_in_progress(s));
	rcu_seq_start(&s);
	EXPECT_EQ(s, 0x101u);
	EXPECT_TRUE(rcu_seq_in_progress(s));
	EXPECT_EQ(rcu_seq_endval(s), 0x104u);
	rcu_seq_end(&s);
	EXPECT_EQ(s, 0x104u);
}

TEST(RcuSeq, SnapshotRows)
{
	// Idle: the next grace period suffices; in progress: the one after it.
	const struct { unsigned long cur, snap; } rows[] = {
		{ 0x100, 0x104 }, { 0x101, 0x108 }, { 0x102, 0x108 }, { 0x103, 0x108 },
		{ 0xfffffffc, 0x0 }, { 0xfffffffd, 0x4 },
	};
	for (auto r : rows) {
		EXPECT_EQ(rcu_seq_snap_value(r.cur), r.snap) << std::hex << r.cur;
		EXPECT_EQ((r.cur + 7) & ~3ul, r.snap);
	}
}

TEST(RcuSeq, DoneAndExactDone)
{
	const unsigned long snap = 0x108;
	EXPECT_TRUE(rcu_seq_done_value(0x108, snap));
	EXPECT_TRUE(rcu_seq_done_value(0x10c, snap));
	EXPECT_FALSE(rcu_seq_done_value(0x107, snap));
	// 1 to 8 below the snapshot is never exactly done; 9 below reads as wrapped all the way.
	for (unsigned long below = 1; below <= 8; below++)
		EXPECT_FALSE(rcu_seq_done_exact_value(snap - below, snap)) << below;
	EXPECT_TRUE(rcu_seq_done_exact_value(snap - 9, snap));
	EXPECT_TRUE(rcu_seq_done_exact_value(snap - 0x80000000ul, snap));
	EXPECT_FALSE(rcu_seq_done_value(snap - 9, snap));
	// Half the word later still counts as done.
	EXPECT_TRUE(rcu_seq_done_exact_value(snap + 0x7ffffffc, snap));
}

// Counts grace periods from start until the counter passes zero, checking every snapshot taken
// before a grace period is done right after it and not before.
static unsigned int periods_to_wrap(unsigned long start)
{
	unsigned long s = start;
	unsigned int n = 0;
	while (n < 1000) {
		unsigned long snap = rcu_seq_snap(&s);
		EXPECT_FALSE(rcu_seq_done(&s, snap));
		rcu_seq_start(&s);
		EXPECT_FALSE(rcu_seq_done(&s, snap));
		rcu_seq_end(&s);
		EXPECT_TRUE(rcu_seq_done(&s, snap));
		EXPECT_TRUE(rcu_seq_done_exact(&s, snap));
		EXPECT_TRUE(rcu_seq_lt(start, s));
		n++;
		if (s == 0)
			return n;
	}
	return n;
}

TEST(RcuSeq, WrapsAfterBootCounts)
{
	EXPECT_EQ(RCU_GP_SEQ_BOOT, 0xfffffb50u);
	EXPECT_EQ(periods_to_wrap(RCU_GP_SEQ_BOOT), 300u);
	// SRCU's counter starts 100 grace periods before zero.
	EXPECT_EQ(periods_to_wrap(0xfffffe70ul), 100u);
}

TEST(RcuSeq, CompletedCookie)
{
	EXPECT_EQ(RCU_GET_STATE_COMPLETED, 1u);
}

}  // namespace
