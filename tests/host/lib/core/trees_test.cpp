// Red-black trees (plain and augmented), interval trees and timer queues against the host's
// ordered multiset, with a full invariant check after every step; priority lists and
// union-find rows.
#include <zantor/interval_tree.h>
#include <zantor/plist.h>
#include <zantor/rbtree_augmented.h>
#include <zantor/timerqueue.h>
#include <zantor/union_find.h>

#include "shim/shim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Item {
	struct rb_tree_node rb;
	int key;
};

Item *item(struct rb_tree_node *n) { return rb_entry(n, Item, rb); }

// Checks every invariant below n; returns the black height, fills keys in order.
template <typename Visit>
int check_subtree(const struct rb_tree_node *n, const struct rb_tree_node *parent, Visit visit)
{
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent) << "parent word";
	EXPECT_EQ(n->parent_colour & 2, 0u);
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->left || rb_is_black(n->left)) << "red-red";
		EXPECT_TRUE(!n->right || rb_is_black(n->right)) << "red-red";
	}
	int lh = check_subtree(n->left, n, visit);
	visit(n);
	int rh = check_subtree(n->right, n, visit);
	EXPECT_EQ(lh, rh) << "equal black height";
	return lh + (rb_is_black(n) ? 1 : 0);
}

template <typename Visit>
int check_tree(const struct rb_tree_root *root, Visit visit)
{
	if (root->rb_node) {
		EXPECT_TRUE(rb_is_black(root->rb_node)) << "black top";
	}
	return check_subtree(root->rb_node, nullptr, visit);
}

bool item_less(struct rb_tree_node *a, const struct rb_tree_node *b)
{
	return item(a)->key < rb_entry(b, const Item, rb)->key;
}

}  // namespace

TEST(Rbtree, RandomAgainstMultiset)
{
	std::mt19937 rng(1);
	std::vector<Item> pool(600);
	std::vector<Item *> in, out;
	for (auto &it : pool) {
		RB_CLEAR_NODE(&it.rb);
		out.push_back(&it);
	}
	struct rb_tree_root_cached root = RB_ROOT_CACHED;
	std::multiset<int> ref;
	for (int step = 0; step < 3000; step++) {
		bool add = out.size() && (in.empty() || rng() % 3 != 0);
		if (add) {
			size_t i = rng() % out.size();
			Item *it = out[i];
			out.erase(out.begin() + i);
			it->key = rng() % 200;
			(void)rb_add_cached(&it->rb, &root, item_less);
			in.push_back(it);
			ref.insert(it->key);
		} else {
			size_t i = rng() % in.size();
			Item *it = in[i];
			in.erase(in.begin() + i);
			rb_erase_cached(&it->rb, &root);
			RB_CLEAR_NODE(&it->rb);
			out.push_back(it);
			ref.erase(ref.find(it->key));
		}
		std::vector<int> keys;
		check_tree(&root.rb_root, [&](const struct rb_tree_node *n) { keys.push_back(rb_entry(n, const Item, rb)->key); });
		ASSERT_EQ(keys, std::vector<int>(ref.begin(), ref.end())) << step;
		ASSERT_EQ(root.leftmost, rb_first(&root.rb_root));
		if (::testing::Test::HasFailure())
			return;
	}
	// Walks both ways agree with the multiset.
	std::vector<int> fwd, back;
	for (struct rb_tree_node *n = rb_first(&root.rb_root); n; n = rb_next(n))
		fwd.push_back(item(n)->key);
	for (struct rb_tree_node *n = rb_last(&root.rb_root); n; n = rb_prev(n))
		back.push_back(item(n)->key);
	EXPECT_EQ(fwd, std::vector<int>(ref.begin(), ref.end()));
	std::reverse(back.begin(), back.end());
	EXPECT_EQ(back, fwd);
}

