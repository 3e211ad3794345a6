// Address-range arrays: append, merge, subtract, compact and sort.
#include <zantor/range.h>

#include "shim/shim.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {
class Ranges : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};
}  // namespace

TEST_F(Ranges, AddAndMerge)
{
	struct address_range r[3] = {};
	int nr = range_add(r, 3, 0, 0x2000, 0x3000);
	EXPECT_EQ(nr, 1);
	EXPECT_EQ(range_add(r, 3, nr, 5, 5), 1);  // empty
	nr = range_add_merge(r, 3, nr, 0x1000, 0x2000);  // touching: one range
	ASSERT_EQ(nr, 1);
	EXPECT_EQ(r[0].start, 0x1000u);
	EXPECT_EQ(r[0].end, 0x3000u);

	nr = range_add(r, 3, nr, 0x5000, 0x6000);
	nr = range_add(r, 3, nr, 0x8000, 0x9000);
	EXPECT_EQ(nr, 3);
	EXPECT_EQ(range_add_merge(r, 3, nr, 0xa000, 0xb000), 3);  // full, no overlap: dropped
	EXPECT_EQ(r[2].start, 0x8000u);
	nr = range_add_merge(r, 3, nr, 0x2800, 0x8800);  // spans all three
	ASSERT_EQ(nr, 1);
	EXPECT_EQ(r[0].start, 0x1000u);
	EXPECT_EQ(r[0].end, 0x9000u);
	EXPECT_EQ(r[1].end, 0u);
	EXPECT_EQ(r[2].end, 0u);

	struct address_range a = { 1, 2 }, b = { 1ULL << 40, 3 };
	EXPECT_EQ(range_compare_start(&a, &b), -1);
	EXPECT_EQ(range_compare_start(&b, &a), 1);
	EXPECT_EQ(range_compare_start(&a, &a), 0);
}

TEST_F(Ranges, Subtract)
{
	struct address_range r[3] = { { 0x1000, 0x2000 }, { 0x4000, 0x8000 }, {} };
	subtract_range(r, 3, 0x1000, 0x2000);  // exact cover empties
	EXPECT_EQ(r[0].end, 0u);
	subtract_range(r, 3, 0x5000, 0x6000);  // inside: upper part to the first free slot
	EXPECT_EQ(r[1].start, 0x4000u);
	EXPECT_EQ(r[1].end, 0x5000u);
	EXPECT_EQ(r[0].start, 0x6000u);
	EXPECT_EQ(r[0].end, 0x8000u);
	EXPECT_TRUE(shim_printk_text().empty());

	struct address_range full[2] = { { 0x1000, 0x9000 }, { 0x10000, 0x20000 } };
	subtract_range(full, 2, 0x2000, 0x3000);  // no free slot: the upper part is lost
	EXPECT_EQ(full[0].start, 0x1000u);
	EXPECT_EQ(full[0].end, 0x2000u);
	EXPECT_EQ(full[1].start, 0x10000u);
	EXPECT_NE(shim_printk_text().find("subtract_range: run out of slot in ranges\n"), std::string::npos);

	struct address_range edges[2] = { { 0x1000, 0x3000 }, { 0x5000, 0x7000 } };
	subtract_range(edges, 2, 0x0, 0x2000);  // front cut
	subtract_range(edges, 2, 0x6000, 0x9000);  // back cut
	subtract_range(edges, 2, 0x4000, 0x5000);  // touching: nothing
	EXPECT_EQ(edges[0].start, 0x2000u);
	EXPECT_EQ(edges[0].end, 0x3000u);
	EXPECT_EQ(edges[1].start, 0x5000u);
	EXPECT_EQ(edges[1].end, 0x6000u);
	subtract_range(edges, 0, 0, 0x10000);  // capacity 0: nothing
	subtract_range(edges, 2, 0x3000, 0x3000);
	EXPECT_EQ(edges[0].end, 0x3000u);
}

TEST_F(Ranges, CompactAndSort)
{
	struct address_range empty[4] = {};
	EXPECT_EQ(range_list_compact(empty, 4), 0);
	struct address_range r[4] = { {}, { 0x9000, 0xa000 }, { 7, 0 }, { 0x1000, 0x2000 } };
	ASSERT_EQ(range_list_compact(r, 4), 2);
	EXPECT_EQ(r[0].start, 0x1000u);
	EXPECT_EQ(r[1].start, 0x9000u);
	EXPECT_EQ(r[2].end, 0u);
	EXPECT_EQ(r[3].end, 0u);

	std::mt19937 rng(6);
	std::vector<struct address_range> v(40);
	size_t used = 0;
	for (auto &e : v)
		if (rng() % 2) {
			e.start = rng();
			e.end = e.start + 1 + rng() % 100;
			used++;
		}
	int n = range_list_compact(v.data(), (int)v.size());
	EXPECT_EQ((size_t)n, used);
	for (int i = 1; i < n; i++)
		EXPECT_LE(v[i - 1].start, v[i].start);
	for (size_t i = n; i < v.size(); i++)
		EXPECT_EQ(v[i].end, 0u);
}
