// IDA: table rows for the chunk layouts and errors, and a seeded randomised run against a set
// of allocated IDs, with allocation failures injected.
#include <zantor/idr.h>

#include "containers_shim.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

class Ida : public ::testing::Test {
protected:
	ida ida_;
	void SetUp() override
	{
		shim_reset();
		shim_slab_reset();
		radix_tree_cache_init();
		ida_init(&ida_);
	}
	void TearDown() override
	{
		ida_destroy(&ida_);
		EXPECT_TRUE(ida_is_empty(&ida_));
		shim_rcu_end_grace_period();
		EXPECT_EQ(shim_cache_live("radix_tree_node"), 0);
		EXPECT_EQ(shim_alloc_live(), 0);
		shim_slab_reset();
	}
};

TEST_F(Ida, SingleIdRange)
{
	EXPECT_EQ(ida_alloc_range(&ida_, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(ida_alloc_range(&ida_, 0, 0, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_.xa.head, xa_mk_value(1));
	EXPECT_EQ(ida_alloc_range(&ida_, -1, 5, GFP_KERNEL), -ENOSPC);
}

TEST_F(Ida, Id31ConvertsToBitmap)
{
	for (int i = 0; i < 31; i++)
		ASSERT_EQ(ida_alloc(&ida_, GFP_KERNEL), i);
	EXPECT_TRUE(xa_is_value(ida_.xa.head));
	ASSERT_EQ(ida_alloc(&ida_, GFP_KERNEL), 31);
	void *e = ida_.xa.head;
	ASSERT_FALSE(xa_is_value(e));
	ida_chunk *chunk = (ida_chunk *)e;
	EXPECT_EQ(chunk->bitmap[0], 0xFFFFFFFFul);
	EXPECT_EQ(chunk->bitmap[1], 0ul);
	ida_free(&ida_, 3);
	EXPECT_EQ(ida_alloc(&ida_, GFP_KERNEL), 3);
}

TEST_F(Ida, DoubleFreeWarns)
{
	ASSERT_EQ(ida_alloc_min(&ida_, 2000, GFP_KERNEL), 2000);
	ida_free(&ida_, 2000);
	EXPECT_TRUE(shim_warnings().empty());
	ida_free(&ida_, 2000);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "ida_free called for id=2000 which is not allocated.\n");
	ida_free(&ida_, -5);
	EXPECT_EQ(shim_warnings().size(), 1u);
}

TEST_F(Ida, FindFirstRange)
{
	EXPECT_EQ(ida_find_first_range(&ida_, 0, 100), -ENOENT);
	EXPECT_EQ(ida_find_first_range(&ida_, -1, 100), -EINVAL);
	ASSERT_EQ(ida_alloc_min(&ida_, 5000, GFP_KERNEL), 5000);
	ASSERT_EQ(ida_alloc_min(&ida_, 7, GFP_KERNEL), 7);
	EXPECT_EQ(ida_find_first_range(&ida_, 0, 100), 7);
	EXPECT_EQ(ida_find_first_range(&ida_, 8, 0x7FFFFFFF), 5000);
	EXPECT_EQ(ida_find_first_range(&ida_, 8, 4999), -ENOENT);
}

TEST_F(Ida, RandomAgainstSet)
{
	for (unsigned seed = 1; seed <= 4; seed++) {
		SCOPED_TRACE(testing::Message() << "seed " << seed);
		std::mt19937 g(seed);
		std::set<int> used;
		for (int step = 0; step < 4000; step++) {
			unsigned op = g() % 3;
			bool inject = g() % 5 == 0;
			if (op < 2) {
				int min = g() % 4 ? g() % 3000 : g() % 0x7FFFFFFF;
				int max = g() % 3 ? min + (int)(g() % 5000) : -1;
				if (max < -1)
					max = -1;
				if (inject)
					shim_slab_fail_after(g() % 2);
				int ret = ida_alloc_range(&ida_, min, max, GFP_NOWAIT);
				shim_slab_fail_after(-1);
				int want = min;
				int lim = max < 0 ? 0x7FFFFFFF : max;
				while (want <= lim && used.count(want))
					want++;
				if (want > lim || want < min) {
					ASSERT_EQ(ret, -ENOSPC) << "step " << step;
				} else if (ret == -ENOMEM) {
					ASSERT_TRUE(inject) << "step " << step;
				} else {
					ASSERT_EQ(ret, want) << "step " << step;
					used.insert(ret);
				}
			} else if (!used.empty()) {
				auto it = used.lower_bound((int)(g() % 0x7FFFFFFF));
				if (it == used.end())
					it = used.begin();
				ida_free(&ida_, *it);
				used.erase(it);
			}
			ASSERT_TRUE(shim_warnings().empty()) << "step " << step;
			int probe = g() % 6000;
			auto f = used.lower_bound(probe);
			ASSERT_EQ(ida_find_first_range(&ida_, probe, 0x7FFFFFFF), f == used.end() ? -ENOENT : *f);
		}
		ida_destroy(&ida_);
		ASSERT_TRUE(ida_is_empty(&ida_));
		ida_init(&ida_);
	}
}

} // namespace
