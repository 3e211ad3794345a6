// Radix tree and IDR: table rows for the layouts, preloading and ID rules, and seeded randomised
// runs against ordered maps with the structural checker after every step.
#include <zantor/err.h>
#include <zantor/idr.h>
#include <zantor/radix-tree.h>

#include "containers_shim.h"
#include "lib/containers/xarray_check.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

constexpr uint32_t MAXI = 0xFFFFFFFFu;
void *P(uint32_t v) { return (void *)(uintptr_t)(v << 4); }

class Radix : public ::testing::Test {
protected:
	radix_tree_root root;
	void SetUp() override
	{
		shim_reset();
		shim_slab_reset();
		radix_tree_cache_init();
		INIT_RADIX_TREE(&root, GFP_KERNEL);
	}
	void TearDown() override
	{
		radix_tree_free_all(&root);
		radix_tree_cpu_dead(0);
		shim_rcu_end_grace_period();
		EXPECT_EQ(shim_cache_live("radix_tree_node"), 0);
		shim_slab_reset();
	}
	radix_tree_node *top() { return xa_is_node(root.head) ? xa_to_node(root.head) : nullptr; }
};

TEST_F(Radix, HeadThenGrow)
{
	EXPECT_EQ(radix_tree_insert(&root, 0, P(1)), 0);
	EXPECT_EQ(root.head, P(1));
	EXPECT_EQ(radix_tree_insert(&root, 0, P(2)), -EEXIST);
	EXPECT_EQ(radix_tree_insert(&root, 64, P(3)), 0);
	ASSERT_NE(top(), nullptr);
	EXPECT_EQ(top()->shift, 6);
	ASSERT_TRUE(xa_is_node(top()->slots[0]));
	EXPECT_EQ(xa_to_node(top()->slots[0])->shift, 0);
	EXPECT_EQ(xa_to_node(top()->slots[0])->slots[0], P(1));
	EXPECT_EQ(radix_tree_lookup(&root, 64), P(3));
	std::vector<xa_block> b;
	EXPECT_EQ(xa_check(&root, &b), "");
	EXPECT_EQ(radix_tree_delete(&root, 64), P(3));
	EXPECT_EQ(radix_tree_delete(&root, 0), P(1));
	EXPECT_EQ(root.head, nullptr);
	shim_rcu_end_grace_period();
	EXPECT_EQ(shim_cache_live("radix_tree_node"), 0);
}

TEST_F(Radix, ChunksStopAfterTheLastIndex)
{
	radix_iter iter;
	void **slot;
	ASSERT_EQ(radix_tree_insert(&root, 0, P(1)), 0);
	unsigned n = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		EXPECT_EQ(iter.next_index, 1u);
		n++;
	}
	EXPECT_EQ(n, 1u);
	ASSERT_EQ(radix_tree_insert(&root, MAXI, P(2)), 0);
	ASSERT_EQ(radix_tree_insert(&root, MAXI - 1, P(3)), 0);
	n = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 5)
		n++;
	EXPECT_EQ(n, 2u);
	EXPECT_EQ(iter.index, MAXI);
	void *res[4];
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 0, 4), 3u);
	EXPECT_EQ(res[2], P(2));
	radix_tree_tag_set(&root, MAXI - 1, 1);
	EXPECT_EQ(radix_tree_tag_get(&root, MAXI - 1, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, MAXI, 1), 0);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, res, 0, 4, 1), 1u);
	EXPECT_EQ(res[0], P(3));
	EXPECT_EQ(radix_tree_tag_clear(&root, MAXI - 1, 1), P(3));
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
}

