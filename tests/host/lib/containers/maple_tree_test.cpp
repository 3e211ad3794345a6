// Maple tree: table rows for the exact behaviours, and seeded randomised runs against an
// interval-map oracle with the invariant checker after every step.
#include <zantor/maple_tree.h>
#include <zantor/xarray.h>

#include "lib/containers/maple_check.h"
#include "maple_tree_trace.h"
#include "containers_shim.h"
#include "core_shim.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

constexpr uint32_t MAXI = 0xFFFFFFFFu;

void *E(uint32_t v) { return xa_mk_value(v); }
std::string check_iteration(maple_tree *mt, const std::vector<mt_range> &want);
maple_node *node_of(void *ref);

class Maple : public ::testing::Test {
protected:
	maple_tree mt;
	void SetUp() override
	{
		shim_reset();
		shim_slab_reset();
		maple_tree_cache_init();
		mt_init_flags(&mt, 0);
	}
	void TearDown() override
	{
		mtree_destroy(&mt);
		shim_rcu_end_grace_period();
		EXPECT_EQ(shim_cache_live("maple_node"), 0);
		shim_slab_reset();
	}
	void init(uint32_t flags) { mt_init_flags(&mt, flags); }
	std::vector<mt_range> ranges()
	{
		std::vector<mt_range> r;
		std::string err = mt_check(&mt, &r);
		EXPECT_EQ(err, "");
		return r;
	}
	unsigned root_kind_end()
	{
		uintptr_t ref = (uintptr_t)mt.root & ~(uintptr_t)2;
		maple_node *n = (maple_node *)(ref & ~(uintptr_t)0xff);
		uint32_t p = n->mr.pivot[30];
		return !p ? ((uint8_t *)n)[252] : 31;
	}
};

TEST_F(Maple, DirectEntryAtZero)
{
	ASSERT_EQ(mtree_store(&mt, 0, E(1), GFP_KERNEL), 0);
	EXPECT_EQ(mt.root, E(1));
	EXPECT_EQ(mt_height(&mt), 0u);
	EXPECT_EQ(mtree_load(&mt, 0), E(1));
	EXPECT_EQ(mtree_load(&mt, 1), nullptr);
	// An internal entry cannot sit in the root word: a leaf is built instead.
	ASSERT_EQ(mtree_store(&mt, 0, XA_ZERO_ENTRY, GFP_KERNEL), 0);
	EXPECT_EQ(mt_height(&mt), 1u);
	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
	EXPECT_EQ(mt_check(&mt), "");
}