TEST(Rbtree, InOrderOneToSevenAndEdges)
{
	Item items[7];
	struct rb_tree_root root = RB_ROOT;
	for (int i = 0; i < 7; i++) {
		items[i].key = i + 1;
		rb_add(&items[i].rb, &root, item_less);
		ASSERT_TRUE(rb_is_black(root.rb_node));
	}
	EXPECT_EQ(check_tree(&root, [](const struct rb_tree_node *) {}), 3);  // black height 2 (+1 for the empty leaves)
	EXPECT_EQ(rb_next(&items[6].rb), nullptr);
	Item lone;
	RB_CLEAR_NODE(&lone.rb);
	EXPECT_EQ(rb_next(&lone.rb), nullptr);
	EXPECT_EQ(rb_prev(&lone.rb), nullptr);

	// Post-order: children before parents, ending at the top.
	std::set<const struct rb_tree_node *> seen;
	const struct rb_tree_node *last = nullptr;
	for (struct rb_tree_node *n = rb_first_postorder(&root); n; n = rb_next_postorder(n)) {
		if (n->left) {
			EXPECT_TRUE(seen.count(n->left));
		}
		if (n->right) {
			EXPECT_TRUE(seen.count(n->right));
		}
		seen.insert(n);
		last = n;
	}
	EXPECT_EQ(seen.size(), 7u);
	EXPECT_EQ(last, root.rb_node);

	// Replace keeps the shape.
	Item repl;
	repl.key = items[3].key;
	struct rb_tree_node *top = root.rb_node;
	rb_replace_node(top, &repl.rb, &root);
	EXPECT_EQ(root.rb_node, &repl.rb);
	check_tree(&root, [](const struct rb_tree_node *) {});

	struct rb_tree_root single = RB_ROOT;
	Item one;
	one.key = 1;
	rb_add(&one.rb, &single, item_less);
	rb_erase(&one.rb, &single);
	EXPECT_TRUE(RB_EMPTY_ROOT(&single));
	EXPECT_EQ(rb_first(&single), nullptr);
}

namespace {

// An augmented tree whose callbacks log what they are called with.
struct AugItem {
	struct rb_tree_node rb;
	int key;
	int sum;  // sum of the keys in the subtree
};
std::vector<std::string> aug_log;
AugItem *aug(struct rb_tree_node *n) { return n ? rb_entry(n, AugItem, rb) : nullptr; }
int aug_sum(struct rb_tree_node *n) { return n ? aug(n)->sum : 0; }
std::string k(struct rb_tree_node *n) { return n ? std::to_string(aug(n)->key) : "-"; }
void aug_recompute(AugItem *n) { n->sum = n->key + aug_sum(n->rb.left) + aug_sum(n->rb.right); }
void aug_propagate(struct rb_tree_node *n, struct rb_tree_node *stop)
{
	aug_log.push_back("propagate " + k(n) + " " + k(stop));
	for (; n != stop; n = rb_parent(n))
		aug_recompute(aug(n));
}
void aug_copy(struct rb_tree_node *old, struct rb_tree_node *new_)
{
	aug_log.push_back("copy " + k(old) + " " + k(new_));
	aug(new_)->sum = aug(old)->sum;
}
void aug_rotate(struct rb_tree_node *old, struct rb_tree_node *new_)
{
	aug_log.push_back("rotate " + k(old) + " " + k(new_));
	EXPECT_EQ(rb_parent(old), new_) << "rotate runs after the rotation, with (old top, new top)";
	aug(new_)->sum = aug(old)->sum;
	aug_recompute(aug(old));
}
const struct rb_augment_callbacks aug_cb = { aug_propagate, aug_copy, aug_rotate };

void aug_insert(AugItem *it, struct rb_tree_root *root)
{
	struct rb_tree_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		aug(parent)->sum += it->key;
		link = it->key < aug(parent)->key ? &parent->left : &parent->right;
	}
	it->sum = it->key;
	rb_link_node(&it->rb, parent, link);
	rb_insert_augmented(&it->rb, root, &aug_cb);
}

}  // namespace