TEST_F(Radix, PreloadPool)
{
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	radix_tree_preload_end();
	long live = shim_cache_live("radix_tree_node");
	EXPECT_EQ(live, 11);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	radix_tree_preload_end();
	EXPECT_EQ(shim_cache_live("radix_tree_node"), 11);
	EXPECT_TRUE(shim_warnings().empty());
	// Without the may-sleep bit: one warning, however often.
	(void)radix_tree_preload(GFP_NOWAIT);
	radix_tree_preload_end();
	(void)radix_tree_preload(GFP_NOWAIT);
	radix_tree_preload_end();
	EXPECT_EQ(shim_warnings().size(), 1u);
	// A tree whose root flags cannot sleep draws on the pool when the cache fails.
	radix_tree_root atomic_root;
	INIT_RADIX_TREE(&atomic_root, GFP_ATOMIC);
	shim_slab_fail_after(0);
	EXPECT_EQ(radix_tree_insert(&atomic_root, 5000, P(1)), 0);
	shim_slab_fail_after(-1);
	EXPECT_EQ(radix_tree_lookup(&atomic_root, 5000), P(1));
	EXPECT_EQ(shim_cache_live("radix_tree_node"), 11);
	radix_tree_free_all(&atomic_root);
	shim_rcu_end_grace_period();
	EXPECT_EQ(radix_tree_cpu_dead(0), 0);
}

TEST_F(Radix, RandomAgainstMap)
{
	for (unsigned seed = 1; seed <= 4; seed++) {
		SCOPED_TRACE(testing::Message() << "seed " << seed);
		std::mt19937 g(seed);
		std::map<u32, std::pair<void *, unsigned>> m;
		for (int step = 0; step < 3000; step++) {
			u32 index = g() % 8 == 0 ? MAXI - g() % 200 : g() % 5000;
			unsigned op = g() % 6;
			void *e = g() % 2 ? xa_mk_value(g() % 100000) : P(g() % 100000 + 1);
			if (op < 2) {
				int ret = radix_tree_insert(&root, index, e);
				if (m.count(index)) {
					ASSERT_EQ(ret, -EEXIST);
				} else {
					ASSERT_EQ(ret, 0);
					m[index] = {e, 0};
				}
			} else if (op < 4) {
				auto it = m.find(index);
				ASSERT_EQ(radix_tree_delete(&root, index), it == m.end() ? nullptr : it->second.first);
				if (it != m.end())
					m.erase(it);
			} else if (op < 5) {
				auto it = m.find(index);
				unsigned tag = g() % 3;
				if (it != m.end()) {
					if (g() % 2) {
						radix_tree_tag_set(&root, index, tag);
						it->second.second |= 1u << tag;
					} else {
						radix_tree_tag_clear(&root, index, tag);
						it->second.second &= ~(1u << tag);
					}
				}
				ASSERT_EQ(radix_tree_tag_get(&root, index, tag),
					  it != m.end() && (it->second.second & (1u << tag)) ? 1 : 0);
			} else {
				void *res[8];
				unsigned tag = g() % 4;
				unsigned n = tag < 3 ? radix_tree_gang_lookup_tag(&root, res, index, 8, tag)
						     : radix_tree_gang_lookup(&root, res, index, 8);
				unsigned k = 0;
				for (auto it = m.lower_bound(index); it != m.end() && k < 8; ++it) {
					if (tag < 3 && !(it->second.second & (1u << tag)))
						continue;
					ASSERT_LT(k, n) << "step " << step;
					ASSERT_EQ(res[k], it->second.first) << "step " << step;
					k++;
				}
				ASSERT_EQ(n, k) << "step " << step;
			}
			std::vector<xa_block> blocks, want;
			ASSERT_EQ(xa_check(&root, &blocks), "") << "step " << step;
			for (auto &kv : m)
				want.push_back({kv.first, kv.first, kv.second.first, kv.second.second});
			ASSERT_EQ(xa_first_difference(blocks, want), "") << "step " << step;
		}
		radix_tree_free_all(&root);
	}
}

class Idr : public ::testing::Test {
protected:
	idr idr_;
	void SetUp() override
	{
		shim_reset();
		shim_slab_reset();
		radix_tree_cache_init();
		idr_init(&idr_);
	}
	void TearDown() override
	{
		idr_destroy(&idr_);
		EXPECT_TRUE(idr_is_empty(&idr_));
		radix_tree_cpu_dead(0);
		shim_rcu_end_grace_period();
		EXPECT_EQ(shim_cache_live("radix_tree_node"), 0);
		shim_slab_reset();
	}
};