TEST_F(Maple, RangeNextToDirectEntry)
{
	ASSERT_EQ(mtree_store(&mt, 0, E(1), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store_range(&mt, 5, 10, E(2), GFP_KERNEL), 0);
	std::vector<mt_range> want = {{0, 0, E(1)}, {5, 10, E(2)}};
	EXPECT_EQ(ranges(), want);
	maple_node *n = (maple_node *)((uintptr_t)mt.root & ~(uintptr_t)0xff);
	EXPECT_EQ(n->mr.pivot[0], 0u);
	EXPECT_EQ(n->mr.pivot[1], 4u);
	EXPECT_EQ(n->mr.pivot[2], 10u);
	EXPECT_EQ(n->mr.pivot[3], MAXI);
	EXPECT_EQ(((uint8_t *)n)[252], 3);
}

TEST_F(Maple, ReservedEntriesAndBadRanges)
{
	EXPECT_EQ(mtree_store_range(&mt, 1, 2, xa_mk_internal(256), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_store_range(&mt, 3, 4, xa_mk_internal(1), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(mtree_store_range(&mt, 5, 4, E(1), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_store_range(&mt, 7, 9, XA_ZERO_ENTRY, GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&mt, 8), nullptr);
	EXPECT_EQ(mtree_insert(&mt, 8, E(1), GFP_KERNEL), -EEXIST);
	u32 index = 0;
	EXPECT_EQ(mt_find(&mt, &index, MAXI), nullptr);
}

TEST_F(Maple, InsertAndEraseWholeRange)
{
	ASSERT_EQ(mtree_insert_range(&mt, 100, 200, E(7), GFP_KERNEL), 0);
	auto before = ranges();
	EXPECT_EQ(mtree_insert(&mt, 150, E(8), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 50, 100, E(8), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(ranges(), before);
	EXPECT_EQ(mtree_insert(&mt, 99, E(9), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_erase(&mt, 120), E(7));
	EXPECT_EQ(mtree_load(&mt, 100), nullptr);
	EXPECT_EQ(mtree_load(&mt, 200), nullptr);
	std::vector<mt_range> want = {{99, 99, E(9)}};
	EXPECT_EQ(ranges(), want);
}

TEST_F(Maple, EndsOfTheIndexSpace)
{
	ASSERT_EQ(mtree_store_range(&mt, 0xFFFFFF00u, MAXI, E(3), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store(&mt, 0, E(4), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&mt, MAXI), E(3));
	u32 index = 1;
	EXPECT_EQ(mt_find(&mt, &index, MAXI), E(3));
	EXPECT_EQ(index, 0u);
	EXPECT_EQ(mt_find_after(&mt, &index, MAXI), nullptr);
	EXPECT_EQ(mtree_erase(&mt, MAXI), E(3));
	EXPECT_EQ(mtree_load(&mt, 0xFFFFFF00u), nullptr);
	ASSERT_EQ(mtree_store_range(&mt, 0, MAXI, E(5), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&mt, 12345), E(5));
	EXPECT_EQ(mtree_erase(&mt, 7), E(5));
	EXPECT_EQ(mt.root, nullptr);
	EXPECT_EQ(mt_check(&mt), "");
}

TEST_F(Maple, FullRootLeafSplits)
{
	for (u32 i = 0; i < 31; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 9, E(i), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store_range(&mt, 310, MAXI, E(99), GFP_KERNEL), 0);
	// 32 ranges: the root leaf is full.
	ASSERT_EQ(mt_height(&mt), 1u);
	EXPECT_EQ(root_kind_end(), 31u);
	ASSERT_EQ(mtree_store_range(&mt, 10, 14, E(100), GFP_KERNEL), 0);
	EXPECT_EQ(mt_height(&mt), 2u);
	EXPECT_EQ(mt_count_nodes(&mt), 3u);
	maple_node *root = (maple_node *)((uintptr_t)mt.root & ~(uintptr_t)0xff);
	maple_node *left = (maple_node *)((uintptr_t)root->mr.slot[0] & ~(uintptr_t)0xff);
	maple_node *right = (maple_node *)((uintptr_t)root->mr.slot[1] & ~(uintptr_t)0xff);
	EXPECT_EQ(((uint8_t *)left)[252], 16);
	EXPECT_EQ(((uint8_t *)right)[252], 15);
	EXPECT_EQ(mt_check(&mt), "");
}

TEST_F(Maple, ManyEntriesThenEraseShrinks)
{
	for (u32 i = 0; i < 2000; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 4, i * 4 + 2, E(i), GFP_KERNEL), 0);
	EXPECT_GE(mt_height(&mt), 3u);
	EXPECT_EQ(check_iteration(&mt, ranges()), "");
	for (u32 i = 0; i < 2000; i++) {
		ASSERT_EQ(mtree_erase(&mt, i * 4 + 1), E(i));
		ASSERT_EQ(mt_check(&mt), "") << i;
	}
	EXPECT_EQ(mt.root, nullptr);
	EXPECT_EQ(mt_height(&mt), 0u);
}

TEST_F(Maple, GapSearchRows)
{
	init(MAPLE_ALLOC_RANGE);
	maple_state mas;
	mas_init(&mas, &mt, 0, 0);
	ASSERT_EQ(mas_empty_area(&mas, 5, 100, 1), 0);
	EXPECT_EQ(mas.index, 5u);
	ASSERT_EQ(mtree_store(&mt, 0, E(1), GFP_KERNEL), 0);
	mas_init(&mas, &mt, 0, 0);
	ASSERT_EQ(mas_empty_area(&mas, 0, 100, 3), 0);
	EXPECT_EQ(mas.index, 1u);
	EXPECT_EQ(mas.last, 3u);
	mas_init(&mas, &mt, 0, 0);
	EXPECT_EQ(mas_empty_area(&mas, 0, 2, 3), -EBUSY);

	mtree_destroy(&mt);
	init(MAPLE_ALLOC_RANGE);
	ASSERT_EQ(mtree_store_range(&mt, 0, 9, E(1), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store_range(&mt, 20, 29, E(2), GFP_KERNEL), 0);
	struct {
		u32 min, max, size;
		bool rev;
		int ret;
		u32 index, last;
	} rows[] = {
		{0, 100, 10, false, 0, 10, 19},
		{0, 100, 11, false, 0, 30, 40},
		{0, 25, 10, true, 0, 10, 19},
		{0, 25, 11, true, -EBUSY, 0, 0},
		{5, 4, 1, false, -EINVAL, 0, 0},
		{0, 9, 11, false, -EINVAL, 0, 0},
		{0, 100, 0, false, -EINVAL, 0, 0},
	};
	for (auto &r : rows) {
		mas_init(&mas, &mt, 0, 0);
		int ret = r.rev ? mas_empty_area_rev(&mas, r.min, r.max, r.size)
				: mas_empty_area(&mas, r.min, r.max, r.size);
		EXPECT_EQ(ret, r.ret) << r.min << " " << r.max << " " << r.size;
		if (!ret) {
			EXPECT_EQ(mas.index, r.index);
			EXPECT_EQ(mas.last, r.last);
		}
	}
	u32 start;
	EXPECT_EQ(mtree_alloc_range(&mt, &start, E(3), 5, 0, 100, GFP_KERNEL), 0);
	EXPECT_EQ(start, 10u);
	EXPECT_EQ(mtree_alloc_rrange(&mt, &start, E(4), 5, 0, 100, GFP_KERNEL), 0);
	EXPECT_EQ(start, 96u);
	EXPECT_EQ(mt_check(&mt), "");
}

// A positioned state searches on from where it stands: two slots back in its leaf, or from the
// neighbouring leaf when it stands at one of the first two slots.
TEST_F(Maple, GapSearchContinuesFromPosition)
{
	init(MAPLE_ALLOC_RANGE);
	// One-index gaps at 4i + 3; every leaf starts on one and ends on an entry.
	for (u32 i = 0; i < 200; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 4, i * 4 + 2, E(i), GFP_KERNEL), 0);
	ASSERT_EQ(mt_height(&mt), 2u);
	maple_node *root = node_of(mt.root);
	u32 leaf0_max = root->mr.pivot[0], leaf1_min = leaf0_max + 1, leaf2_min = root->mr.pivot[1] + 1;
	struct {
		u32 at;
		bool rev;
		u32 want;
	} rows[] = {
		{leaf1_min, false, leaf2_min},      // slot 0: on to the next leaf
		{leaf1_min + 9, false, leaf1_min + 8},  // slot 5: from slot 3
		{leaf1_min, true, leaf0_max - 3},   // slot 0: back to the previous leaf
		{leaf1_min + 9, true, leaf1_min + 4},   // slot 5: down from slot 3
	};
	for (auto &r : rows) {
		maple_state mas;
		mas_init(&mas, &mt, r.at, r.at);
		mtree_lock(&mt);
		mas_walk(&mas);
		int ret = r.rev ? mas_empty_area_rev(&mas, 0, MAXI, 1) : mas_empty_area(&mas, 0, MAXI, 1);
		mtree_unlock(&mt);
		ASSERT_EQ(ret, 0) << r.at << " rev " << r.rev;
		EXPECT_EQ(mas.index, r.want) << r.at << " rev " << r.rev;
	}
}

TEST_F(Maple, AllocOnPlainTreeRefused)
{
	u32 start;
	EXPECT_EQ(mtree_alloc_range(&mt, &start, E(1), 1, 0, 10, GFP_KERNEL), -EINVAL);
	u32 next = 0;
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, E(1), 0, 10, &next, GFP_KERNEL), -EINVAL);
}

TEST_F(Maple, CyclicWraps)
{
	init(MAPLE_ALLOC_RANGE);
	u32 start, next = 0;
	ASSERT_EQ(mtree_alloc_cyclic(&mt, &start, E(1), 3, 0x7ffffffe, &next, GFP_KERNEL), 0);
	EXPECT_EQ(start, 3u);
	next = 0x7ffffffe + 1;
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, E(2), 3, 0x7ffffffe, &next, GFP_KERNEL), 1);
	EXPECT_EQ(start, 4u);

	next = MAXI;
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, E(3), 1, MAXI, &next, GFP_KERNEL), 0);
	EXPECT_EQ(start, MAXI);
	EXPECT_EQ(next, 0u);
	EXPECT_TRUE(mt.flags & MAPLE_ALLOC_WRAPPED);
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, E(4), 1, MAXI, &next, GFP_KERNEL), 1);
	EXPECT_EQ(start, 1u);
	EXPECT_FALSE(mt.flags & MAPLE_ALLOC_WRAPPED);
	EXPECT_EQ(mt_check(&mt), "");
}