TEST(Rbtree, AugmentedCallbackOrder)
{
	std::vector<AugItem> items(10);
	struct rb_tree_root root = RB_ROOT;
	aug_log.clear();
	for (int i = 0; i < 3; i++) {
		items[i].key = i + 1;
		aug_insert(&items[i], &root);
	}
	// 1, 2, 3 in order: one left rotation at 1 with 2 as the new top.
	EXPECT_EQ(aug_log, std::vector<std::string>({ "rotate 1 2" }));

	for (int i = 3; i < 10; i++) {
		items[i].key = (i * 7) % 10 + 10;
		aug_insert(&items[i], &root);
	}
	// Erase a node whose successor lies deeper than its right child: copy, then propagate from
	// the successor's old parent up to the successor, then from the successor up.
	AugItem *victim = nullptr;
	for (auto &it : items)
		if (it.rb.right && it.rb.right->left)
			victim = &it;
	ASSERT_NE(victim, nullptr);
	struct rb_tree_node *succ = rb_next(&victim->rb);
	struct rb_tree_node *succ_parent = rb_parent(succ);
	aug_log.clear();
	rb_erase_augmented(&victim->rb, &root, &aug_cb);
	ASSERT_GE(aug_log.size(), 3u);
	EXPECT_EQ(aug_log[0], "copy " + k(&victim->rb) + " " + k(succ));
	EXPECT_EQ(aug_log[1], "propagate " + k(succ_parent) + " " + k(succ));
	EXPECT_EQ(aug_log[2], "propagate " + k(succ) + " -");
	for (size_t i = 3; i < aug_log.size(); i++)
		EXPECT_EQ(aug_log[i].rfind("rotate ", 0), 0u) << aug_log[i];

	// Sums are right everywhere after every erase.
	for (auto &it : items) {
		if (&it == victim)
			continue;
		rb_erase_augmented(&it.rb, &root, &aug_cb);
		check_tree(&root, [](const struct rb_tree_node *n) {
			AugItem *a = aug((struct rb_tree_node *)n);
			EXPECT_EQ(a->sum, a->key + aug_sum(n->left) + aug_sum(n->right));
		});
	}
	EXPECT_TRUE(RB_EMPTY_ROOT(&root));

	// Successor that is the right child: copy, then propagate from the successor up.
	struct rb_tree_root r2 = RB_ROOT;
	for (int i = 0; i < 3; i++) {
		items[i].key = i + 1;
		aug_insert(&items[i], &r2);
	}
	aug_log.clear();
	rb_erase_augmented(&items[1].rb, &r2, &aug_cb);  // top 2, children 1 and 3
	EXPECT_EQ(aug_log, std::vector<std::string>({ "copy 2 3", "propagate 3 -" }));
	EXPECT_EQ(items[2].rb.left, &items[0].rb);
	EXPECT_EQ(items[2].sum, 4);
}

namespace {
struct Iv {
	struct interval_tree_node node;
};
}  // namespace

TEST(IntervalTree, RandomAgainstBruteForce)
{
	std::mt19937 rng(2);
	std::vector<Iv> pool(300);
	std::vector<Iv *> in, out;
	for (auto &iv : pool)
		out.push_back(&iv);
	struct rb_tree_root_cached root = RB_ROOT_CACHED;
	for (int step = 0; step < 1500; step++) {
		if (out.size() && (in.empty() || rng() % 3)) {
			size_t i = rng() % out.size();
			Iv *iv = out[i];
			out.erase(out.begin() + i);
			iv->node.start = rng() % 1000;
			iv->node.last = iv->node.start + rng() % 50;
			interval_tree_insert(&iv->node, &root);
			in.push_back(iv);
		} else {
			size_t i = rng() % in.size();
			interval_tree_remove(&in[i]->node, &root);
			out.push_back(in[i]);
			in.erase(in.begin() + i);
		}
		// Every node's subtree_last equals the brute-force maximum; starts are in order.
		u32 prev_start = 0;
		std::function<u32(struct rb_tree_node *)> maxlast = [&](struct rb_tree_node *n) -> u32 {
			if (!n)
				return 0;
			struct interval_tree_node *x = rb_entry(n, struct interval_tree_node, rb);
			return std::max({ x->last, maxlast(n->left), maxlast(n->right) });
		};
		check_tree(&root.rb_root, [&](const struct rb_tree_node *n) {
			struct interval_tree_node *x = rb_entry((struct rb_tree_node *)n, struct interval_tree_node, rb);
			EXPECT_GE(x->start, prev_start);
			prev_start = x->start;
			EXPECT_EQ(x->subtree_last, maxlast((struct rb_tree_node *)n));
		});
		u32 qs = rng() % 1000, ql = qs + rng() % 100;
		std::multiset<std::pair<u32, u32>> want, got;
		for (Iv *iv : in)
			if (iv->node.start <= ql && qs <= iv->node.last)
				want.insert({ iv->node.start, iv->node.last });
		u32 last_start = 0;
		for (auto *n = interval_tree_iter_first(&root, qs, ql); n; n = interval_tree_iter_next(n, qs, ql)) {
			EXPECT_GE(n->start, last_start);
			last_start = n->start;
			got.insert({ n->start, n->last });
		}
		ASSERT_EQ(got, want) << step;
		if (::testing::Test::HasFailure())
			return;
	}
}