TEST_F(Idr, Rows)
{
	idr_init_base(&idr_, 1);
	EXPECT_EQ(idr_alloc(&idr_, P(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_find(&idr_, 1), P(1));
	idr_destroy(&idr_);

	idr_init(&idr_);
	EXPECT_EQ(idr_alloc(&idr_, P(5), 5, 6, GFP_KERNEL), 5);
	EXPECT_EQ(idr_alloc(&idr_, P(5), 5, 6, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr_, P(5), -1, 6, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(shim_warnings().size(), 1u);
	idr_destroy(&idr_);

	idr_init(&idr_);
	EXPECT_EQ(idr_alloc_cyclic(&idr_, P(1), 1, 4, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc_cyclic(&idr_, P(2), 1, 4, GFP_KERNEL), 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr_, P(3), 1, 4, GFP_KERNEL), 3);
	EXPECT_EQ(idr_remove(&idr_, 2), P(2));
	EXPECT_EQ(idr_alloc_cyclic(&idr_, P(4), 1, 4, GFP_KERNEL), 2);
	idr_destroy(&idr_);

	// A reserved ID: no pointer, skipped by allocation, freed by removal.
	idr_init(&idr_);
	EXPECT_EQ(idr_alloc(&idr_, nullptr, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_find(&idr_, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr_, P(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_remove(&idr_, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr_, P(2), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_replace(&idr_, P(3), 0), P(2));
	EXPECT_EQ(idr_find(&idr_, 0), P(3));
	EXPECT_EQ(idr_replace(&idr_, P(3), 7), ERR_PTR(-ENOENT));
	int id = 1;
	EXPECT_EQ(idr_get_next(&idr_, &id), P(1));
	EXPECT_EQ(id, 1);
}

TEST_F(Idr, RandomAgainstMap)
{
	for (unsigned seed = 1; seed <= 4; seed++) {
		SCOPED_TRACE(testing::Message() << "seed " << seed);
		std::mt19937 g(seed);
		std::map<u32, void *> m;
		for (int step = 0; step < 3000; step++) {
			unsigned op = g() % 4;
			if (op < 2) {
				int start = g() % 3 ? g() % 300 : g() % 100000;
				int end = g() % 2 ? 0 : start + 1 + g() % 300;
				void *p = g() % 8 ? P(g() % 100000 + 1) : nullptr;
				bool inject = g() % 6 == 0;
				if (inject)
					shim_slab_fail_after(g() % 2);
				idr_preload(GFP_KERNEL);
				int ret = idr_alloc(&idr_, p, start, end, GFP_NOWAIT);
				idr_preload_end();
				shim_slab_fail_after(-1);
				u32 want = start;
				u32 lim = end > 0 ? end - 1 : 0x7FFFFFFF;
				while (want <= lim && m.count(want))
					want++;
				if (want > lim) {
					ASSERT_EQ(ret, -ENOSPC) << "step " << step;
				} else if (ret == -ENOMEM) {
					ASSERT_TRUE(inject);
				} else {
					ASSERT_EQ(ret, (int)want) << "step " << step;
					m[want] = p;
				}
			} else if (op < 3 && !m.empty()) {
				auto it = m.lower_bound(g() % 100000);
				if (it == m.end())
					it = m.begin();
				ASSERT_EQ(idr_remove(&idr_, it->first), it->second);
				m.erase(it);
			} else {
				u32 id = g() % 100000;
				auto it = m.find(id);
				ASSERT_EQ(idr_find(&idr_, id), it == m.end() ? nullptr : it->second);
				auto nx = m.lower_bound(id);
				while (nx != m.end() && !nx->second)
					++nx;
				u32 got = id;
				void *e = idr_get_next_ul(&idr_, &got);
				ASSERT_EQ(e, nx == m.end() ? nullptr : nx->second) << "step " << step;
				if (e) {
					ASSERT_EQ(got, nx->first);
				}
			}
			ASSERT_TRUE(shim_warnings().empty()) << "step " << step;
		}
		int count = 0;
		EXPECT_EQ(idr_for_each(&idr_, [](int, void *, void *data) { ++*(int *)data; return 0; }, &count), 0);
		int present = 0;
		for (auto &kv : m)
			present += kv.second != nullptr;
		EXPECT_EQ(count, present);
		idr_destroy(&idr_);
	}
}

} // namespace