TEST_F(Maple, StoreKindsAndNodeCounts)
{
	// One root leaf: [0-5] [6-9] [10-15] [16-19] ... [90-95] [96-max], end 19 (a root leaf
	// below the minimum data would turn every change into a node store).
	for (u32 i = 0; i < 10; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 5, E(i), GFP_KERNEL), 0);
	ASSERT_EQ(root_kind_end(), 19u);
	struct {
		u32 first, last;
		bool rcu;
		u32 kind, nodes;
	} rows[] = {
		{10, 15, false, store_exact_fit, 0},
		{10, 15, true, store_exact_fit, 0},
		{10, 16, false, store_slot, 0},
		{10, 16, true, store_slot, 0},
		{12, 22, false, store_slot, 0},
		{12, 22, true, store_node, 1},
		{11, 17, false, store_node, 0},
		{11, 12, true, store_node, 1},
		{200, 210, false, store_append, 0},
		{200, 210, true, store_node, 1},
		{0, MAXI, false, store_new_root, 1},
	};
	for (auto &r : rows) {
		if (r.rcu)
			mt_set_in_rcu(&mt);
		else
			mt_clear_in_rcu(&mt);
		maple_state mas;
		mas_init(&mas, &mt, r.first, r.last);
		mtree_lock(&mt);
		ASSERT_EQ(mas_preallocate(&mas, E(77), GFP_KERNEL), 0);
		EXPECT_EQ(mas.store_kind, r.kind) << r.first << "-" << r.last << " rcu " << r.rcu;
		long tree_nodes = mt_count_nodes(&mt);
		EXPECT_EQ(shim_cache_live("maple_node") - tree_nodes, (long)r.nodes) << r.first << "-" << r.last;
		mas_destroy(&mas);
		mtree_unlock(&mt);
		EXPECT_EQ(shim_cache_live("maple_node"), tree_nodes);
	}
	// The stores themselves, each checked against its expected result.
	for (auto &r : rows) {
		if (r.rcu)
			mt_set_in_rcu(&mt);
		else
			mt_clear_in_rcu(&mt);
		maple_state mas;
		mas_init(&mas, &mt, r.first, r.last);
		mtree_lock(&mt);
		ASSERT_EQ(mas_preallocate(&mas, E(1000 + r.first), GFP_KERNEL), 0);
		mas_store_prealloc(&mas, E(1000 + r.first));
		mtree_unlock(&mt);
		EXPECT_EQ(mtree_load(&mt, r.first), E(1000 + r.first));
		EXPECT_EQ(mtree_load(&mt, r.last), E(1000 + r.first));
		ASSERT_EQ(mt_check(&mt), "");
	}
	shim_rcu_end_grace_period();
	EXPECT_EQ(shim_cache_live("maple_node"), (long)mt_count_nodes(&mt));
}

TEST_F(Maple, IteratorPreparation)
{
	for (u32 i = 1; i <= 5; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 4, E(i), GFP_KERNEL), 0);
	maple_state mas;
	mas_init(&mas, &mt, 0, 0);
	// start: a find walks and steps to the first entry.
	EXPECT_EQ(mas_find(&mas, MAXI), E(1));
	EXPECT_EQ(mas.index, 10u);
	EXPECT_EQ(mas.last, 14u);
	EXPECT_EQ(mas_next(&mas, MAXI), E(2));
	// paused: resumes after the range it stood at.
	mas_pause(&mas);
	EXPECT_EQ(mas_find(&mas, MAXI), E(3));
	EXPECT_EQ(mas_prev(&mas, 0), E(2));
	// overflow: the limit stops the iteration and keeps the position.
	EXPECT_EQ(mas_next(&mas, 25), nullptr);
	EXPECT_EQ(mas.status, (u32)state_overflow);
	EXPECT_EQ(mas_next(&mas, MAXI), E(3));
	// underflow.
	mas_set(&mas, 35);
	EXPECT_EQ(mas_prev(&mas, 30), E(3));
	mas_set(&mas, 30);
	EXPECT_EQ(mas_prev(&mas, 30), nullptr);
	EXPECT_EQ(mas.status, (u32)state_underflow);
	// range iteration returns the empty ranges too.
	mas_set(&mas, 0);
	EXPECT_EQ(mas_find_range(&mas, MAXI), nullptr);
	EXPECT_EQ(mas.last, 9u);
	EXPECT_EQ(mas_next_range(&mas, MAXI), E(1));
	// reverse find from the end.
	mas_set(&mas, MAXI);
	EXPECT_EQ(mas_find_rev(&mas, 0), E(5));
	// error: every iterator returns 0.
	mas.status = state_error;
	EXPECT_EQ(mas_next(&mas, MAXI), nullptr);
	EXPECT_EQ(mas_find(&mas, MAXI), nullptr);
	// none and root on a tree holding a direct entry.
	mtree_destroy(&mt);
	ASSERT_EQ(mtree_store(&mt, 0, E(9), GFP_KERNEL), 0);
	mas_init(&mas, &mt, 0, 0);
	EXPECT_EQ(mas_walk(&mas), E(9));
	EXPECT_EQ(mas.status, (u32)state_root);
	EXPECT_EQ(mas_next(&mas, MAXI), nullptr);
	EXPECT_EQ(mas.status, (u32)state_none);
	EXPECT_EQ(mas.index, 1u);
	EXPECT_EQ(mt_prev(&mt, 5, 0), E(9));
}

