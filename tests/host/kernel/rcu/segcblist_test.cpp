// Segmented callback list rows: assignment, promotion, wrap, take-outs, adoption, disabled lists.
#include <gtest/gtest.h>

#include <zantor/rcu_segcblist.h>

namespace {

struct Fixture {
	rcu_segcblist list;
	rcu_head cbs[16];
	Fixture() { rcu_segcblist_setup(&list); }
	void add(int i) { rcu_segcblist_add_new(&list, &cbs[i]); }
	// The callbacks in list order, as indices.
	std::vector<int> order() const
	{
		std::vector<int> v;
		for (rcu_head *p = list.head; p; p = p->next)
			v.push_back((int)(p - cbs));
		return v;
	}
	std::vector<long> seglens() const
	{
		return { list.seglen[0], list.seglen[1], list.seglen[2], list.seglen[3] };
	}
};

std::vector<int> chain_order(const rcu_cb_chain &c, const rcu_head *base)
{
	std::vector<int> v;
	for (rcu_head *p = c.head; p; p = p->next)
		v.push_back((int)(p - base));
	return v;
}

TEST(RcuSegcblist, NextOnlyAssignMovesAllToWait)
{
	Fixture f;
	f.add(0); f.add(1); f.add(2);
	EXPECT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x104));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 0, 3, 0, 0 }));
	EXPECT_EQ(f.list.seg_gp_seq[RCU_WAIT_TAIL], 0x104u);
	EXPECT_EQ(f.list.seg_gp_seq[RCU_NEXT_READY_TAIL], 0x104u);
	EXPECT_TRUE(rcu_segcblist_segempty(&f.list, RCU_NEXT_READY_TAIL));
	EXPECT_TRUE(rcu_segcblist_segempty(&f.list, RCU_NEXT_TAIL));
	EXPECT_FALSE(rcu_segcblist_assign_gp(&f.list, 0x104));
	unsigned long seq = 0;
	EXPECT_TRUE(rcu_segcblist_next_gp_seq(&f.list, &seq));
	EXPECT_EQ(seq, 0x104u);
}

TEST(RcuSegcblist, LaterNumberGoesToNextReady)
{
	Fixture f;
	f.add(0);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x200));
	f.add(1); f.add(2);
	EXPECT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x204));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 0, 1, 2, 0 }));
	EXPECT_EQ(f.list.seg_gp_seq[RCU_WAIT_TAIL], 0x200u);
	EXPECT_EQ(f.list.seg_gp_seq[RCU_NEXT_READY_TAIL], 0x204u);
	// A third number cannot be held without a fifth segment.
	f.add(3);
	EXPECT_FALSE(rcu_segcblist_assign_gp(&f.list, 0x208));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 0, 1, 2, 1 }));
}

// An empty WAIT segment's number means nothing.
constexpr unsigned long NO_CHECK = 0x5a5a5a5a;

struct PromoteRow {
	unsigned long wait, ready, completed;
	std::vector<long> lens;
	unsigned long wait_after;
};

TEST(RcuSegcblist, PromoteDoneRows)
{
	const PromoteRow rows[] = {
		// Before WAIT's number: nothing moves.
		{ 0x200, 0x204, 0x1fc, { 0, 1, 2, 0 }, 0x200 },
		// At WAIT's number: WAIT is done and NEXT_READY slides down.
		{ 0x200, 0x204, 0x200, { 1, 2, 0, 0 }, 0x204 },
		// Both ended.
		{ 0x200, 0x204, 0x204, { 3, 0, 0, 0 }, NO_CHECK },
		// Across the 32-bit wrap: 0xfffffffc ended, 0x0 not yet.
		{ 0xfffffffc, 0x0, 0xfffffffc, { 1, 2, 0, 0 }, 0x0 },
		{ 0xfffffffc, 0x0, 0x4, { 3, 0, 0, 0 }, NO_CHECK },
		{ 0xfffffffc, 0x0, 0xfffffff8, { 0, 1, 2, 0 }, 0xfffffffc },
	};
	for (const PromoteRow &r : rows) {
		Fixture f;
		f.add(0);
		ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, r.wait));
		f.add(1); f.add(2);
		ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, r.ready));
		rcu_segcblist_promote_done(&f.list, r.completed);
		EXPECT_EQ(f.seglens(), r.lens) << std::hex << r.completed;
		if (r.wait_after != NO_CHECK) {
			EXPECT_EQ(f.list.seg_gp_seq[RCU_WAIT_TAIL], r.wait_after) << std::hex << r.completed;
		}
		EXPECT_EQ(f.order(), (std::vector<int>{ 0, 1, 2 }));
		EXPECT_EQ(rcu_segcblist_count_segments(&f.list), 3);
	}
}

