// Interval tree: insertion and removal with subtree-last upkeep, and the overlap walks.
#include <zantor/interval_tree.h>
#include <zantor/rbtree_augmented.h>

static inline u32 itree_last(const struct interval_tree_node *node) { return node->last; }

RB_DECLARE_CALLBACKS_MAX(static, interval_tree_augment, struct interval_tree_node, rb, u32, subtree_last,
			 itree_last)

static inline struct interval_tree_node *itree_entry(struct rb_tree_node *rb)
{
	return rb ? rb_entry(rb, struct interval_tree_node, rb) : nullptr;
}

void interval_tree_insert(struct interval_tree_node *node, struct rb_tree_root_cached *root)
{
	struct rb_tree_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;
	bool leftmost = true;

	while (*link) {
		rb_parent = *link;
		struct interval_tree_node *parent = itree_entry(rb_parent);
		if (parent->subtree_last < node->last)
			parent->subtree_last = node->last;
		if (node->start < parent->start) {
			link = &parent->rb.left;
		} else {
			link = &parent->rb.right;
			leftmost = false;
		}
	}
	node->subtree_last = node->last;
	rb_link_node(&node->rb, rb_parent, link);
	rb_insert_augmented_cached(&node->rb, root, leftmost, &interval_tree_augment);
}

void interval_tree_remove(struct interval_tree_node *node, struct rb_tree_root_cached *root)
{
	rb_erase_augmented_cached(&node->rb, root, &interval_tree_augment);
}

// The leftmost node of node's subtree that overlaps [start, last]. The caller has checked
// node->subtree_last >= start.
static struct interval_tree_node *itree_subtree_search(struct interval_tree_node *node, u32 start, u32 last)
{
	for (;;) {
		struct interval_tree_node *left = itree_entry(node->rb.left);
		if (left && left->subtree_last >= start) {
			// Some interval on the left ends late enough; those further right start later.
			node = left;
			continue;
		}
		if (node->start > last)
			return nullptr;
		if (node->last >= start)
			return node;
		node = itree_entry(node->rb.right);
		if (!node || node->subtree_last < start)
			return nullptr;
	}
}

struct interval_tree_node *interval_tree_iter_first(struct rb_tree_root_cached *root, u32 start, u32 last)
{
	if (!root->rb_root.rb_node)
		return nullptr;
	struct interval_tree_node *top = itree_entry(root->rb_root.rb_node);
	if (top->subtree_last < start)
		return nullptr;
	struct interval_tree_node *leftmost = itree_entry(root->leftmost);
	if (leftmost->start > last)
		return nullptr;
	return itree_subtree_search(top, start, last);
}

struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node, u32 start, u32 last)
{
	struct rb_tree_node *rb = node->rb.right, *prev;

	for (;;) {
		struct interval_tree_node *right = itree_entry(rb);
		if (right && right->subtree_last >= start)
			return itree_subtree_search(right, start, last);

		// Climb while coming up from a right child.
		do {
			rb = rb_parent(&node->rb);
			if (!rb)
				return nullptr;
			prev = &node->rb;
			node = itree_entry(rb);
			rb = node->rb.right;
		} while (prev == rb);

		if (node->start > last)
			return nullptr;
		if (node->last >= start)
			return node;
	}
}
