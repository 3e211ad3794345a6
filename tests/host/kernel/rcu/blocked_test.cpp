// Blocked-reader list: the 16 insertion states and the blocker pointers.
#include <gtest/gtest.h>

#include "blocked.h"

namespace {

enum Place { HEAD, TAIL, AFTER_EXP, AFTER_GP };

struct Row {
	unsigned int state;
	Place place;
};

const Row rows[] = {
	{ 0, HEAD }, { 1, TAIL }, { 2, TAIL }, { 3, TAIL },
	{ 4, HEAD }, { 5, AFTER_EXP }, { 6, HEAD }, { 7, AFTER_EXP },
	{ 8, HEAD }, { 9, TAIL }, { 10, AFTER_GP }, { 11, TAIL },
	{ 12, HEAD }, { 13, AFTER_EXP }, { 14, AFTER_GP }, { 15, TAIL },
};

TEST(RcuBlocked, InsertionTable)
{
	for (const Row &r : rows) {
		// Fixture: a reader blocking nothing (a), a normal blocker (g), one blocking both (b).
		list_head blkd, a, g, b, t;
		INIT_LIST_HEAD(&blkd);
		list_add_tail(&a, &blkd);
		list_add_tail(&g, &blkd);
		list_add_tail(&b, &blkd);
		list_head *gp = (r.state & RCU_BLKD_GP_TASKS) ? &g : nullptr;
		list_head *exp = (r.state & RCU_BLKD_EXP_TASKS) ? &b : nullptr;

		rcu_blkd_insert(&blkd, &gp, &exp, &t, r.state);

		list_head *expect_prev = nullptr;
		switch (r.place) {
		case HEAD: expect_prev = &blkd; break;
		case TAIL: expect_prev = &b; break;
		case AFTER_EXP: expect_prev = &b; break;
		case AFTER_GP: expect_prev = &g; break;
		}
		EXPECT_EQ(t.prev, expect_prev) << "state " << r.state;
		if (r.place == TAIL) {
			EXPECT_EQ(t.next, &blkd) << "state " << r.state;
		}
		EXPECT_EQ(list_count_nodes(&blkd), 4u);

		list_head *want_gp = (r.state & RCU_BLKD_GP_TASKS) ? &g
				     : (r.state & RCU_BLKD_GP_WAITS) ? &t : nullptr;
		list_head *want_exp = (r.state & RCU_BLKD_EXP_TASKS) ? &b
				      : (r.state & RCU_BLKD_EXP_WAITS) ? &t : nullptr;
		EXPECT_EQ(gp, want_gp) << "state " << r.state;
		EXPECT_EQ(exp, want_exp) << "state " << r.state;
	}
}

TEST(RcuBlocked, RemoveMovesPointersOn)
{
	list_head blkd, x, y;
	INIT_LIST_HEAD(&blkd);
	list_head *gp = nullptr, *exp = nullptr;
	rcu_blkd_insert(&blkd, &gp, &exp, &x, RCU_BLKD_GP_WAITS | RCU_BLKD_EXP_WAITS);
	rcu_blkd_insert(&blkd, &gp, &exp, &y, RCU_BLKD_GP_TASKS | RCU_BLKD_EXP_TASKS | 3);
	EXPECT_EQ(gp, &x);
	EXPECT_EQ(exp, &x);
	rcu_blkd_remove(&blkd, &gp, &exp, &x);
	EXPECT_EQ(gp, &y);
	EXPECT_EQ(exp, &y);
	rcu_blkd_remove(&blkd, &gp, &exp, &y);
	EXPECT_EQ(gp, nullptr);
	EXPECT_EQ(exp, nullptr);
	EXPECT_TRUE(list_empty(&blkd));
}

}  // namespace