TEST_F(Maple, WalkReportsEmptyRange)
{
	maple_state mas;
	mas_init(&mas, &mt, 7, 7);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 0u);
	EXPECT_EQ(mas.last, MAXI);
	ASSERT_EQ(mtree_store_range(&mt, 10, 20, E(1), GFP_KERNEL), 0);
	mas_set(&mas, 30);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 21u);
	EXPECT_EQ(mas.last, MAXI);
}

TEST_F(Maple, DuplicateCopiesEverything)
{
	init(MAPLE_ALLOC_RANGE);
	for (u32 i = 0; i < 500; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 7, i * 7 + 3, E(i), GFP_KERNEL), 0);
	maple_tree copy;
	mt_init_flags(&copy, 0);
	EXPECT_EQ(mtree_dup(&mt, &copy, GFP_KERNEL), -EINVAL);
	mt_init_flags(&copy, MAPLE_ALLOC_RANGE);
	ASSERT_EQ(mtree_dup(&mt, &copy, GFP_KERNEL), 0);
	std::vector<mt_range> a, b;
	ASSERT_EQ(mt_check(&mt, &a), "");
	ASSERT_EQ(mt_check(&copy, &b), "");
	EXPECT_EQ(a, b);
	EXPECT_EQ(mt_count_nodes(&mt), mt_count_nodes(&copy));
	EXPECT_EQ(mt_height(&mt), mt_height(&copy));
	// Node for node: pivots, gaps, metadata and entries equal; child references differ only
	// in their address.
	std::vector<std::pair<uintptr_t, uintptr_t>> work{{(uintptr_t)mt.root, (uintptr_t)copy.root}};
	unsigned compared = 0;
	while (!work.empty()) {
		auto [x, y] = work.back();
		work.pop_back();
		ASSERT_EQ(x & 0xff, y & 0xff);
		maple_node *nx = (maple_node *)(x & ~(uintptr_t)0xff), *ny = (maple_node *)(y & ~(uintptr_t)0xff);
		bool inner = ((x >> 4) & 7) != 0;
		for (unsigned w = 1; w < 64; w++) {
			uintptr_t vx = nx->words[w], vy = ny->words[w];
			bool child_slot = inner && w >= 21 && w < 42 && (vx & 7) == 4 && vx > 255;
			if (child_slot)
				work.push_back({vx, vy});
			else
				ASSERT_EQ(vx, vy) << "word " << w;
		}
		compared++;
	}
	EXPECT_EQ(compared, mt_count_nodes(&mt));
	ASSERT_EQ(mtree_store_range(&copy, 0, 100, E(1000), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&mt, 50), E(7));
	mtree_destroy(&copy);

	// A failure at every point leaves the target empty and frees what it took.
	long base = shim_cache_live("maple_node");
	for (long n = 0; n < 40; n++) {
		mt_init_flags(&copy, MAPLE_ALLOC_RANGE);
		shim_slab_fail_after(n);
		int ret = mtree_dup(&mt, &copy, GFP_KERNEL);
		shim_slab_fail_after(-1);
		if (ret) {
			EXPECT_EQ(ret, -ENOMEM);
			EXPECT_EQ(copy.root, nullptr);
			EXPECT_EQ(shim_cache_live("maple_node"), base);
		}
		mtree_destroy(&copy);
	}
}

TEST_F(Maple, RcuModeFreesOnlyAfterGracePeriod)
{
	mt_set_in_rcu(&mt);
	for (u32 i = 0; i < 300; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 3, i * 3 + 1, E(i), GFP_KERNEL), 0);
	long live = shim_cache_live("maple_node");
	unsigned in_tree = mt_count_nodes(&mt);
	EXPECT_GT((unsigned long)live, (unsigned long)in_tree);
	EXPECT_GT(shim_rcu_pending(), 0u);
	shim_rcu_end_grace_period();
	EXPECT_EQ(shim_cache_live("maple_node"), (long)in_tree);
}

// Every node below `ref` with its children, parents before children.
void collect_nodes(uintptr_t ref, std::vector<std::pair<maple_node *, std::vector<maple_node *>>> *out)
{
	maple_node *n = (maple_node *)(ref & ~(uintptr_t)0xff);
	unsigned kind = (ref >> 3) & 0xf;
	out->push_back({n, {}});
	if (kind < 2)
		return;
	size_t me = out->size() - 1;
	void **slots = kind == 3 ? n->ma.slot : n->mr.slot;
	for (unsigned i = 0; i < kind_slots[kind] && ((uintptr_t)slots[i] & 7) == 4; i++) {
		(*out)[me].second.push_back((maple_node *)((uintptr_t)slots[i] & ~(uintptr_t)0xff));
		collect_nodes((uintptr_t)slots[i], out);
	}
}