TEST(IntervalTree, Rows)
{
	Iv a, b, c, d;
	struct rb_tree_root_cached root = RB_ROOT_CACHED;
	a.node.start = 1, a.node.last = 4;
	b.node.start = 5, b.node.last = 9;
	c.node.start = 6, c.node.last = 7;
	for (Iv *iv : { &a, &b, &c })
		interval_tree_insert(&iv->node, &root);
	struct interval_tree_node *n = interval_tree_iter_first(&root, 5, 5);
	ASSERT_EQ(n, &b.node);
	EXPECT_EQ(interval_tree_iter_next(n, 5, 5), nullptr);

	// Equal starts come back in insertion order; touching intervals overlap.
	d.node.start = 5, d.node.last = 8;
	interval_tree_insert(&d.node, &root);
	n = interval_tree_iter_first(&root, 1, 5);
	ASSERT_EQ(n, &a.node);
	n = interval_tree_iter_next(n, 1, 5);
	EXPECT_EQ(n, &b.node);
	EXPECT_EQ(interval_tree_iter_next(n, 1, 5), &d.node);

	struct interval_tree_node *top = rb_entry(root.rb_root.rb_node, struct interval_tree_node, rb);
	EXPECT_EQ(top->subtree_last, 9u);
	interval_tree_remove(&b.node, &root);  // the largest last goes
	top = rb_entry(root.rb_root.rb_node, struct interval_tree_node, rb);
	EXPECT_EQ(top->subtree_last, 8u);
	EXPECT_EQ(interval_tree_iter_first(&root, 10, 20), nullptr);
}

TEST(Timerqueue, Rows)
{
	shim_reset();
	struct tq_head head;
	timerqueue_init_head(&head);
	struct tq_node a, b, c, neg;
	for (auto *n : { &a, &b, &c, &neg })
		timerqueue_init(n);
	a.expires = 10;
	b.expires = 10;
	c.expires = 20;
	neg.expires = -5;
	EXPECT_TRUE(timerqueue_add(&head, &a));
	EXPECT_EQ(head.rb_root.rb_root.rb_node, &a.node);
	EXPECT_EQ(timerqueue_getnext(&head), &a);
	EXPECT_FALSE(timerqueue_add(&head, &b));  // equal expiry goes after
	EXPECT_FALSE(timerqueue_add(&head, &c));
	EXPECT_EQ(timerqueue_iterate_next(&a), &b);
	EXPECT_EQ(timerqueue_iterate_next(&b), &c);
	EXPECT_EQ(timerqueue_iterate_next(&c), nullptr);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);
	EXPECT_TRUE(timerqueue_add(&head, &neg));  // signed: before 0
	EXPECT_TRUE(timerqueue_del(&head, &neg));
	EXPECT_EQ(timerqueue_getnext(&head), &a);
	EXPECT_TRUE(timerqueue_del(&head, &a));  // deleting the earliest moves the leftmost
	EXPECT_EQ(timerqueue_getnext(&head), &b);
	EXPECT_FALSE(timerqueue_node_queued(&a));
	EXPECT_TRUE(shim_warnings().empty());

	EXPECT_TRUE(timerqueue_del(&head, &a));  // double delete: warned, queue untouched
	EXPECT_TRUE(timerqueue_del(&head, &a));
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(timerqueue_getnext(&head), &b);
	EXPECT_FALSE(timerqueue_add(&head, &b));  // double add: warned once, queue untouched
	EXPECT_FALSE(timerqueue_add(&head, &c));
	EXPECT_EQ(shim_warnings().size(), 2u);
	EXPECT_EQ(timerqueue_getnext(&head), &b);
	EXPECT_EQ(timerqueue_iterate_next(&b), &c);
	EXPECT_EQ(timerqueue_iterate_next(&c), nullptr);

	struct tq_node zeroed = {};  // never initialised: warned (once already), still added
	zeroed.expires = 1;
	EXPECT_TRUE(timerqueue_add(&head, &zeroed));
	EXPECT_EQ(timerqueue_getnext(&head), &zeroed);
}

TEST(Timerqueue, DeleteLastEmpties)
{
	struct tq_head head;
	timerqueue_init_head(&head);
	struct tq_node a;
	timerqueue_init(&a);
	a.expires = 1;
	EXPECT_TRUE(timerqueue_add(&head, &a));
	EXPECT_FALSE(timerqueue_del(&head, &a));
	EXPECT_EQ(head.rb_root.rb_root.rb_node, nullptr);
	EXPECT_EQ(head.rb_root.leftmost, nullptr);
}

namespace {
struct Pn {
	struct plist_entry e;
	char tag;
};
std::string plist_order(struct plist_list_head *head)
{
	std::string s;
	struct plist_entry *pos;
	plist_for_each(pos, head)
		s += std::to_string(pos->prio) + container_of(pos, Pn, e)->tag + " ";
	return s;
}
int representatives(struct plist_list_head *head)
{
	if (plist_head_empty(head))
		return 0;
	int n = 0;
	struct list_head *first = &plist_first(head)->prio_link, *p = first;
	do {
		n++;
		p = p->next;
	} while (p != first);
	return n;
}
}  // namespace

