// SRCU's grace-period numbers: a domain starts 100 grace periods before the counter wraps, and
// waiting, polling and snapshots keep working across the wrap.
#include <gtest/gtest.h>

#include <zantor/srcutree.h>

#include "rcu_seq.h"

namespace {

TEST(SrcuSeq, InitialValueWrapsAfterHundred)
{
	unsigned long seq = SRCU_GP_SEQ_INITIAL;
	EXPECT_EQ(seq, 0xfffffe70ul);
	EXPECT_EQ(rcu_seq_state(seq), 0u);
	for (int gp = 1; gp <= 100; gp++) {
		unsigned long cookie = rcu_seq_snap_value(seq);
		ASSERT_FALSE(rcu_seq_done_exact_value(seq, cookie)) << gp;
		rcu_seq_start(&seq);
		ASSERT_EQ(rcu_seq_state(seq), 1u);
		// The second phase of the scan: after the flip.
		seq = (seq & ~RCU_SEQ_STATE_MASK) | 2;
		ASSERT_FALSE(rcu_seq_done_exact_value(seq, cookie)) << gp;
		rcu_seq_end(&seq);
		ASSERT_TRUE(rcu_seq_done_exact_value(seq, cookie)) << gp;
		ASSERT_EQ(seq == 0, gp == 100) << gp;
	}
	EXPECT_EQ(seq, 0ul);
}

TEST(SrcuSeq, SnapshotDuringEitherPhaseNeedsTheNextGracePeriod)
{
	const unsigned long rows[][2] = {
		{ 0xfffffe70ul, 0xfffffe74ul },   // idle: the next one
		{ 0xfffffe71ul, 0xfffffe78ul },   // scanning the old index: one more
		{ 0xfffffe72ul, 0xfffffe78ul },   // after the flip: one more
		{ 0xfffffffeul, 0x00000004ul },   // across the wrap
	};
	for (const auto &r : rows)
		EXPECT_EQ(rcu_seq_snap_value(r[0]), r[1]) << std::hex << r[0];
}

TEST(SrcuSeq, StaticDomainIsMarkedNotSetUp)
{
	EXPECT_NE(rcu_seq_state(SRCU_GP_SEQ_INITIAL_STATIC), 0u);
	EXPECT_EQ(SRCU_GP_SEQ_INITIAL_STATIC & ~RCU_SEQ_STATE_MASK, SRCU_GP_SEQ_INITIAL);
}

} // namespace