// Destroying an RCU-mode tree marks every node dead at once, leaves each inner node's children
// as a plain address array with its count for a bulk free, and queues one callback that frees
// the whole tree after the grace period.
TEST_F(Maple, DeferredDestroyQueuesOneFreeWalk)
{
	for (u32 flags : {0u, MAPLE_ALLOC_RANGE}) {
		SCOPED_TRACE(flags);
		mtree_destroy(&mt);
		init(flags);
		mt_set_in_rcu(&mt);
		for (u32 i = 0; i < 2000; i++)
			ASSERT_EQ(mtree_store_range(&mt, i * 4, i * 4 + 2, E(i), GFP_KERNEL), 0);
		ASSERT_GE(mt_height(&mt), 3u);
		shim_rcu_end_grace_period();
		std::vector<std::pair<maple_node *, std::vector<maple_node *>>> nodes;
		collect_nodes((uintptr_t)mt.root & ~(uintptr_t)2, &nodes);
		long live = shim_cache_live("maple_node");
		ASSERT_EQ(live, (long)nodes.size());

		mtree_destroy(&mt);
		EXPECT_EQ(mt.root, nullptr);
		EXPECT_EQ(shim_rcu_pending(), 1u);
		EXPECT_EQ(shim_cache_live("maple_node"), live);
		for (auto &[n, children] : nodes) {
			EXPECT_EQ(n->words[0], (uintptr_t)n) << "not dead";
			if (children.empty())
				continue;
			EXPECT_EQ(((uint8_t *)n)[24], children.size());
			void **slots = flags ? n->ma.slot : n->mr.slot;
			for (size_t i = 0; i < children.size(); i++)
				EXPECT_EQ(slots[i], (void *)children[i]) << i;
		}
		shim_rcu_end_grace_period();
		EXPECT_EQ(shim_cache_live("maple_node"), 0);
	}
}

// Random ranges: mostly small ones in a dense window, some huge, some at the two ends.
struct range_gen {
	std::mt19937 rng;
	explicit range_gen(unsigned seed) : rng(seed) {}
	u32 below(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng); }
	void pick(u32 *first, u32 *last)
	{
		switch (below(10)) {
		case 0:
			*first = MAXI - below(2000);
			*last = *first + below(MAXI - *first + 1 < 100 ? MAXI - *first + 1 : 100);
			break;
		case 1:
			*first = below(1000);
			*last = *first + below(3000);
			break;
		case 2:
			*first = below(0xFFFFFFF0u);
			*last = *first + below(0x10000);
			if (*last < *first)
				*last = MAXI;
			break;
		default:
			*first = 0x10000 + below(20000);
			*last = *first + (below(4) ? below(4) : below(200));
			break;
		}
	}
};

bool mt_root_is_node_for_test(maple_tree *mt)
{
	uintptr_t r = (uintptr_t)mt->root;
	return (r & 3) == 2 && r > 4096;
}

// The stored word itself (a zero entry included).
void *raw_load(maple_tree *mt, u32 index)
{
	maple_state mas;
	mas_init(&mas, mt, index, index);
	mtree_lock(mt);
	void *e = mas_walk(&mas);
	mtree_unlock(mt);
	return e;
}

// The state iterators give every entry in order, forwards and backwards, and the range
// iterators tile the whole index space.
std::string check_iteration(maple_tree *mt, const std::vector<mt_range> &want)
{
	std::vector<mt_range> fwd, back, tiles;
	maple_state mas;
	mtree_lock(mt);
	mas_init(&mas, mt, 0, 0);
	for (void *e = mas_find(&mas, MAXI); e; e = mas_next(&mas, MAXI))
		fwd.push_back({mas.index, mas.last, e});
	mas_init(&mas, mt, MAXI, MAXI);
	for (void *e = mas_find_rev(&mas, 0); e; e = mas_prev(&mas, 0))
		back.insert(back.begin(), {mas.index, mas.last, e});
	u32 next = 0;
	bool gapless = true;
	mas_init(&mas, mt, 0, 0);
	for (void *e = mas_find_range(&mas, MAXI);; e = mas_next_range(&mas, MAXI)) {
		gapless = gapless && mas.index == next;
		if (e)
			tiles.push_back({mas.index, mas.last, e});
		if (mas.last == MAXI || mas.status != state_active)
			break;
		next = mas.last + 1;
	}
	bool ends = mas.last == MAXI;
	mtree_unlock(mt);
	std::string d = mt_first_difference(fwd, want);
	if (d.empty())
		d = mt_first_difference(back, want);
	if (d.empty() && mt_root_is_node_for_test(mt))
		d = mt_first_difference(tiles, want);
	if (d.empty() && mt_root_is_node_for_test(mt) && !(gapless && ends))
		d = "the ranges do not tile the index space";
	return d;
}

void *random_entry(range_gen &g)
{
	u32 v = g.below(1000000) + 1;
	return g.below(2) ? xa_mk_value(v) : (void *)(uintptr_t)(v << 3);
}

