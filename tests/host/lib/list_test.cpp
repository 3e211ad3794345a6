// Host tests of the intrusive lists: splicing, cutting, moving, and the hash-bucket lists.
#include <gtest/gtest.h>

#include <vector>

#include <zantor/list.h>

namespace {

struct node {
	int v;
	struct list_head link;
	struct hlist_node hnode;
};

std::vector<int> values(struct list_head *head)
{
	std::vector<int> out;
	struct node *n;

	list_for_each_entry(n, head, link) {
		EXPECT_EQ(n->link.next->prev, &n->link);
		out.push_back(n->v);
	}
	std::vector<int> back;
	list_for_each_entry_reverse(n, head, link)
		back.insert(back.begin(), n->v);
	EXPECT_EQ(out, back);
	return out;
}

TEST(List, AddMoveSpliceCut)
{
	struct node n[6];
	LIST_HEAD(a);
	LIST_HEAD(b);

	for (int i = 0; i < 6; i++) {
		n[i].v = i;
		list_add_tail(&n[i].link, i < 3 ? &a : &b);
	}
	EXPECT_EQ(values(&a), (std::vector<int>{0, 1, 2}));
	list_move(&n[2].link, &a);
	EXPECT_EQ(values(&a), (std::vector<int>{2, 0, 1}));
	list_move_tail(&n[3].link, &a);
	EXPECT_EQ(values(&a), (std::vector<int>{2, 0, 1, 3}));
	list_splice_tail_init(&b, &a);
	EXPECT_TRUE(list_empty(&b));
	EXPECT_EQ(values(&a), (std::vector<int>{2, 0, 1, 3, 4, 5}));
	EXPECT_EQ(list_count_nodes(&a), 6u);

	list_cut_position(&b, &a, &n[1].link);
	EXPECT_EQ(values(&b), (std::vector<int>{2, 0, 1}));
	EXPECT_EQ(values(&a), (std::vector<int>{3, 4, 5}));
	list_splice_init(&b, &a);
	EXPECT_EQ(values(&a), (std::vector<int>{2, 0, 1, 3, 4, 5}));
	list_rotate_left(&a);
	EXPECT_EQ(values(&a), (std::vector<int>{0, 1, 3, 4, 5, 2}));

	struct node r = {9, {}, {}};
	list_replace_init(&n[3].link, &r.link);
	EXPECT_EQ(values(&a), (std::vector<int>{0, 1, 9, 4, 5, 2}));
	EXPECT_TRUE(list_empty(&n[3].link));

	struct node *pos, *tmp;
	list_for_each_entry_safe(pos, tmp, &a, link) {
		if (pos->v % 2)
			list_del(&pos->link);
	}
	EXPECT_EQ(values(&a), (std::vector<int>{0, 4, 2}));
	EXPECT_EQ(list_first_entry(&a, struct node, link)->v, 0);
	EXPECT_EQ(list_last_entry(&a, struct node, link)->v, 2);
}

TEST(Hlist, AddAndDelete)
{
	struct node n[3] = {{0, {}, {}}, {1, {}, {}}, {2, {}, {}}};
	HLIST_HEAD(h);
	struct node *pos;
	struct hlist_node *tmp;
	std::vector<int> seen;

	for (struct node &x : n)
		INIT_HLIST_NODE(&x.hnode);
	EXPECT_TRUE(hlist_unhashed(&n[0].hnode));
	hlist_add_head(&n[0].hnode, &h);
	hlist_add_head(&n[1].hnode, &h);
	hlist_add_behind(&n[2].hnode, &n[1].hnode);
	hlist_for_each_entry(pos, &h, hnode)
		seen.push_back(pos->v);
	EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));

	hlist_del_init(&n[2].hnode);
	EXPECT_TRUE(hlist_unhashed(&n[2].hnode));
	hlist_del(&n[1].hnode);
	EXPECT_EQ((uintptr_t)n[1].hnode.next, 0x100u);
	seen.clear();
	hlist_for_each_entry_safe(pos, tmp, &h, hnode) {
		seen.push_back(pos->v);
		hlist_del_init(&pos->hnode);
	}
	EXPECT_EQ(seen, (std::vector<int>{0}));
	EXPECT_TRUE(hlist_empty(&h));
}

} // namespace
