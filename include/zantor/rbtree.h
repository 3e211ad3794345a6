// Intrusive red-black trees. The node lives inside the user's record; the user walks down,
// links a new node with rb_link_node and calls rb_insert_color, and the tree rebalances.
// Writers serialise themselves; child and parent words are written with single stores so
// lock-free readers never see torn pointers.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/kernel.h>

// Field order is part of the layout: parent and colour, then right, then left.
struct rb_tree_node {
	unsigned long parent_colour;  // parent address | colour (bit 0: 1 black, 0 red)
	struct rb_tree_node *right;
	struct rb_tree_node *left;
} __aligned(sizeof(long));
static_assert(sizeof(struct rb_tree_node) == 12);
static_assert(__builtin_offsetof(struct rb_tree_node, right) == 4);
static_assert(__builtin_offsetof(struct rb_tree_node, left) == 8);

struct rb_tree_root {
	struct rb_tree_node *rb_node;  // the top node, or null
};

// A root that also remembers the node with the smallest key.
struct rb_tree_root_cached {
	struct rb_tree_root rb_root;
	struct rb_tree_node *leftmost;
};

constexpr unsigned long RB_RED = 0;
constexpr unsigned long RB_BLACK = 1;

#define RB_ROOT        (struct rb_tree_root){ nullptr }
#define RB_ROOT_CACHED (struct rb_tree_root_cached){ { nullptr }, nullptr }

#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member) \
	({ __typeof__(ptr) ____ptr = (ptr); ____ptr ? rb_entry(____ptr, type, member) : nullptr; })

static inline struct rb_tree_node *rb_parent(const struct rb_tree_node *node)
{
	return (struct rb_tree_node *)(node->parent_colour & ~3UL);
}
static inline bool RB_EMPTY_ROOT(const struct rb_tree_root *root) { return READ_ONCE(root->rb_node) == nullptr; }
// An unlinked node's parent word holds its own address.
static inline bool RB_EMPTY_NODE(const struct rb_tree_node *node)
{
	return node->parent_colour == (unsigned long)node;
}
static inline void RB_CLEAR_NODE(struct rb_tree_node *node) { node->parent_colour = (unsigned long)node; }

// Links node as a red leaf at *link (a child slot of parent, or the root word).
static inline void rb_link_node(struct rb_tree_node *node, struct rb_tree_node *parent, struct rb_tree_node **link)
{
	node->parent_colour = (unsigned long)parent;
	node->left = node->right = nullptr;
	*link = node;
}
static inline void rb_link_node_rcu(struct rb_tree_node *node, struct rb_tree_node *parent,
				    struct rb_tree_node **link)
{
	node->parent_colour = (unsigned long)parent;
	node->left = node->right = nullptr;
	smp_store_release(link, node);
}

void rb_insert_color(struct rb_tree_node *node, struct rb_tree_root *root);
void rb_erase(struct rb_tree_node *node, struct rb_tree_root *root);

struct rb_tree_node *rb_first(const struct rb_tree_root *root);
struct rb_tree_node *rb_last(const struct rb_tree_root *root);
struct rb_tree_node *rb_next(const struct rb_tree_node *node);
struct rb_tree_node *rb_prev(const struct rb_tree_node *node);

// Puts replacement in victim's place (parent, children, colour) without rebalancing; the
// caller keeps the key order intact.
void rb_replace_node(struct rb_tree_node *victim, struct rb_tree_node *replacement, struct rb_tree_root *root);
// The same, publishing the replacement to lock-free readers only once it is complete.
void rb_replace_node_rcu(struct rb_tree_node *victim, struct rb_tree_node *replacement, struct rb_tree_root *root);

// Post-order walk: children before their parent, ending at the top (safe for freeing).
struct rb_tree_node *rb_first_postorder(const struct rb_tree_root *root);
struct rb_tree_node *rb_next_postorder(const struct rb_tree_node *node);

#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)                                 \
	for (pos = rb_entry_safe(rb_first_postorder(root), __typeof__(*pos), field);             \
	     pos && ({ n = rb_entry_safe(rb_next_postorder(&pos->field), __typeof__(*pos), field); \
		       true; });                                                                 \
	     pos = n)

static inline void rb_insert_color_cached(struct rb_tree_node *node, struct rb_tree_root_cached *root,
					  bool leftmost)
{
	if (leftmost)
		root->leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

// Returns the new leftmost node when node was the leftmost, else null.
static inline struct rb_tree_node *rb_erase_cached(struct rb_tree_node *node, struct rb_tree_root_cached *root)
{
	struct rb_tree_node *leftmost = nullptr;
	if (root->leftmost == node)
		leftmost = root->leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
	return leftmost;
}

static inline struct rb_tree_node *rb_first_cached(const struct rb_tree_root_cached *root)
{
	return root->leftmost;
}

static inline void rb_replace_node_cached(struct rb_tree_node *victim, struct rb_tree_node *replacement,
					  struct rb_tree_root_cached *root)
{
	if (root->leftmost == victim)
		root->leftmost = replacement;
	rb_replace_node(victim, replacement, &root->rb_root);
}

// Inserts node in key order; less(a, b) orders two nodes, equal keys go after existing ones.
// Returns the node when it became the leftmost, else null.
template <typename Less>
static inline struct rb_tree_node *rb_add_cached(struct rb_tree_node *node, struct rb_tree_root_cached *tree,
						 Less less)
{
	struct rb_tree_node **link = &tree->rb_root.rb_node;
	struct rb_tree_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (less(node, parent)) {
			link = &parent->left;
		} else {
			link = &parent->right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, tree, leftmost);
	return leftmost ? node : nullptr;
}

template <typename Less>
static inline void rb_add(struct rb_tree_node *node, struct rb_tree_root *tree, Less less)
{
	struct rb_tree_node **link = &tree->rb_node;
	struct rb_tree_node *parent = nullptr;

	while (*link) {
		parent = *link;
		link = less(node, parent) ? &parent->left : &parent->right;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, tree);
}

// cmp(key, node) < 0 when the key sorts before the node.
template <typename Key, typename Cmp>
static inline struct rb_tree_node *rb_find(const Key *key, const struct rb_tree_root *tree, Cmp cmp)
{
	struct rb_tree_node *node = tree->rb_node;
	while (node) {
		int c = cmp(key, node);
		if (c < 0)
			node = node->left;
		else if (c > 0)
			node = node->right;
		else
			return node;
	}
	return nullptr;
}