void random_run(unsigned seed, u32 flags, bool rcu, unsigned steps, bool inject)
{
	SCOPED_TRACE(testing::Message() << "seed " << seed << " flags " << flags << " rcu " << rcu);
	range_gen g(seed);
	maple_tree mt;
	mt_init_flags(&mt, flags);
	if (rcu)
		mt_set_in_rcu(&mt);
	interval_oracle oracle;
	std::vector<mt_range> got;
	for (unsigned step = 0; step < steps; step++) {
		u32 first, last;
		g.pick(&first, &last);
		void *entry = random_entry(g);
		unsigned op = g.below(10);
		if (inject && g.below(4) == 0)
			shim_slab_fail_after(g.below(4));
		int ret = 0;
		if (op < 4) {
			if (g.below(3)) {
				ret = mtree_store_range(&mt, first, last, entry, GFP_KERNEL);
			} else {
				maple_state mas;
				mas_init(&mas, &mt, first, last);
				mtree_lock(&mt);
				ret = mas_preallocate(&mas, entry, GFP_KERNEL);
				if (!ret)
					mas_store_prealloc(&mas, entry);
				mtree_unlock(&mt);
			}
			if (!ret)
				oracle.store(first, last, entry);
		} else if (op < 6) {
			mt_range r;
			bool had = oracle.find(first, &r);
			void *old = mtree_erase(&mt, first);
			ASSERT_EQ(old, had ? r.entry : nullptr) << "step " << step;
			if (had) {
				if (raw_load(&mt, first) == nullptr)
					oracle.store(r.first, r.last, nullptr);
				else
					ASSERT_TRUE(inject) << "step " << step << ": the erase failed";
			}
		} else if (op < 7) {
			ret = mtree_insert_range(&mt, first, last, entry, GFP_KERNEL);
			bool busy = oracle.overlaps(first, last);
			if (busy)
				ASSERT_EQ(ret, -EEXIST) << "step " << step;
			else if (!ret)
				oracle.store(first, last, entry);
		} else if (op < 8 && (flags & MAPLE_ALLOC_RANGE)) {
			u32 size = g.below(3) ? g.below(8) + 1 : g.below(5000) + 1;
			u32 min = g.below(2) ? 0 : first, max = g.below(2) ? MAXI : first + 100000;
			if (max < min)
				max = MAXI;
			bool rev = g.below(2);
			u32 want, start = 0;
			bool fits = max - min >= size - 1 && oracle.empty_area(min, max, size, rev, &want);
			ret = rev ? mtree_alloc_rrange(&mt, &start, entry, size, min, max, GFP_KERNEL)
				  : mtree_alloc_range(&mt, &start, entry, size, min, max, GFP_KERNEL);
			if (!fits) {
				ASSERT_NE(ret, 0) << "step " << step;
			} else if (!ret) {
				ASSERT_EQ(start, want) << "step " << step << " size " << size;
				oracle.store(start, start + size - 1, entry);
			} else {
				ASSERT_EQ(ret, -ENOMEM) << "step " << step;
			}
		} else {
			u32 index = first;
			mt_range r;
			void *e = mt_find(&mt, &index, MAXI);
			auto all = oracle.ranges();
			void *want = nullptr;
			u32 want_next = 0;
			for (auto &x : all) {
				if (x.last >= first && !xa_is_zero(x.entry)) {
					want = x.entry;
					want_next = x.last + 1;
					break;
				}
			}
			ASSERT_EQ(e, want) << "step " << step;
			if (want) {
				ASSERT_EQ(index, want_next);
			}
			(void)r;
		}
		shim_slab_fail_after(-1);
		if (ret == -ENOMEM) {
			ASSERT_TRUE(inject);
		}
		std::string err = mt_check(&mt, &got);
		ASSERT_EQ(err, "") << "step " << step << " op " << op << " " << first << "-" << last;
		ASSERT_EQ(mt_first_difference(got, oracle.ranges()), "")
			<< "step " << step << " op " << op << " " << first << "-" << last;
		ASSERT_EQ(mtree_load(&mt, first), xa_is_zero(oracle.load(first)) ? nullptr : oracle.load(first));
		ASSERT_TRUE(shim_warnings().empty()) << "step " << step << " " << shim_warnings()[0].file << ":"
						     << shim_warnings()[0].line;
		if (step % 64 == 0) {
			ASSERT_EQ(check_iteration(&mt, got), "") << "step " << step;
		}
		if (rcu && g.below(50) == 0)
			shim_rcu_end_grace_period();
	}
	mtree_destroy(&mt);
	shim_rcu_end_grace_period();
	ASSERT_EQ(shim_cache_live("maple_node"), 0);
}

class MapleRandom : public ::testing::TestWithParam<std::tuple<u32, bool>> {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_slab_reset();
		maple_tree_cache_init();
	}
	void TearDown() override { shim_slab_reset(); }
};

TEST_P(MapleRandom, AgainstOracle)
{
	auto [flags, rcu] = GetParam();
	for (unsigned seed = 1; seed <= 6; seed++)
		random_run(seed * 7919 + flags * 31 + rcu, flags, rcu, 3000, false);
}

TEST_P(MapleRandom, AllocationFailuresChangeNothing)
{
	auto [flags, rcu] = GetParam();
	for (unsigned seed = 1; seed <= 3; seed++)
		random_run(seed * 104729 + flags * 31 + rcu, flags, rcu, 1500, true);
}

INSTANTIATE_TEST_SUITE_P(Trees, MapleRandom,
			 ::testing::Combine(::testing::Values(0u, MAPLE_ALLOC_RANGE), ::testing::Bool()));

// Readers walk without the lock while a writer keeps replacing entries in RCU mode: each index
// only ever shows its old or its new entry.
TEST_F(Maple, ReadersSeeOldOrNew)
{
	mt_set_in_rcu(&mt);
	constexpr u32 N = 400;
	for (u32 i = 0; i < N; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 4, E(i * 2), GFP_KERNEL), 0);
	std::atomic<bool> stop{false};
	std::atomic<unsigned> bad{0};
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++) {
		readers.emplace_back([&, t] {
			std::mt19937 rng(t);
			while (!stop.load()) {
				u32 i = rng() % N;
				void *e = mtree_load(&mt, i * 10 + 2);
				if (e != E(i * 2) && e != E(i * 2 + 1))
					bad++;
				if (mtree_load(&mt, i * 10 + 7) != nullptr)
					bad++;
			}
		});
	}
	std::mt19937 rng(42);
	for (int round = 0; round < 4000; round++) {
		u32 i = rng() % N;
		void *e = (round & 1) ? E(i * 2 + 1) : E(i * 2);
		u32 first = i * 10 + (rng() % 3 == 0 ? 0 : 0), last = i * 10 + 4;
		if (rng() % 2) {
			// Split the range in two and write both halves.
			ASSERT_EQ(mtree_store_range(&mt, first, first + 1, e, GFP_KERNEL), 0);
			ASSERT_EQ(mtree_store_range(&mt, first + 2, last, e, GFP_KERNEL), 0);
		} else {
			ASSERT_EQ(mtree_store_range(&mt, first, last, e, GFP_KERNEL), 0);
		}
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(bad.load(), 0u);
	EXPECT_EQ(mt_check(&mt), "");
}

} // namespace