TEST(Plist, Rows)
{
	shim_reset();
	PLIST_HEAD(head);
	Pn n[4] = {};
	int prios[] = { 5, 1, 5, 3 };
	for (int i = 0; i < 4; i++) {
		plist_node_init(&n[i].e, prios[i]);
		n[i].tag = 'a' + i;
		plist_node_insert(&n[i].e, &head);
	}
	EXPECT_EQ(plist_order(&head), "1b 3d 5a 5c ");
	EXPECT_EQ(representatives(&head), 3);
	EXPECT_FALSE(list_empty(&n[0].e.prio_link));
	EXPECT_TRUE(list_empty(&n[2].e.prio_link));

	plist_node_requeue(&n[3].e, &head);  // lone priority 3: nothing changes
	EXPECT_EQ(plist_order(&head), "1b 3d 5a 5c ");
	plist_node_requeue(&n[0].e, &head);
	EXPECT_EQ(plist_order(&head), "1b 3d 5c 5a ");
	EXPECT_FALSE(list_empty(&n[2].e.prio_link));
	EXPECT_TRUE(list_empty(&n[0].e.prio_link));

	plist_node_remove(&n[2].e, &head);  // the first 5 goes: the second represents 5
	EXPECT_EQ(plist_order(&head), "1b 3d 5a ");
	EXPECT_FALSE(list_empty(&n[0].e.prio_link));
	EXPECT_EQ(representatives(&head), 3);
	EXPECT_TRUE(shim_warnings().empty());

	// Non-empty links warn (each check) and the node still goes in.
	Pn bad;
	plist_node_init(&bad.e, 2);
	bad.tag = 'x';
	struct list_head stray;
	INIT_LIST_HEAD(&stray);
	list_add(&bad.e.prio_link, &stray);
	plist_node_insert(&bad.e, &head);
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(plist_order(&head), "1b 2x 3d 5a ");
}

TEST(Plist, RandomOrder)
{
	std::mt19937 rng(4);
	PLIST_HEAD(head);
	std::vector<Pn> nodes(300);
	std::multimap<int, int> ref;  // prio -> insertion index, stable
	for (size_t i = 0; i < nodes.size(); i++) {
		plist_node_init(&nodes[i].e, (int)(rng() % 21) - 10);
		plist_node_insert(&nodes[i].e, &head);
		ref.insert({ nodes[i].e.prio, (int)i });
		if (i % 3 == 2) {
			auto it = ref.begin();
			std::advance(it, rng() % ref.size());
			plist_node_remove(&nodes[it->second].e, &head);
			ref.erase(it);
		}
	}
	std::vector<int> got, want;
	struct plist_entry *pos;
	plist_for_each(pos, &head)
		got.push_back((int)(container_of(pos, Pn, e) - nodes.data()));
	for (auto &kv : ref)
		want.push_back(kv.second);
	EXPECT_EQ(got, want);
	std::set<int> distinct;
	for (auto &kv : ref)
		distinct.insert(kv.first);
	EXPECT_EQ(representatives(&head), (int)distinct.size());
}

TEST(UnionFind, Rows)
{
	struct uf_member m[6];
	for (auto &x : m)
		uf_member_init(&x);
	uf_merge(&m[0], &m[0]);
	EXPECT_EQ(m[0].rank, 0u);
	EXPECT_EQ(uf_find_root(&m[0]), &m[0]);
	uf_merge(&m[0], &m[1]);
	EXPECT_EQ(uf_find_root(&m[1]), &m[0]);
	EXPECT_EQ(m[0].rank, 1u);
	uf_merge(&m[2], &m[3]);
	uf_merge(&m[3], &m[1]);  // equal ranks: the first argument's root wins
	EXPECT_EQ(uf_find_root(&m[0]), &m[2]);
	EXPECT_EQ(m[2].rank, 2u);
	uf_merge(&m[4], &m[5]);
	uf_merge(&m[4], &m[0]);  // smaller rank joins the larger
	for (auto &x : m)
		EXPECT_EQ(uf_find_root(&x), &m[2]);
	// Path splitting: a chain built by hand is flattened by one find.
	struct uf_member c[4];
	for (auto &x : c)
		uf_member_init(&x);
	c[3].parent = &c[2];
	c[2].parent = &c[1];
	c[1].parent = &c[0];
	EXPECT_EQ(uf_find_root(&c[3]), &c[0]);
	EXPECT_EQ(c[3].parent, &c[1]);
	EXPECT_EQ(c[2].parent, &c[0]);
}
