// XArray: table rows for the exact layouts and results, and seeded randomised runs against a
// block-map oracle with the structural checker after every step.
#include <zantor/xarray.h>

#include "containers_shim.h"
#include "core_shim.h"
#include "lib/containers/xarray_check.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <string.h>

namespace {

constexpr uint32_t MAXI = 0xFFFFFFFFu;

void *E(uint32_t v) { return xa_mk_value(v); }
void *P(uint32_t v) { return (void *)(uintptr_t)(v << 4); }

class XArray : public ::testing::Test {
protected:
	xarray xa;
	void SetUp() override
	{
		shim_reset();
		shim_slab_reset();
		radix_tree_cache_init();
		xa_init(&xa);
	}
	void TearDown() override
	{
		xa_destroy(&xa);
		shim_rcu_end_grace_period();
		EXPECT_EQ(shim_cache_live("radix_tree_node"), 0);
		shim_slab_reset();
	}
	radix_tree_node *top() { return xa_is_node(xa.head) ? xa_to_node(xa.head) : nullptr; }
	std::string check()
	{
		std::vector<xa_block> b;
		return xa_check(&xa, &b);
	}
	void store_order(u32 index, unsigned order, void *entry)
	{
		XA_STATE_ORDER(xas, &xa, index, order);
		do {
			xa_lock(&xa);
			xas_store(&xas, entry);
			xa_unlock(&xa);
		} while (xas_nomem(&xas, GFP_KERNEL));
	}
};

TEST_F(XArray, HeadEntryAndFirstNode)
{
	EXPECT_EQ(xa_store(&xa, 0, P(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.head, P(1));
	EXPECT_EQ(xa_store(&xa, 1, P(2), GFP_KERNEL), nullptr);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 0);
	EXPECT_EQ(top()->slots[0], P(1));
	EXPECT_EQ(top()->count, 2);
	EXPECT_EQ(check(), "");
	EXPECT_EQ(xa_erase(&xa, 1), P(2));
	EXPECT_EQ(xa.head, P(1));
	EXPECT_EQ(check(), "");
	// A zero entry or a node-looking word at index 0 always gets a node.
	EXPECT_EQ(xa_erase(&xa, 0), P(1));
	EXPECT_EQ(xa.head, nullptr);
	EXPECT_EQ(xa_store(&xa, 0, XA_ZERO_ENTRY, GFP_KERNEL), nullptr);
	EXPECT_NE(top(), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(__xa_insert(&xa, 0, P(3), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(check(), "");
}

TEST_F(XArray, MultiIndexLayouts)
{
	store_order(64, 6, P(5));
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 6);
	EXPECT_EQ(top()->slots[1], P(5));
	for (u32 i = 64; i < 128; i++)
		ASSERT_EQ(xa_load(&xa, i), P(5));
	EXPECT_EQ(xa_load(&xa, 63), nullptr);
	EXPECT_EQ(xa_load(&xa, 128), nullptr);
	EXPECT_EQ(xa_get_order(&xa, 100), 6u);
	xa_destroy(&xa);

	store_order(4, 2, P(6));
	radix_tree_node *n = top();
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->slots[4], P(6));
	for (u32 i = 5; i <= 7; i++)
		EXPECT_EQ(n->slots[i], xa_mk_sibling(4));
	EXPECT_EQ(xa_get_order(&xa, 6), 2u);
	EXPECT_EQ(check(), "");
	EXPECT_EQ(xa_erase(&xa, 6), P(6));
	EXPECT_EQ(xa.head, nullptr);
}

TEST_F(XArray, EndsOfTheIndexSpace)
{
	EXPECT_EQ(xa_store(&xa, MAXI, E(0x7FFFFFFF), GFP_KERNEL), nullptr);
	unsigned depth = 0;
	for (radix_tree_node *n = top(); n;) {
		depth++;
		void *e = n->slots[(MAXI >> n->shift) & 63];
		n = xa_is_node(e) ? xa_to_node(e) : nullptr;
	}
	EXPECT_EQ(depth, 6u);
	EXPECT_EQ(top()->shift, 30);
	EXPECT_EQ(xa_load(&xa, MAXI), E(0x7FFFFFFF));
	EXPECT_EQ(xa_to_value(xa_load(&xa, MAXI)), 0x7FFFFFFFul);
	EXPECT_EQ(xa_store(&xa, 0, P(1), GFP_KERNEL), nullptr);
	u32 index = MAXI;
	EXPECT_EQ(xa_find_after(&xa, &index, MAXI, XA_PRESENT), nullptr);
	index = 1;
	EXPECT_EQ(xa_find(&xa, &index, MAXI, XA_PRESENT), E(0x7FFFFFFF));
	EXPECT_EQ(index, MAXI);
	EXPECT_EQ(check(), "");
	EXPECT_EQ(xa_erase(&xa, MAXI), E(0x7FFFFFFF));
	EXPECT_EQ(xa.head, P(1));
}

TEST_F(XArray, StoreRangeLayouts)
{
	EXPECT_EQ(xa_store_range(&xa, 0, MAXI, P(7), GFP_KERNEL), nullptr);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 30);
	EXPECT_EQ(top()->slots[0], P(7));
	for (u32 i = 1; i < 4; i++)
		EXPECT_EQ(top()->slots[i], xa_mk_sibling(0));
	EXPECT_EQ(top()->count, 4);
	EXPECT_EQ(xa_load(&xa, 0x87654321), P(7));
	EXPECT_EQ(check(), "");
	xa_destroy(&xa);

	EXPECT_EQ(xa_store_range(&xa, 0xC0000000u, MAXI, P(8), GFP_KERNEL), nullptr);
	EXPECT_EQ(top()->shift, 30);
	EXPECT_EQ(top()->slots[3], P(8));
	EXPECT_EQ(top()->count, 1);
	EXPECT_EQ(check(), "");
	xa_destroy(&xa);

	EXPECT_EQ(xa_store_range(&xa, 5, 4, P(9), GFP_KERNEL), xa_mk_err(-EINVAL));
	EXPECT_EQ(xa_store_range(&xa, 100, 1000, P(9), GFP_KERNEL), nullptr);
	for (u32 i : {99u, 100u, 500u, 1000u, 1001u})
		EXPECT_EQ(xa_load(&xa, i), (i >= 100 && i <= 1000) ? P(9) : nullptr) << i;
	EXPECT_EQ(check(), "");
}

// Runs of slots that a range store makes overlap later stores without nesting in them: each
// entry overlapped is replaced whole, every index of the new range is written, and no sibling
// is left naming a slot of another entry.
TEST_F(XArray, RangeStoresOverRuns)
{
	struct {
		u32 first, last;  // a range store of P(1), then
		u32 first2, last2; // a range store of P(2) (or an order store at first2 when last2 is 0)
		unsigned order;
		u32 from, to;  // the single entry P(2) then covers exactly these indices
	} rows[] = {
		{0, 191, 64, 255, 0, 0, 255},     // starts inside the run
		{64, 255, 0, 127, 0, 0, 255},     // ends inside the run
		{64, 255, 0, 0, 7, 0, 255},       // an order store ending inside the run
		{64, 255, 64, 127, 0, 64, 255},   // inside the run
		{64, 191, 0, 255, 0, 0, 255},     // over the whole run
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << r.first << "-" << r.last << " then " << r.first2 << "-" << r.last2);
		xa_destroy(&xa);
		ASSERT_EQ(xa_store_range(&xa, r.first, r.last, P(1), GFP_KERNEL), nullptr);
		if (r.last2)
			ASSERT_EQ(xa_store_range(&xa, r.first2, r.last2, P(2), GFP_KERNEL), nullptr);
		else
			store_order(r.first2, r.order, P(2));
		std::vector<xa_block> b;
		ASSERT_EQ(xa_check(&xa, &b), "");
		ASSERT_EQ(b.size(), 1u);
		EXPECT_EQ(b[0], (xa_block{r.from, r.to, P(2), 0}));
	}
}

// A range stored into an allocating array is taken: allocation starts after it.
TEST_F(XArray, RangeStoreTakesFreeIndices)
{
	xa_init_flags(&xa, XA_FLAGS_ALLOC);
	ASSERT_EQ(xa_store_range(&xa, 0, 99, P(1), GFP_KERNEL), nullptr);
	u32 id = 0;
	ASSERT_EQ(xa_alloc(&xa, &id, P(2), XA_LIMIT(0, 1000), GFP_KERNEL), 0);
	EXPECT_EQ(id, 100u);
	EXPECT_EQ(check(), "");
}

TEST_F(XArray, BadEntriesChangeNothing)
{
	EXPECT_EQ(xa_store(&xa, 3, P(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_store(&xa, 3, xa_mk_internal(1), GFP_KERNEL), xa_mk_err(-EINVAL));
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(xa_load(&xa, 3), P(1));
	u32 id;
	EXPECT_EQ(xa_alloc(&xa, &id, P(2), xa_limit_32b, GFP_KERNEL), -EINVAL);
	void *dst[4];
	EXPECT_EQ(xa_extract(&xa, dst, 0, MAXI, 0, XA_PRESENT), 0u);
	EXPECT_EQ(xa_extract(&xa, dst, 0, MAXI, 4, XA_PRESENT), 1u);
}

TEST_F(XArray, AllocRows)
{
	xa_init_flags(&xa, XA_FLAGS_ALLOC1);
	u32 id;
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(xa_alloc(&xa, &id, P(i + 1), xa_limit_32b, GFP_KERNEL), 0);
		EXPECT_EQ(id, (u32)i + 1);
	}
	EXPECT_EQ(check(), "");
	xa_destroy(&xa);

	xa_init_flags(&xa, XA_FLAGS_ALLOC);
	u32 next = MAXI;
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, P(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, MAXI);
	EXPECT_EQ(next, 0u);
	EXPECT_TRUE(xa.flags & XARRAY_ALLOC_WRAPPED);
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, P(2), XA_LIMIT(1, MAXI), &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 1u);
	EXPECT_FALSE(xa.flags & XARRAY_ALLOC_WRAPPED);
	ASSERT_EQ(xa_alloc(&xa, &id, P(3), XA_LIMIT(1, 1), GFP_KERNEL), -EBUSY);
	ASSERT_EQ(xa_alloc(&xa, &id, nullptr, XA_LIMIT(0, 10), GFP_KERNEL), 0);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(check(), "");
}

TEST_F(XArray, PauseSkipsWholeEntry)
{
	store_order(64, 3, P(1));
	EXPECT_EQ(xa_store(&xa, 80, P(2), GFP_KERNEL), nullptr);
	XA_STATE(xas, &xa, 66);
	EXPECT_EQ(xas_load(&xas), P(1));
	xas_pause(&xas);
	EXPECT_EQ(xas.index, 72u);
	EXPECT_EQ(xas_find(&xas, MAXI), P(2));
	EXPECT_EQ(xas.index, 80u);
	u32 index = 66;
	EXPECT_EQ(xa_find_after(&xa, &index, MAXI, XA_PRESENT), P(2));
	EXPECT_EQ(index, 80u);
}

TEST_F(XArray, MarksAndCmpxchg)
{
	EXPECT_EQ(xa_store(&xa, 10, P(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_store(&xa, 700, P(2), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 700, XA_MARK_1);
	xa_set_mark(&xa, 5, XA_MARK_1);
	EXPECT_TRUE(xa_get_mark(&xa, 700, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 10, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 5, XA_MARK_1));
	u32 index = 0;
	EXPECT_EQ(xa_find(&xa, &index, MAXI, XA_MARK_1), P(2));
	EXPECT_EQ(index, 700u);
	EXPECT_EQ(check(), "");
	EXPECT_EQ(xa_cmpxchg(&xa, 10, P(9), P(3), GFP_KERNEL), P(1));
	EXPECT_EQ(xa_load(&xa, 10), P(1));
	EXPECT_EQ(xa_cmpxchg(&xa, 10, P(1), P(3), GFP_KERNEL), P(1));
	EXPECT_EQ(xa_load(&xa, 10), P(3));
	xa_clear_mark(&xa, 700, XA_MARK_1);
	EXPECT_FALSE(xa.flags & XARRAY_MARK_1);
	EXPECT_EQ(check(), "");
}

unsigned freed_nodes, dirty_nodes;

TEST_F(XArray, FreedNodeComesBackZeroed)
{
	for (u32 i = 0; i < 200; i++)
		ASSERT_EQ(xa_store(&xa, i * 3, P(i + 1), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 300, XA_MARK_2);
	for (u32 i = 0; i < 200; i++)
		ASSERT_EQ(xa_erase(&xa, i * 3), P(i + 1));
	EXPECT_GT(shim_rcu_pending(), 0u);
	EXPECT_GT(shim_cache_live("radix_tree_node"), 0);
	// Every node goes back to the cache as the constructor leaves it.
	freed_nodes = dirty_nodes = 0;
	shim_slab_free_hook = [](const char *name, void *obj) {
		if (strcmp(name, "radix_tree_node"))
			return;
		radix_tree_node *n = (radix_tree_node *)obj;
		bool clean = n->private_link.next == &n->private_link && n->private_link.prev == &n->private_link;
		for (void *s : n->slots)
			clean &= s == nullptr;
		for (auto &m : n->marks)
			clean &= m[0] == 0 && m[1] == 0;
		freed_nodes++;
		dirty_nodes += !clean;
	};
	shim_rcu_end_grace_period();
	shim_slab_free_hook = nullptr;
	EXPECT_GT(freed_nodes, 0u);
	EXPECT_EQ(dirty_nodes, 0u);
	EXPECT_EQ(shim_cache_live("radix_tree_node"), 0);
}

unsigned xa_locks;

// The memory retry drops the array lock around a blocking allocation, and only then.
TEST_F(XArray, RetryDropsTheLockOnlyWhenItMaySleep)
{
	shim_spin_lock_hook = [](raw_spinlock_t *) { xa_locks++; };
	xa_locks = 0;
	shim_slab_fail_nth(0);
	EXPECT_EQ(xa_store(&xa, 5000, P(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_locks, 2u);
	xa_locks = 0;
	shim_slab_fail_nth(0);
	EXPECT_EQ(xa_store(&xa, 9000, P(2), GFP_NOWAIT), nullptr);
	EXPECT_EQ(xa_locks, 1u);
	xa_locks = 0;
	shim_slab_fail_after(0);
	EXPECT_EQ(xa_store(&xa, 0x12345678, P(3), GFP_NOWAIT), xa_mk_err(-ENOMEM));
	shim_slab_fail_after(-1);
	EXPECT_EQ(xa_locks, 1u);
	shim_spin_lock_hook = nullptr;
	EXPECT_EQ(xa_load(&xa, 5000), P(1));
	EXPECT_EQ(xa_load(&xa, 9000), P(2));
}

TEST_F(XArray, FailedStoresKeepEntries)
{
	for (u32 i = 0; i < 100; i++)
		ASSERT_EQ(xa_store(&xa, i * 1000, P(i + 1), GFP_KERNEL), nullptr);
	std::vector<xa_block> before, after;
	ASSERT_EQ(xa_check(&xa, &before), "");
	for (long n = 0; n < 6; n++) {
		shim_slab_fail_after(n);
		void *r = xa_store(&xa, 0xABCDEF12u + n, P(999), GFP_NOWAIT);
		shim_slab_fail_after(-1);
		if (xa_is_err(r)) {
			EXPECT_EQ(xa_err(r), -ENOMEM);
			ASSERT_EQ(xa_check(&xa, &after, true), "");
			EXPECT_EQ(xa_first_difference(after, before), "");
		} else {
			xa_erase(&xa, 0xABCDEF12u + n);
		}
	}
	// A later store reuses the nodes the failed ones built; its delete removes them.
	for (long n = 0; n < 6; n++) {
		EXPECT_EQ(xa_store(&xa, 0xABCDEF12u + n, P(5), GFP_KERNEL), nullptr);
		EXPECT_EQ(xa_erase(&xa, 0xABCDEF12u + n), P(5));
	}
	EXPECT_EQ(check(), "");
}

TEST_F(XArray, ConflictsAndRanges)
{
	EXPECT_EQ(xa_store(&xa, 70, P(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_store(&xa, 100, P(2), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_store(&xa, 200, P(3), GFP_KERNEL), nullptr);
	// An order-7 range at 0 covers 70 and 100, not 200.
	XA_STATE_ORDER(xas, &xa, 0, 7);
	xa_lock(&xa);
	std::vector<void *> seen;
	for (void *e = xas_find_conflict(&xas); e; e = xas_find_conflict(&xas))
		seen.push_back(e);
	xa_unlock(&xa);
	EXPECT_EQ(seen, (std::vector<void *>{P(1), P(2)}));

	// Creating a range builds its nodes; storing into them then needs no allocation.
	XA_STATE_ORDER(range, &xa, 0x40000, 12);
	xa_lock(&xa);
	xas_create_range(&range);
	xa_unlock(&xa);
	ASSERT_EQ(xas_error(&range), 0);
	shim_slab_fail_after(0);
	for (u32 i = 0x40000; i < 0x41000; i += 97)
		ASSERT_EQ(xa_store(&xa, i, P(i), GFP_NOWAIT), nullptr) << i;
	shim_slab_fail_after(-1);
	std::vector<xa_block> b;
	EXPECT_EQ(xa_check(&xa, &b, true), "");

	EXPECT_EQ(xas_try_split_min_order(0), 0u);
	EXPECT_EQ(xas_try_split_min_order(6), 5u);
	EXPECT_EQ(xas_try_split_min_order(9), 6u);
	EXPECT_EQ(xas_try_split_min_order(12), 11u);
}

TEST_F(XArray, SplitMultiIndexEntries)
{
	// Order 9 at 512 (eight slots of a shift-6 node) into order-0 entries: eight new leaves.
	store_order(512, 9, E(7));
	xa_set_mark(&xa, 600, XA_MARK_1);
	XA_STATE_ORDER(xas, &xa, 512, 0);
	xas_split_alloc(&xas, E(7), 9, GFP_KERNEL);
	ASSERT_EQ(xas_error(&xas), 0);
	xa_lock(&xa);
	xas_split(&xas, E(7), 9);
	xa_unlock(&xa);
	xas_destroy(&xas);
	std::vector<xa_block> b;
	ASSERT_EQ(xa_check(&xa, &b), "");
	EXPECT_EQ(b.size(), 512u);
	for (u32 i = 512; i < 1024; i += 37) {
		EXPECT_EQ(xa_load(&xa, i), E(7));
		EXPECT_EQ(xa_get_order(&xa, i), 0u);
		EXPECT_TRUE(xa_get_mark(&xa, i, XA_MARK_1));
	}
	xa_destroy(&xa);

	// Inside one node: order 4 into order-2 entries, no allocation.
	store_order(16, 4, P(3));
	XA_STATE_ORDER(small, &xa, 16, 2);
	xas_split_alloc(&small, P(3), 4, GFP_KERNEL);
	EXPECT_EQ(small.alloc, nullptr);
	xa_lock(&xa);
	xas_split(&small, P(3), 4);
	xa_unlock(&xa);
	ASSERT_EQ(xa_check(&xa, &b), "");
	EXPECT_EQ(b.size(), 4u);
	EXPECT_EQ(xa_get_order(&xa, 21), 2u);
	EXPECT_EQ(xa_erase(&xa, 21), P(3));
	EXPECT_EQ(xa_load(&xa, 20), nullptr);
	EXPECT_EQ(xa_load(&xa, 24), P(3));

	// One step: an order-12 entry into two order-11 halves in a new shift-6 node.
	store_order(0x10000, 12, E(9));
	XA_STATE_ORDER(step, &xa, 0x10000, xas_try_split_min_order(12));
	xa_lock(&xa);
	xas_try_split(&step, E(9), 12);
	xa_unlock(&xa);
	ASSERT_EQ(xas_error(&step), 0);
	ASSERT_EQ(xa_check(&xa, &b), "");
	EXPECT_EQ(xa_get_order(&xa, 0x10000), 11u);
	EXPECT_EQ(xa_get_order(&xa, 0x10FFF), 11u);
	EXPECT_EQ(xa_load(&xa, 0x10ABC), E(9));
	// A step that is not a halving of a whole slot is refused.
	store_order(0x20000, 12, E(10));
	XA_STATE_ORDER(bad, &xa, 0x20000, 3);
	xa_lock(&xa);
	xas_try_split(&bad, E(10), 12);
	xa_unlock(&xa);
	EXPECT_EQ(xas_error(&bad), -EINVAL);
	EXPECT_EQ(xa_get_order(&xa, 0x20000), 12u);

	// An allocation failure releases every preallocated node.
	store_order(4096, 10, P(4));
	XA_STATE_ORDER(fail, &xa, 4096, 0);
	shim_slab_fail_after(5);
	xas_split_alloc(&fail, P(4), 10, GFP_KERNEL);
	shim_slab_fail_after(-1);
	EXPECT_EQ(xas_error(&fail), -ENOMEM);
	EXPECT_EQ(fail.alloc, nullptr);
}

// Readers load without the lock while a writer replaces, erases and re-stores entries (growing
// and shrinking the tree): each index shows only one of the entries it ever held, or none.
TEST_F(XArray, ReadersSeeOldOrNew)
{
	constexpr u32 N = 2000;
	std::atomic<bool> stop{false};
	std::atomic<unsigned> bad{0};
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++) {
		readers.emplace_back([&, t] {
			std::mt19937 rng(t);
			while (!stop.load()) {
				u32 i = rng() % N;
				void *e = xa_load(&xa, i * 7);
				if (e && e != E(i) && e != E(i + N))
					bad++;
			}
		});
	}
	std::mt19937 rng(1);
	for (int round = 0; round < 20000; round++) {
		u32 i = rng() % N;
		if (rng() % 3 == 0)
			xa_erase(&xa, i * 7);
		else
			xa_store(&xa, i * 7, rng() % 2 ? E(i) : E(i + N), GFP_KERNEL);
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(bad.load(), 0u);
	EXPECT_EQ(check(), "");
}

struct rng_t {
	std::mt19937 g;
	explicit rng_t(unsigned s) : g(s) {}
	u32 below(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(g); }
	u32 index()
	{
		switch (below(8)) {
		case 0:
			return MAXI - below(300);
		case 1:
			return below(0xFFFFFFF0u);
		case 2:
			return below(4);
		default:
			return below(5000);
		}
	}
	unsigned order()
	{
		unsigned r = below(100);
		if (r < 70)
			return 0;
		if (r < 97)
			return below(13);
		return r < 99 ? 30 : 32;
	}
};

void xa_random_run(unsigned seed, u32 flags, unsigned steps, bool inject)
{
	SCOPED_TRACE(testing::Message() << "seed " << seed << " flags " << flags);
	rng_t g(seed);
	xarray xa;
	xa_init_flags(&xa, flags);
	bool track = flags & XARRAY_TRACK_FREE;
	xa_oracle oracle(track);
	std::vector<xa_block> got;
	for (unsigned step = 0; step < steps; step++) {
		u32 index = g.index();
		void *entry = g.below(2) ? E(g.below(1u << 30)) : P(g.below(1u << 27) + 1);
		unsigned op = g.below(12);
		if (inject && g.below(3) == 0)
			shim_slab_fail_after(g.below(3));
		bool op_failed = false;
		u32 path = index;
		std::vector<u32> paths;
		if (op < 4) {
			unsigned order = g.order();
			XA_STATE_ORDER(xas, &xa, index, order);
			xa_lock(&xa);
			xas_store(&xas, entry);
			if (track)
				xas_clear_mark(&xas, XA_FREE_MARK);
			xa_unlock(&xa);
			if (xas_error(&xas)) {
				ASSERT_TRUE(inject);
				op_failed = true;
			} else {
				oracle.store(index, order, entry);
			}
		} else if (op < 5 && g.below(2)) {
			// Ranges of a few slots at some level, now and then empty or ending at the top.
			unsigned shift = 6 * g.below(3);
			u32 first = g.below(2) ? index : index & ~((1u << shift) - 1);
			u64 last = (u64)first + ((u64)(g.below(200) + 1) << shift) - 1;
			last = last > first + 2 ? last - g.below(3) : last;
			if (last > MAXI || g.below(30) == 0)
				last = MAXI;
			void *e = g.below(4) ? entry : nullptr;
			void *r = xa_store_range(&xa, first, (u32)last, e, GFP_KERNEL);
			if (xa_is_err(r)) {
				ASSERT_EQ(xa_err(r), -ENOMEM) << "step " << step;
				ASSERT_TRUE(inject);
				op_failed = true;
				// The nodes made for each block's path may stay behind, empty.
				paths.clear();
				for (u64 f = first; f <= last;) {
					paths.push_back((u32)f);
					unsigned s = 0;
					while (s < 30 && f % ((u64)64 << s) == 0 && f + ((u64)64 << s) - 1 <= last)
						s += 6;
					f += std::min<u64>(64 - (f >> s) % 64, (last - f + 1) >> s) << s;
				}
			} else {
				ASSERT_EQ(r, nullptr);
				oracle.store_range(first, (u32)last, e);
			}
		} else if (op < 6) {
			const xa_block *b = oracle.find(index);
			void *want = b ? b->entry : nullptr;
			ASSERT_EQ(xa_erase(&xa, index), xa_is_zero(want) ? nullptr : want) << "step " << step;
			oracle.erase(index);
		} else if (op < 7) {
			int ret = xa_insert(&xa, index, entry, GFP_NOWAIT);
			if (oracle.find(index)) {
				ASSERT_EQ(ret, -EBUSY) << "step " << step;
			} else if (ret == 0) {
				oracle.store(index, 0, entry);
			} else {
				ASSERT_EQ(ret, -ENOMEM);
				op_failed = true;
			}
		} else if (op < 8 && track) {
			u32 id = 0, min = g.below(3000), max = min + g.below(3000);
			int ret = xa_alloc(&xa, &id, entry, XA_LIMIT(min, max), GFP_NOWAIT);
			u32 want = min;
			while (want <= max && oracle.find(want))
				want++;
			if (want > max) {
				ASSERT_EQ(ret, -EBUSY) << "step " << step;
			} else if (ret == 0) {
				ASSERT_EQ(id, want) << "step " << step;
				oracle.store(id, 0, entry);
			} else {
				ASSERT_EQ(ret, -ENOMEM) << "step " << step;
				op_failed = true;
				path = id;
			}
		} else if (op < 9) {
			unsigned mark = track ? 1 + g.below(2) : g.below(3);
			bool on = g.below(3) != 0;
			if (on)
				xa_set_mark(&xa, index, mark);
			else
				xa_clear_mark(&xa, index, mark);
			const xa_block *b = oracle.find(index);
			oracle.set_mark(index, mark, on);
			ASSERT_EQ(xa_get_mark(&xa, index, mark), b && (b->marks & (1u << mark)) != 0) << "step " << step;
		} else if (op < 10) {
			void *old = g.below(2) && oracle.find(index) ? oracle.find(index)->entry : P(12345);
			void *r = xa_cmpxchg(&xa, index, old, entry, GFP_NOWAIT);
			const xa_block *b = oracle.find(index);
			void *cur = b ? b->entry : nullptr;
			if (xa_is_err(r)) {
				op_failed = true;
			} else {
				ASSERT_EQ(r, xa_is_zero(cur) ? nullptr : cur) << "step " << step;
				if (cur == old)
					oracle.store(index, 0, entry);
			}
		} else if (op < 11) {
			u32 idx = index;
			unsigned filter = g.below(2) ? XA_PRESENT : (track ? 1 + g.below(2) : g.below(3));
			bool after = g.below(2);
			void *e = after ? xa_find_after(&xa, &idx, MAXI, filter) : xa_find(&xa, &idx, MAXI, filter);
			const xa_block *want = nullptr;
			for (auto &kv : oracle.map) {
				const xa_block &b = kv.second;
				if (xa_is_zero(b.entry))
					continue;
				if (after ? (b.first <= index) : (b.last < index))
					continue;
				if (filter < 3 && !(b.marks & (1u << filter)))
					continue;
				want = &b;
				break;
			}
			if (after && index == MAXI)
				want = nullptr;
			ASSERT_EQ(e, want ? want->entry : nullptr) << "step " << step << " after " << after << " from "
								  << index << " filter " << filter << " got index " << idx;
			// A search that starts inside a multi-index entry may report either its own start
			// or the entry's first index.
			if (want && !(want->first < index && !after && (idx == index || idx == want->first))) {
				ASSERT_EQ(idx, std::max(want->first, after ? want->first : index))
					<< "step " << step << " filter " << filter << " after " << after << " from "
					<< index << " block " << want->first << "-" << want->last;
			}
		} else {
			void *dst[8];
			unsigned n = xa_extract(&xa, dst, index, MAXI, 8, XA_PRESENT);
			unsigned k = 0;
			for (auto &kv : oracle.map) {
				if (kv.second.last < index || xa_is_zero(kv.second.entry))
					continue;
				if (k == 8)
					break;
				ASSERT_LT(k, n) << "step " << step;
				ASSERT_EQ(dst[k], kv.second.entry) << "step " << step;
				k++;
			}
			ASSERT_EQ(n, k) << "step " << step;
		}
		shim_slab_fail_after(-1);
		std::string err = xa_check(&xa, &got, op_failed);
		ASSERT_EQ(err, "") << "step " << step << " op " << op << " index " << index;
		if (paths.empty())
			paths.push_back(path);
		bool kept = false;
		for (u32 p : paths) {
			if (op_failed && !oracle.find(p)) {
				// Fill and empty the failed path: the empty nodes it kept go away.
				ASSERT_EQ(xa_store(&xa, p, P(1), GFP_KERNEL), nullptr);
				ASSERT_EQ(xa_erase(&xa, p), P(1));
			}
			kept = kept || (op_failed && oracle.find(p));
		}
		err = xa_check(&xa, &got, kept);
		ASSERT_EQ(err, "") << "step " << step << " op " << op << " index " << index;
		ASSERT_EQ(xa_first_difference(got, oracle.blocks()), "") << "step " << step << " op " << op
									  << " index " << index;
		const xa_block *b = oracle.find(index);
		ASSERT_EQ(xa_load(&xa, index), b && !xa_is_zero(b->entry) ? b->entry : nullptr);
		ASSERT_TRUE(shim_warnings().empty()) << "step " << step;
		if (g.below(40) == 0)
			shim_rcu_end_grace_period();
	}
	xa_destroy(&xa);
	shim_rcu_end_grace_period();
	ASSERT_EQ(shim_cache_live("radix_tree_node"), 0);
}

class XArrayRandom : public ::testing::TestWithParam<u32> {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_slab_reset();
		radix_tree_cache_init();
	}
	void TearDown() override { shim_slab_reset(); }
};

TEST_P(XArrayRandom, AgainstOracle)
{
	for (unsigned seed = 1; seed <= 6; seed++)
		xa_random_run(seed * 7727 + GetParam(), GetParam(), 3000, false);
}

TEST_P(XArrayRandom, AllocationFailuresChangeNothing)
{
	for (unsigned seed = 1; seed <= 3; seed++)
		xa_random_run(seed * 6151 + GetParam(), GetParam(), 1500, true);
}

INSTANTIATE_TEST_SUITE_P(Arrays, XArrayRandom, ::testing::Values(0u, XA_FLAGS_ALLOC));

} // namespace