TEST(RcuSegcblist, PromoteWaitOnlyLeavesNothingPending)
{
	Fixture f;
	f.add(0);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x10));
	rcu_segcblist_promote_done(&f.list, 0x10);
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 1, 0, 0, 0 }));
	EXPECT_FALSE(rcu_segcblist_has_pending(&f.list));
	EXPECT_TRUE(rcu_segcblist_has_done(&f.list));
}

TEST(RcuSegcblist, AddBehindPending)
{
	Fixture f;
	EXPECT_FALSE(rcu_segcblist_add_behind_pending(&f.list, &f.cbs[9]));
	EXPECT_EQ(f.list.len, 0);
	EXPECT_EQ(f.list.head, nullptr);

	// Only done callbacks: the barrier joins DONE.
	f.add(0);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x10));
	rcu_segcblist_promote_done(&f.list, 0x10);
	EXPECT_TRUE(rcu_segcblist_add_behind_pending(&f.list, &f.cbs[9]));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 2, 0, 0, 0 }));
	EXPECT_EQ(f.order(), (std::vector<int>{ 0, 9 }));
	EXPECT_EQ(f.list.len, 2);
	// A callback queued afterwards lands behind it in NEXT.
	f.add(1);
	EXPECT_EQ(f.order(), (std::vector<int>{ 0, 9, 1 }));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 2, 0, 0, 1 }));
}

TEST(RcuSegcblist, AddBehindPendingJoinsYoungest)
{
	Fixture f;
	f.add(0);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x10));
	EXPECT_TRUE(rcu_segcblist_add_behind_pending(&f.list, &f.cbs[9]));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 0, 2, 0, 0 }));
	f.add(1);
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 0, 2, 0, 1 }));
	EXPECT_EQ(f.order(), (std::vector<int>{ 0, 9, 1 }));
}

TEST(RcuSegcblist, TakeDoneAloneLeavesTailsAtHead)
{
	Fixture f;
	f.add(0); f.add(1);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x10));
	rcu_segcblist_promote_done(&f.list, 0x10);
	rcu_cb_chain chain;
	rcu_cb_chain_init(&chain);
	rcu_segcblist_take_done(&f.list, &chain);
	EXPECT_EQ(chain.len, 2);
	EXPECT_EQ(chain_order(chain, f.cbs), (std::vector<int>{ 0, 1 }));
	EXPECT_EQ(chain.tail, &f.cbs[1].next);
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
		EXPECT_EQ(f.list.tails[i], &f.list.head) << i;
	EXPECT_EQ(f.list.head, nullptr);
	EXPECT_EQ(f.list.len, 2);   // the invoker lowers it after invoking

	// Putting back one uninvoked callback restores it in front.
	rcu_cb_chain rest;
	rcu_cb_chain_init(&rest);
	rcu_head *first = rcu_cb_chain_pop(&chain);
	EXPECT_EQ(first, &f.cbs[0]);
	f.add(2);
	rcu_segcblist_put_back_done(&f.list, &chain);
	EXPECT_EQ(f.order(), (std::vector<int>{ 1, 2 }));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 1, 0, 0, 1 }));
	EXPECT_EQ(chain.head, nullptr);
}

TEST(RcuSegcblist, TakeDoneKeepsPendingBehind)
{
	Fixture f;
	f.add(0);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x10));
	f.add(1);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x14));
	f.add(2);
	rcu_segcblist_promote_done(&f.list, 0x10);
	rcu_cb_chain chain;
	rcu_cb_chain_init(&chain);
	rcu_segcblist_take_done(&f.list, &chain);
	EXPECT_EQ(chain_order(chain, f.cbs), (std::vector<int>{ 0 }));
	EXPECT_EQ(f.order(), (std::vector<int>{ 1, 2 }));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 0, 1, 0, 1 }));
	EXPECT_EQ(f.list.tails[RCU_DONE_TAIL], &f.list.head);
	EXPECT_EQ(f.list.tails[RCU_WAIT_TAIL], &f.cbs[1].next);
	EXPECT_EQ(f.list.tails[RCU_NEXT_TAIL], &f.cbs[2].next);
}