namespace {

// The three trace events: emission points fill their records, and the text forms are exact.
TEST_F(Maple, TraceEvents)
{
	static std::vector<std::string> seen;
	seen.clear();
	maple_trace_op_probe = [](const ma_op_record *rec, bool read) {
		char buf[200];
		ma_op_render(buf, sizeof(buf), rec);
		seen.push_back(std::string(read ? "read " : "op ") + buf);
	};
	maple_trace_write_probe = [](const ma_write_record *rec) {
		char buf[200];
		ma_write_render(buf, sizeof(buf), rec);
		seen.push_back(std::string("write ") + buf);
	};
	maple_trace_op_enabled = maple_trace_read_enabled = maple_trace_write_enabled = 1;
	ASSERT_EQ(mtree_store_range(&mt, 5, 9, E(1), GFP_KERNEL), 0);
	mtree_load(&mt, 7);
	mtree_erase(&mt, 7);
	maple_trace_op_enabled = maple_trace_read_enabled = maple_trace_write_enabled = 0;
	maple_trace_op_probe = nullptr;
	maple_trace_write_probe = nullptr;

	auto has = [&](const char *text) {
		for (auto &s : seen)
			if (s == text)
				return true;
		return false;
	};
	// A fresh state has no node: the kernel's %p prints a null pointer as zeros, others hashed.
	EXPECT_TRUE(has("write mtree_store_range\tNode 00000000 (0 4294967295) range:5-9 piv (0) val (ptrval)"))
		<< (seen.empty() ? "" : seen[0]);
	EXPECT_TRUE(has("read mtree_load\tNode: 00000000 (0 4294967295) range: 7-7"));
	EXPECT_TRUE(has("op mtree_erase\tNode: 00000000 (0 4294967295) range: 7-7"));
	u32 index = 0;
	maple_trace_read_enabled = 1;
	maple_trace_op_probe = [](const ma_op_record *rec, bool) {
		char buf[200];
		ma_op_render(buf, sizeof(buf), rec);
		seen.push_back(buf);
	};
	mt_find(&mt, &index, 100);
	maple_trace_read_enabled = 0;
	maple_trace_op_probe = nullptr;
	EXPECT_TRUE(has("mt_find\tNode: 00000000 (0 4294967295) range: 0-0"));
}

} // namespace

namespace {

unsigned lock_count;

// The out-of-memory retry drops the tree lock around a blocking allocation, and only then.
TEST_F(Maple, RetryDropsTheLockOnlyWhenItMaySleep)
{
	for (u32 i = 0; i < 40; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 5, E(i), GFP_KERNEL), 0);
	// In RCU mode a node store needs one node: its allocation is the one that fails.
	mt_set_in_rcu(&mt);
	shim_spin_lock_hook = [](raw_spinlock_t *) { lock_count++; };
	struct {
		gfp_t gfp;
		bool fail_all;
		int ret;
		unsigned locks;
	} rows[] = {
		{GFP_KERNEL, false, 0, 2},        // blocking retry: dropped and retaken
		{GFP_NOWAIT, false, 0, 1},        // non-blocking retry: lock kept
		{GFP_NOWAIT, true, -ENOMEM, 1},   // nothing to be had: the tree is unchanged
		{GFP_KERNEL, true, -ENOMEM, 2},
	};
	u32 at = 101;
	for (auto &r : rows) {
		lock_count = 0;
		if (r.fail_all)
			shim_slab_fail_after(0);
		else
			shim_slab_fail_nth(0);
		EXPECT_EQ(mtree_store_range(&mt, at, at + 1, E(1), r.gfp), r.ret);
		shim_slab_fail_nth(-1);
		shim_slab_fail_after(-1);
		EXPECT_EQ(lock_count, r.locks) << r.gfp;
		EXPECT_EQ(mtree_load(&mt, at), r.ret ? E(at / 10) : E(1));
		at += 80;
	}
	// A tree under the caller's own lock: the retry allocates in place, the tree lock untouched.
	maple_tree ext;
	mt_init_flags(&ext, MAPLE_LOCK_EXTERN);
	maple_state mas;
	mas_init(&mas, &ext, 5, 10);
	lock_count = 0;
	shim_slab_fail_nth(0);
	EXPECT_EQ(mas_store_gfp(&mas, E(2), GFP_KERNEL), 0);
	shim_slab_fail_nth(-1);
	EXPECT_EQ(lock_count, 0u);
	shim_spin_lock_hook = nullptr;
	EXPECT_EQ(mtree_load(&ext, 7), E(2));
	mtree_lock(&ext);
	__mt_destroy(&ext);
	mtree_unlock(&ext);
	EXPECT_EQ(mt_check(&mt), "");
}

maple_node *node_of(void *ref) { return (maple_node *)((uintptr_t)ref & ~(uintptr_t)0xff); }

unsigned leaf_end(maple_node *n, u32 max)
{
	u32 p = n->mr.pivot[30];
	return !p ? ((uint8_t *)n)[252] : (p == max ? 30 : 31);
}

