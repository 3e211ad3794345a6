// Host tests of the array sort, the list sort and binary search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string.h>
#include <vector>

#include <zantor/bsearch.h>
#include <zantor/kernel.h>
#include <zantor/list.h>
#include <zantor/list_sort.h>
#include <zantor/sort.h>

namespace {

int compares;

int cmp_int(const void *a, const void *b)
{
	compares++;
	int x = *(const int *)a, y = *(const int *)b;
	return (x > y) - (x < y);
}

TEST(Sort, SmallCountsCompareAsLittleAsPossible)
{
	int none[1] = {5};
	compares = 0;
	sort(none, 0, sizeof(int), cmp_int, nullptr);
	sort(none, 1, sizeof(int), cmp_int, nullptr);
	EXPECT_EQ(compares, 0);

	int two[2] = {9, 3};
	compares = 0;
	sort(two, 2, sizeof(int), cmp_int, nullptr);
	EXPECT_EQ(compares, 1);
	EXPECT_EQ(two[0], 3);
	EXPECT_EQ(two[1], 9);
}

TEST(Sort, RandomArraysMatchHostSort)
{
	std::mt19937 rng(1234);

	for (size_t n : {2u, 3u, 4u, 5u, 7u, 8u, 16u, 31u, 100u, 1000u, 4097u}) {
		for (int round = 0; round < 5; round++) {
			std::vector<int> v(n);
			for (int &x : v)
				x = (int)(rng() % (round ? 1000 : 5)) - 2;
			std::vector<int> ref = v;
			std::sort(ref.begin(), ref.end());
			compares = 0;
			if (round & 1)
				sort_nonatomic(v.data(), n, sizeof(int), cmp_int, nullptr);
			else
				sort(v.data(), n, sizeof(int), cmp_int, nullptr);
			EXPECT_EQ(v, ref) << n;
			// Heapsort bound: about 2 n log2 n comparisons at most.
			EXPECT_LE(compares, (int)(2 * n * (32 - __builtin_clz((unsigned)n)) + 4)) << n;
		}
	}
}

// Elements of 6, 12 and 16 bytes go through the byte, 32-bit and 64-bit swaps; the payload
// shows that whole elements move.
template <size_t SIZE>
void sort_sized_elements()
{
	struct elem {
		unsigned char bytes[SIZE];
	};
	std::mt19937 rng(SIZE);
	std::vector<elem> v(200);
	for (elem &e : v) {
		unsigned char key = (unsigned char)rng();
		for (size_t i = 0; i < SIZE; i++)
			e.bytes[i] = (unsigned char)(key + i);
	}
	sort(v.data(), v.size(), SIZE, [](const void *a, const void *b) {
		return (int)((const unsigned char *)a)[0] - (int)((const unsigned char *)b)[0];
	}, nullptr);
	for (size_t k = 0; k < v.size(); k++) {
		if (k) {
			ASSERT_LE(v[k - 1].bytes[0], v[k].bytes[0]);
		}
		for (size_t i = 0; i < SIZE; i++)
			ASSERT_EQ(v[k].bytes[i], (unsigned char)(v[k].bytes[0] + i)) << SIZE;
	}
}

TEST(Sort, ElementSizesAndBuiltinSwaps)
{
	sort_sized_elements<6>();
	sort_sized_elements<12>();
	sort_sized_elements<16>();
	sort_sized_elements<1>();
	sort_sized_elements<24>();
}

TEST(Sort, ContextAndCallerSwap)
{
	static int context_seen;
	std::vector<int> v = {5, 1, 4, 2, 3};
	int context = 42;

	context_seen = 0;
	sort_r(v.data(), v.size(), sizeof(int),
	       [](const void *a, const void *b, const void *priv) {
		       context_seen += *(const int *)priv == 42;
		       return *(const int *)b - *(const int *)a;
	       },
	       [](void *a, void *b, int size, const void *) {
		       int t;
		       ::memcpy(&t, a, (size_t)size);
		       ::memcpy(a, b, (size_t)size);
		       ::memcpy(b, &t, (size_t)size);
	       },
	       &context);
	EXPECT_EQ(v, (std::vector<int>{5, 4, 3, 2, 1}));
	EXPECT_GT(context_seen, 0);
}

struct item {
	int key;
	int seq;
	struct list_head node;
};

int self_compares;
int list_compares;

int cmp_item(void *, const struct list_head *a, const struct list_head *b)
{
	list_compares++;
	if (a == b)
		self_compares++;
	return list_entry(a, struct item, node)->key - list_entry(b, struct item, node)->key;
}

std::vector<std::pair<int, int>> list_contents(struct list_head *head)
{
	std::vector<std::pair<int, int>> out;
	struct item *it;

	list_for_each_entry(it, head, node) {
		out.push_back({it->key, it->seq});
		EXPECT_EQ(it->node.next->prev, &it->node);
	}
	EXPECT_EQ(head->next->prev, head);
	EXPECT_EQ(head->prev->next, head);
	return out;
}

TEST(ListSort, StableAgainstHostStableSort)
{
	std::mt19937 rng(99);

	for (size_t n : {0u, 1u, 2u, 3u, 10u, 255u, 256u, 1000u, 3001u}) {
		std::vector<item> items(n);
		LIST_HEAD(head);
		for (size_t i = 0; i < n; i++) {
			items[i].key = (int)(rng() % 16);
			items[i].seq = (int)i;
			list_add_tail(&items[i].node, &head);
		}
		std::vector<std::pair<int, int>> ref;
		for (const item &it : items)
			ref.push_back({it.key, it.seq});
		std::stable_sort(ref.begin(), ref.end(),
				 [](auto &a, auto &b) { return a.first < b.first; });
		list_sort(nullptr, &head, cmp_item);
		EXPECT_EQ(list_contents(&head), ref) << n;
	}
}

TEST(ListSort, SelfCompareOncePer256TailElements)
{
	std::vector<item> items(1000);
	LIST_HEAD(head);

	for (size_t i = 0; i < items.size(); i++) {
		items[i].key = (int)i;
		items[i].seq = (int)i;
		list_add_tail(&items[i].node, &head);
	}
	self_compares = 0;
	list_sort(nullptr, &head, cmp_item);
	// 1000 sorted elements end with a final merge of 512 and 488: the 488 link on without
	// comparisons, and the 256th of them compares with itself.
	EXPECT_EQ(self_compares, 1);
	EXPECT_EQ(list_contents(&head).front().first, 0);
}

int bsearch_calls;

int cmp_key(const void *key, const void *elt)
{
	bsearch_calls++;
	return *(const int *)key - *(const int *)elt;
}

TEST(Bsearch, FindsEveryElementAndNothingElse)
{
	std::vector<int> v;
	for (int i = 0; i < 101; i++)
		v.push_back(i * 2);
	for (size_t n = 0; n <= v.size(); n++) {
		for (int key = -1; key <= 202; key++) {
			void *hit = zk::bsearch(&key, v.data(), n, sizeof(int), cmp_key);
			bool present = key >= 0 && key % 2 == 0 && (size_t)(key / 2) < n;
			ASSERT_EQ(hit, present ? (void *)&v[(size_t)key / 2] : nullptr) << n << " " << key;
		}
	}
	int key = 0;
	bsearch_calls = 0;
	EXPECT_EQ(zk::bsearch(&key, nullptr, 0, sizeof(int), cmp_key), nullptr);
	EXPECT_EQ(bsearch_calls, 0);

	std::vector<int> same(9, 7);
	key = 7;
	int *hit = (int *)zk::bsearch(&key, same.data(), same.size(), sizeof(int), cmp_key);
	ASSERT_NE(hit, nullptr);
	EXPECT_EQ(*hit, 7);
}

TEST(List, DeletedEntriesArePoisoned)
{
	LIST_HEAD(head);
	struct item a = {};

	list_add(&a.node, &head);
	EXPECT_TRUE(list_is_singular(&head));
	list_del(&a.node);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_EQ((uintptr_t)a.node.next, 0x100u);
	EXPECT_EQ((uintptr_t)a.node.prev, 0x122u);
}

} // namespace