TEST(RcuSegcblist, AdoptKeepsSourceDoneFirst)
{
	Fixture dst, src;
	// Destination: one done (0), one waiting (1).
	dst.add(0);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&dst.list, 0x10));
	rcu_segcblist_promote_done(&dst.list, 0x10);
	dst.add(1);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&dst.list, 0x14));
	// Source: done (2, 3), waiting (4), new (5); its records live in dst's array for ordering.
	rcu_segcblist_add_new(&src.list, &dst.cbs[2]);
	rcu_segcblist_add_new(&src.list, &dst.cbs[3]);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&src.list, 0x10));
	rcu_segcblist_promote_done(&src.list, 0x10);
	rcu_segcblist_add_new(&src.list, &dst.cbs[4]);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&src.list, 0x14));
	rcu_segcblist_add_new(&src.list, &dst.cbs[5]);

	rcu_segcblist_adopt(&dst.list, &src.list);
	EXPECT_EQ(dst.order(), (std::vector<int>{ 2, 3, 0, 1, 4, 5 }));
	EXPECT_EQ(dst.seglens(), (std::vector<long>{ 3, 1, 0, 2 }));
	EXPECT_EQ(dst.list.len, 6);
	EXPECT_EQ(src.list.len, 0);
	EXPECT_EQ(src.list.head, nullptr);
	EXPECT_TRUE(rcu_segcblist_is_enabled(&src.list));
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
		EXPECT_EQ(src.list.tails[i], &src.list.head);
}

TEST(RcuSegcblist, DisabledListAnswersNothing)
{
	Fixture f;
	f.add(0); f.add(1);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x10));
	rcu_segcblist_promote_done(&f.list, 0x10);
	f.add(2);
	f.list.flags &= (u8)~SEGCBLIST_ENABLED;
	EXPECT_FALSE(rcu_segcblist_has_done(&f.list));
	EXPECT_FALSE(rcu_segcblist_has_pending(&f.list));
	EXPECT_EQ(rcu_segcblist_first(&f.list), nullptr);
	EXPECT_EQ(rcu_segcblist_first_pending(&f.list), nullptr);
	unsigned long seq = 7;
	EXPECT_FALSE(rcu_segcblist_next_gp_seq(&f.list, &seq));
	rcu_cb_chain chain;
	rcu_cb_chain_init(&chain);
	rcu_segcblist_take_done(&f.list, &chain);
	rcu_segcblist_take_pending(&f.list, &chain);
	EXPECT_EQ(chain.head, nullptr);
	EXPECT_EQ(chain.len, 0);
	EXPECT_EQ(f.order(), (std::vector<int>{ 0, 1, 2 }));
}

TEST(RcuSegcblist, TakePendingAndPutBack)
{
	Fixture f;
	f.add(0);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x10));
	rcu_segcblist_promote_done(&f.list, 0x10);
	f.add(1);
	ASSERT_TRUE(rcu_segcblist_assign_gp(&f.list, 0x14));
	f.add(2);
	rcu_cb_chain chain;
	rcu_cb_chain_init(&chain);
	rcu_segcblist_take_pending(&f.list, &chain);
	EXPECT_EQ(chain.len, 2);
	EXPECT_EQ(chain_order(chain, f.cbs), (std::vector<int>{ 1, 2 }));
	EXPECT_EQ(f.order(), (std::vector<int>{ 0 }));
	EXPECT_FALSE(rcu_segcblist_has_pending(&f.list));
	rcu_segcblist_put_back_pending(&f.list, &chain);
	EXPECT_EQ(f.order(), (std::vector<int>{ 0, 1, 2 }));
	EXPECT_EQ(f.seglens(), (std::vector<long>{ 1, 0, 0, 2 }));
}

TEST(RcuCbChain, PopAndSwapOut)
{
	rcu_head a, b, c;
	rcu_cb_chain src, dst;
	rcu_cb_chain_init(&src);
	rcu_cb_chain_add(&src, &a);
	rcu_cb_chain_add(&src, &b);
	b.next = nullptr;
	rcu_cb_chain_swap_out(&dst, &src, &c);
	EXPECT_EQ(dst.len, 2);
	EXPECT_EQ(dst.head, &a);
	EXPECT_EQ(src.len, 1);
	EXPECT_EQ(src.head, &c);
	EXPECT_EQ(rcu_cb_chain_pop(&dst), &a);
	EXPECT_EQ(rcu_cb_chain_pop(&dst), &b);
	EXPECT_EQ(rcu_cb_chain_pop(&dst), nullptr);
	EXPECT_EQ(dst.tail, &dst.head);
	EXPECT_EQ(dst.len, 0);
}

}  // namespace