// A store across two full leaves gathers 65 entries: the level is cut in three nodes, so the
// parent gains one child.
TEST_F(Maple, SpanningStoreCutsInThree)
{
	for (u32 i = 0; i < 200; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 4, i * 4 + 3, E(i), GFP_KERNEL), 0);
	ASSERT_EQ(mt_height(&mt), 2u);
	maple_node *root = node_of(mt.root);
	unsigned root_end = root_kind_end();
	u32 amin = root->mr.pivot[1] + 1, amax = root->mr.pivot[2], bmin = amax + 1, bmax = root->mr.pivot[3];
	// Fill both leaves to 32 slots by splitting off the first index of inner ranges, keeping the
	// last slot of A and the first slot of B four indices wide.
	for (int which = 0; which < 2; which++) {
		u32 lo = which ? bmin + 4 : amin, hi = which ? bmax : amax - 4;
		for (u32 i = lo; i <= hi && leaf_end(node_of(root->mr.slot[2 + which]), which ? bmax : amax) < 31;
		     i += 4)
			ASSERT_EQ(mtree_store(&mt, i, E(1000 + i), GFP_KERNEL), 0);
		ASSERT_EQ(leaf_end(node_of(root->mr.slot[2 + which]), which ? bmax : amax), 31u) << which;
	}
	ASSERT_EQ(node_of(mt.root), root);
	ASSERT_EQ(mtree_store_range(&mt, amax - 1, bmin + 1, E(5000), GFP_KERNEL), 0);
	EXPECT_EQ(mt_check(&mt), "");
	EXPECT_EQ(root_kind_end(), root_end + 1);
	EXPECT_EQ(mtree_load(&mt, amax), E(5000));

	// Erase from the right until the leaves merge and the tree loses its level.
	for (u32 i = 199; i > 8; i--) {
		mtree_erase(&mt, i * 4 + 3);
		ASSERT_EQ(mt_check(&mt), "") << i;
	}
	for (u32 i = 0; i < 900; i++)
		mtree_erase(&mt, i);
	EXPECT_EQ(mt_check(&mt), "");
	EXPECT_EQ(mt_height(&mt), 0u);
}

} // namespace
namespace {

// Ends of the leaves under a height-2 root, left to right.
std::vector<unsigned> leaf_ends(maple_tree *mt)
{
	std::vector<unsigned> ends;
	maple_node *root = node_of(mt->root);
	uint32_t p = root->mr.pivot[30];
	unsigned re = !p ? ((uint8_t *)root)[252] : 31;
	for (unsigned j = 0; j <= re; j++)
		ends.push_back(leaf_end(node_of(root->mr.slot[j]), j < re ? root->mr.pivot[j] : MAXI));
	return ends;
}

// A full leaf first shares its data with a sibling that has room (left before right), so the
// root gains no child; only when neither fits does the leaf split in two.
TEST_F(Maple, FullLeafPushesToSibling)
{
	struct {
		u32 appends;       // ranges [i*4, i*4+3] appended, then
		u32 first_splits;  // ranges of the first leaf split in two at their start, then
		u32 more_appends;  // further appends
		std::vector<unsigned> before, after;
	} rows[] = {
		// The right leaf overflows; its left sibling takes all but the last 19 entries.
		{48, 0, 1, {16, 31}, {30, 18}},
		// At the edge of the room (the last leaf ends at 0xFFFFFFFF: one less) ...
		{48, 11, 1, {27, 31}, {30, 29}},
		// ... and one past it: a split in two.
		{48, 12, 1, {28, 31}, {28, 16, 15}},
		// The first leaf overflows: no left sibling, the right one takes 31 entries.
		{63, 2, 0, {31, 16, 15}, {18, 30, 15}},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << r.appends << " appends, " << r.first_splits << " splits");
		mtree_destroy(&mt);
		u32 n = 0;
		for (; n < r.appends; n++)
			ASSERT_EQ(mtree_store_range(&mt, n * 4, n * 4 + 3, E(n), GFP_KERNEL), 0);
		for (u32 i = 0; i < r.first_splits; i++) {
			if (i + 1 == r.first_splits && !r.more_appends) {
				EXPECT_EQ(leaf_ends(&mt), r.before);
			}
			ASSERT_EQ(mtree_store(&mt, i * 4, E(1000 + i), GFP_KERNEL), 0);
		}
		for (u32 i = 0; i < r.more_appends; i++, n++) {
			if (i + 1 == r.more_appends) {
				EXPECT_EQ(leaf_ends(&mt), r.before);
			}
			ASSERT_EQ(mtree_store_range(&mt, n * 4, n * 4 + 3, E(n), GFP_KERNEL), 0);
		}
		EXPECT_EQ(leaf_ends(&mt), r.after);
		EXPECT_EQ(mt_height(&mt), 2u);
		ASSERT_EQ(mt_check(&mt), "");
		EXPECT_EQ(mtree_load(&mt, n * 4 - 1), E(n - 1));
	}
}

// A spanning store that leaves too little data pulls in the next node to the right, even when
// that node sits under another parent and a left sibling shares the edge's parent.
TEST_F(Maple, PullTakesTheRightNeighbourFirst)
{
	for (u32 i = 0; i < 2000; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 4, i * 4 + 2, E(i), GFP_KERNEL), 0);
	ASSERT_EQ(mt_height(&mt), 3u);
	maple_node *root = node_of(mt.root);
	maple_node *inner1 = node_of(root->mr.slot[1]), *inner2 = node_of(root->mr.slot[2]);
	unsigned e1 = leaf_end(inner1, root->mr.pivot[1]);
	ASSERT_GE(e1, 3u);
	u32 a_min = inner1->mr.pivot[1] + 1, z_max = root->mr.pivot[1];
	maple_node *left_sibling = node_of(inner1->mr.slot[1]), *cousin = node_of(inner2->mr.slot[0]);
	// From the third leaf of the second inner node to its last leaf, keeping a few ranges at
	// both ends: eight ranges are left for the level. Replaced nodes stay readable (and dead)
	// until the grace period ends.
	mt_set_in_rcu(&mt);
	ASSERT_EQ(mtree_store_range(&mt, a_min + 8, z_max - 8, nullptr, GFP_KERNEL), 0);
	EXPECT_EQ(mt_check(&mt), "");
	EXPECT_NE(left_sibling->words[0], (uintptr_t)left_sibling) << "the left sibling was taken";
	EXPECT_EQ(cousin->words[0], (uintptr_t)cousin) << "the right neighbour was not taken";
	EXPECT_EQ(mtree_load(&mt, a_min + 5), E((a_min + 5) / 4));
	EXPECT_EQ(mtree_load(&mt, a_min + 9), nullptr);
	EXPECT_EQ(mtree_load(&mt, z_max), E(z_max / 4));
}

} // namespace
