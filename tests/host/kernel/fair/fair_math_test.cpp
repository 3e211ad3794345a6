// Host tests of the fair class's arithmetic and tree: weight scaling, the average virtual
// runtime and its zero point, eligibility against an exact reference, the tree's augmented
// values, the pick of one queue, lag, placement, slices and the round-robin interval. Queues are
// built by hand on a bare cfs_rq (no run queue behind it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "../../../../kernel/sched/fair.h"

// The core's settings the arithmetic reads.
unsigned int sysctl_sched_base_slice = 700000;
unsigned int sysctl_sched_features = 0x05F0E7DF;

namespace {

struct FairQueue : ::testing::Test {
	struct cfs_rq cfs;
	std::vector<struct fair_entity> pool = std::vector<struct fair_entity>(64);
	unsigned int saved_features = sysctl_sched_features;

	void SetUp() override
	{
		fair_queue_init(&cfs, nullptr);
		cfs.zero_vruntime = 0;
	}
	void TearDown() override { sysctl_sched_features = saved_features; }

	struct fair_entity *entity(unsigned int i, u64 vruntime, u64 deadline, unsigned long weight = 1024,
				   u64 slice = 700000)
	{
		struct fair_entity *se = &pool[i];
		*se = {};
		se->load.weight = weight;
		se->vruntime = vruntime;
		se->deadline = deadline;
		se->slice = slice;
		return se;
	}
	// Queues se in the tree, as enqueue does for an entity that is not current.
	void queue(struct fair_entity *se)
	{
		fair_tree_insert(&cfs, se);
		se->queued = 1;
		cfs.nr_queued++;
	}
	void make_curr(struct fair_entity *se, bool queued)
	{
		se->queued = queued;
		cfs.curr = se;
		if (queued)
			cfs.nr_queued++;
	}
};

struct ScaleRow {
	unsigned long weight;
	u32 inverse;   // 0: computed by the call
	u64 delta;
	u64 expected;
};

TEST(FairScale, DeltaRows)
{
	static const ScaleRow rows[] = {
		{ 2048, 0, 1000000, 499999 },
		{ 335, 12820798, 1000000, 3056716 },
		{ 88761, 48388, 1000000, 11536 },
		{ 3, 1431655765, 1ULL << 33, 2932031006720ULL },   // the high half of delta counts
		{ 1024, 0, 1000000, 999999 },                      // why weight-1024 callers skip it
	};
	for (const ScaleRow &r : rows) {
		struct fair_entity se = {};
		se.load.weight = r.weight;
		se.load.inverse = r.inverse;
		EXPECT_EQ(fair_scale_delta(r.delta, &se), r.expected) << r.weight;
	}
	struct fair_entity se = {};
	se.load.weight = 2048;
	(void)fair_scale_delta(1, &se);
	EXPECT_EQ(se.load.inverse, 2097151u);
	se.load.weight = 1024;
	EXPECT_EQ(fair_scale_for(1000000, &se), 1000000u);
	se.load = { 0, 0 };
	(void)fair_scale_delta(1, &se);
	EXPECT_EQ(se.load.inverse, 0xFFFFFFFFu);
}

TEST_F(FairQueue, AverageRoundsDownAndMovesTheZeroPoint)
{
	cfs.zero_vruntime = 1000;
	cfs.weighted_key_sum = -1;
	cfs.weight_sum = 3;
	EXPECT_EQ(fair_avg_vruntime(&cfs), 999u);
	EXPECT_EQ(cfs.zero_vruntime, 999u);
	EXPECT_EQ(cfs.weighted_key_sum, 2);
}

TEST_F(FairQueue, LoneQueuedCurrentIsTheAverage)
{
	cfs.zero_vruntime = 5;
	make_curr(entity(0, 123456, 200000), true);
	EXPECT_TRUE(fair_entity_eligible(&cfs, cfs.curr));
	EXPECT_EQ(fair_avg_vruntime(&cfs), 123456u);
	EXPECT_EQ(cfs.zero_vruntime, 123456u);
	EXPECT_EQ(fair_pick_entity(&cfs, true), cfs.curr);
}

// Random queues: eligibility is exactly v <= V with V the weighted mean (checked without
// division as sum w_i (v_i - v) >= 0), before and after the zero point moves, and the average
// is that mean rounded down.
TEST_F(FairQueue, EligibilityMatchesExactMean)
{
	std::mt19937 rng(12345);
	static const unsigned long weights[] = { 3, 15, 335, 1024, 1277, 88761 };
	for (int round = 0; round < 300; round++) {
		SetUp();
		cfs.zero_vruntime = (u64)(rng() % 5000) - 2500;
		unsigned int n = 1 + rng() % 12;
		for (unsigned int i = 0; i < n; i++) {
			u64 v = (u64)(s64)((int)(rng() % 200001) - 100000);
			queue(entity(i, v, v + rng() % 1000000, weights[rng() % 6]));
		}
		pool[n] = {};
		if (rng() % 2)
			make_curr(entity(n, (u64)(s64)((int)(rng() % 200001) - 100000), 0, weights[rng() % 6]),
				  rng() % 3 != 0);

		auto exact_eligible = [&](s64 v) {
			s64 sum = 0;
			for (unsigned int i = 0; i <= n; i++) {
				struct fair_entity *se = &pool[i];
				if (!se->queued)
					continue;
				sum += (s64)se->load.weight * ((s64)se->vruntime - v);
			}
			return sum >= 0;
		};
		for (int probe = 0; probe < 40; probe++) {
			s64 v = (int)(rng() % 240001) - 120000;
			ASSERT_EQ(fair_vruntime_eligible(&cfs, (u64)v), exact_eligible(v)) << round << " " << v;
		}
		s64 avg = (s64)fair_avg_vruntime(&cfs);
		EXPECT_TRUE(exact_eligible(avg)) << round;
		EXPECT_FALSE(exact_eligible(avg + 1)) << round;
		for (int probe = 0; probe < 20; probe++) {
			s64 v = avg + (int)(rng() % 2001) - 1000;
			ASSERT_EQ(fair_vruntime_eligible(&cfs, (u64)v), exact_eligible(v)) << round << " " << v;
		}
	}
}

// After every insertion and removal: leftmost, the two sums, and every node's subtree values
// agree with a brute-force walk.
TEST_F(FairQueue, TreeKeepsSumsAndSubtreeValues)
{
	std::mt19937 rng(777);
	std::vector<bool> in(pool.size());
	std::function<void(struct rb_tree_node *)> check = [&](struct rb_tree_node *node) {
		if (!node)
			return;
		check(node->left);
		check(node->right);
		struct fair_entity *se = rb_entry(node, struct fair_entity, tree_node);
		u64 min_v = se->vruntime, min_s = se->slice, max_s = se->slice;
		for (struct rb_tree_node *c : { node->left, node->right }) {
			if (!c)
				continue;
			struct fair_entity *ce = rb_entry(c, struct fair_entity, tree_node);
			if ((s64)(ce->subtree_min_vruntime - min_v) < 0)
				min_v = ce->subtree_min_vruntime;
			min_s = std::min(min_s, ce->subtree_min_slice);
			max_s = std::max(max_s, ce->subtree_max_slice);
		}
		ASSERT_EQ(se->subtree_min_vruntime, min_v);
		ASSERT_EQ(se->subtree_min_slice, min_s);
		ASSERT_EQ(se->subtree_max_slice, max_s);
	};
	for (int step = 0; step < 2000; step++) {
		unsigned int i = rng() % pool.size();
		if (in[i]) {
			fair_tree_remove(&cfs, &pool[i]);
			in[i] = false;
		} else {
			u64 v = (u64)(s64)((int)(rng() % 100001) - 50000);
			entity(i, v, v + rng() % 50, 1 + rng() % 5000, 100000 + rng() % 5000000);
			fair_tree_insert(&cfs, &pool[i]);
			in[i] = true;
		}
		s64 key_sum = 0;
		u64 weight_sum = 0;
		struct fair_entity *first = nullptr;
		for (unsigned int j = 0; j < pool.size(); j++) {
			if (!in[j])
				continue;
			key_sum += (s64)(pool[j].vruntime - cfs.zero_vruntime) * (s64)pool[j].load.weight;
			weight_sum += pool[j].load.weight;
			if (!first || (s64)(pool[j].deadline - first->deadline) < 0)
				first = &pool[j];
		}
		ASSERT_EQ(cfs.weighted_key_sum, key_sum);
		ASSERT_EQ(cfs.weight_sum, weight_sum);
		if (first)
			ASSERT_EQ(fair_tree_first_entity(&cfs)->deadline, first->deadline);
		else
			ASSERT_EQ(fair_tree_first_entity(&cfs), nullptr);
		check(cfs.fair_tree.rb_root.rb_node);
		if (step % 50 == 0)
			(void)fair_avg_vruntime(&cfs);   // the zero point moves under a full tree
	}
}

TEST_F(FairQueue, EqualDeadlinesPickTheFirstInserted)
{
	struct fair_entity *a = entity(0, 0, 500);
	struct fair_entity *b = entity(1, 0, 500);
	queue(a);
	queue(b);
	EXPECT_EQ(fair_tree_first_entity(&cfs), a);
	EXPECT_EQ(fair_pick_entity(&cfs, true), a);
}

TEST_F(FairQueue, IneligibleLeftmostGivesTheEarliestEligibleDeadline)
{
	struct fair_entity *late = entity(0, 300, 310);      // leftmost, above V
	struct fair_entity *smallest = entity(1, 0, 1000);
	struct fair_entity *earliest = entity(2, 100, 500);
	queue(late);
	queue(smallest);
	queue(earliest);
	EXPECT_EQ(fair_tree_first_entity(&cfs), late);
	EXPECT_EQ(fair_pick_entity(&cfs, true), earliest);
}

TEST_F(FairQueue, ProtectedCurrentAgainstAnEarlierDeadline)
{
	struct fair_entity *curr = entity(0, 0, 1000);
	curr->protected_vruntime = 500;
	make_curr(curr, true);
	struct fair_entity *other = entity(1, 0, 200);
	queue(other);
	EXPECT_EQ(fair_pick_entity(&cfs, true), curr);
	EXPECT_EQ(fair_pick_entity(&cfs, false), other);
	curr->protected_vruntime = 0;   // protection over: deadlines decide
	EXPECT_EQ(fair_pick_entity(&cfs, true), other);
	other->deadline = 2000;         // (not re-sorted: one node) the current one's is earlier
	EXPECT_EQ(fair_pick_entity(&cfs, false), curr);
}

TEST_F(FairQueue, NoEligibleEntityAndNoQueuedCurrentPicksNothing)
{
	queue(entity(0, 100, 200));
	queue(entity(1, 200, 300));
	make_curr(entity(2, 0, 100), false);
	cfs.weighted_key_sum -= 1000000;   // the average far below every entity
	EXPECT_EQ(fair_pick_entity(&cfs, true), nullptr);
}

TEST_F(FairQueue, EligibleNextBuddyWinsWhilePickBuddyIsOn)
{
	struct fair_entity *first = entity(0, 0, 100);
	struct fair_entity *buddy = entity(1, 0, 900);
	queue(first);
	queue(buddy);
	cfs.next = buddy;
	EXPECT_EQ(fair_pick_entity(&cfs, true), buddy);
	sysctl_sched_features &= ~SCHED_FEAT_PICK_BUDDY;
	EXPECT_EQ(fair_pick_entity(&cfs, true), first);
}

TEST_F(FairQueue, LagIsClampedToTheLargestSlicePlusOneMillisecond)
{
	queue(entity(0, 0, 10, 1024, 3000000));
	struct fair_entity *se = entity(1, 0, 0, 2048);
	EXPECT_EQ(fair_entity_lag(&cfs, se, 1000), 1000);
	EXPECT_EQ(fair_entity_lag(&cfs, se, 1ULL << 40), (s64)fair_scale_delta(4000000, se));
	se->vruntime = 1ULL << 40;
	EXPECT_EQ(fair_entity_lag(&cfs, se, 0), -(s64)fair_scale_delta(4000000, se));
}

// V - L x (W + w) / W: once the entity has joined (and moved the average by its own weight), its
// lag against the new average is L again.
TEST_F(FairQueue, PlacementKeepsTheLag)
{
	struct PlaceRow {
		s64 lag;
		unsigned long weight;
	};
	static const PlaceRow rows[] = { { 30000, 1024 }, { -45000, 335 }, { 7000, 88761 }, { -1, 3 } };
	for (const PlaceRow &r : rows) {
		SetUp();
		queue(entity(0, 1000, 5000, 1024));
		queue(entity(1, 4000, 9000, 2048));
		make_curr(entity(2, 2500, 9000, 820), true);
		u64 W = 1024 + 2048 + 820;
		u64 avg = fair_avg_vruntime(&cfs);
		struct fair_entity *se = entity(3, 0, 0, r.weight);
		se->lag = r.lag;
		fair_place_entity(&cfs, se, 0);
		s64 scaled = r.lag * (s64)(W + r.weight) / (s64)W;
		EXPECT_NEAR((double)(s64)se->vruntime, (double)((s64)avg - scaled), 1.0) << r.lag;
		EXPECT_EQ(se->deadline, se->vruntime + fair_scale_for(700000, se));
		queue(se);
		s64 lag_after = (s64)(fair_avg_vruntime(&cfs) - se->vruntime);
		EXPECT_NEAR((double)lag_after, (double)r.lag, 1.0) << r.lag;
	}
}

TEST_F(FairQueue, PlacementDeadlines)
{
	queue(entity(0, 1000, 5000));
	struct fair_entity *fresh = entity(1, 0, 0, 2048);
	fair_place_entity(&cfs, fresh, QUEUE_INITIAL);
	EXPECT_EQ(fresh->vruntime, 1000u);   // no lag: at the average
	EXPECT_EQ(fresh->deadline, 1000 + fair_scale_delta(700000, fresh) / 2);

	struct fair_entity *back = entity(2, 0, 300);   // dequeued without sleeping
	back->relative_deadline = 1;
	back->slice_is_custom = 1;
	back->slice = 2000000;
	fair_place_entity(&cfs, back, QUEUE_INITIAL);
	EXPECT_EQ(back->deadline, back->vruntime + 300);
	EXPECT_EQ(back->relative_deadline, 0);
	EXPECT_EQ(back->slice, 2000000u);   // a custom slice is kept
}

TEST_F(FairQueue, DeadlineStartsANewSliceOnlyOnceReached)
{
	struct fair_entity *se = entity(0, 100, 1000);
	make_curr(se, true);
	EXPECT_FALSE(fair_update_deadline(&cfs, se));
	se->vruntime = 1000;
	se->slice = 1;
	EXPECT_TRUE(fair_update_deadline(&cfs, se));
	EXPECT_EQ(se->slice, 700000u);
	EXPECT_EQ(se->deadline, 701000u);
	EXPECT_EQ(cfs.zero_vruntime, 1000u);
}

TEST_F(FairQueue, ProtectionEndsAfterTheQueuesSmallestSlice)
{
	queue(entity(0, 0, 100, 1024, 300000));
	struct fair_entity *se = entity(1, 1000, 701000);
	fair_set_protect_slice(&cfs, se);
	EXPECT_EQ(se->protected_vruntime, 301000u);
	sysctl_sched_features &= ~SCHED_FEAT_RUN_TO_PARITY;   // the normalized slice: no shorter
	fair_set_protect_slice(&cfs, se);
	EXPECT_EQ(se->protected_vruntime, 701000u);
}

TEST(FairSlice, BaseSliceScaling)
{
	struct Row {
		unsigned int mode, cpus;
		u64 slice;
	};
	static const Row rows[] = {
		{ SCHED_TUNABLESCALING_LOG, 1, 700000 },    { SCHED_TUNABLESCALING_LOG, 2, 1400000 },
		{ SCHED_TUNABLESCALING_LOG, 8, 2800000 },   { SCHED_TUNABLESCALING_LOG, 16, 2800000 },
		{ SCHED_TUNABLESCALING_LINEAR, 3, 2100000 }, { SCHED_TUNABLESCALING_LINEAR, 12, 5600000 },
		{ SCHED_TUNABLESCALING_NONE, 8, 700000 },   { SCHED_TUNABLESCALING_LINEAR, 0, 700000 },
	};
	for (const Row &r : rows)
		EXPECT_EQ((u64)fair_slice_factor(r.mode, r.cpus) * normalized_base_slice, r.slice)
			<< r.mode << "/" << r.cpus;
}

TEST(FairSlice, RoundRobinIntervalTruncatesToTicks)
{
	static struct run_queue rq;
	static struct task_struct p;
	rq.cfs.load.weight = 1024;
	p.se.slice = 700000;
	EXPECT_EQ(fair_rr_interval(&rq, &p), 0u);
	p.se.slice = 3000000;
	EXPECT_EQ(fair_rr_interval(&rq, &p), 3u);
	rq.cfs.load.weight = 0;
	EXPECT_EQ(fair_rr_interval(&rq, &p), 0u);
}

} // namespace
