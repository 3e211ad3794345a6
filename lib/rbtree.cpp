// Red-black tree rebalancing after insertion and erase, in-order and post-order walks, and
// node replacement.
#include <zantor/rbtree_augmented.h>

static inline struct rb_tree_node *rb_red_parent(struct rb_tree_node *red)
{
	return (struct rb_tree_node *)red->parent_colour;  // red: the colour bit is 0
}

static inline void rb_set_black(struct rb_tree_node *rb)
{
	rb->parent_colour |= RB_BLACK;
}

// new_ takes old's place and its parent word; old becomes new_'s child with the given colour.
static inline void rb_rotate_set_parents(struct rb_tree_node *old, struct rb_tree_node *new_,
					 struct rb_tree_root *root, unsigned long colour)
{
	struct rb_tree_node *parent = rb_parent(old);
	new_->parent_colour = old->parent_colour;
	rb_set_parent_colour(old, new_, colour);
	__rb_change_child(old, new_, parent, root);
}

typedef void (*rb_rotate_fn)(struct rb_tree_node *old, struct rb_tree_node *new_);

static __always_inline void rb_insert_fixup(struct rb_tree_node *node, struct rb_tree_root *root,
					    rb_rotate_fn augment_rotate)
{
	struct rb_tree_node *parent = rb_red_parent(node), *gparent, *tmp;

	for (;;) {
		if (!parent) {
			rb_set_parent_colour(node, nullptr, RB_BLACK);
			break;
		}
		if (rb_is_black(parent))
			break;

		gparent = rb_red_parent(parent);  // a red node is never the top
		tmp = gparent->right;
		if (parent != tmp) {  // parent is gparent's left child
			if (tmp && rb_is_red(tmp)) {
				// Red uncle: push the blackness down from gparent and go on above it.
				rb_set_parent_colour(tmp, gparent, RB_BLACK);
				rb_set_parent_colour(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_colour(node, parent, RB_RED);
				continue;
			}
			tmp = parent->right;
			if (node == tmp) {
				// Inner child: rotate left at parent so the red pair lines up outside.
				tmp = node->left;
				WRITE_ONCE(parent->right, tmp);
				WRITE_ONCE(node->left, parent);
				if (tmp)
					rb_set_parent_colour(tmp, parent, RB_BLACK);
				rb_set_parent_colour(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->right;
			}
			// Rotate right at gparent: parent takes its place, black.
			WRITE_ONCE(gparent->left, tmp);
			WRITE_ONCE(parent->right, gparent);
			if (tmp)
				rb_set_parent_colour(tmp, gparent, RB_BLACK);
			rb_rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		} else {
			tmp = gparent->left;
			if (tmp && rb_is_red(tmp)) {
				rb_set_parent_colour(tmp, gparent, RB_BLACK);
				rb_set_parent_colour(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_colour(node, parent, RB_RED);
				continue;
			}
			tmp = parent->left;
			if (node == tmp) {
				tmp = node->right;
				WRITE_ONCE(parent->left, tmp);
				WRITE_ONCE(node->right, parent);
				if (tmp)
					rb_set_parent_colour(tmp, parent, RB_BLACK);
				rb_set_parent_colour(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->left;
			}
			WRITE_ONCE(gparent->right, tmp);
			WRITE_ONCE(parent->left, gparent);
			if (tmp)
				rb_set_parent_colour(tmp, gparent, RB_BLACK);
			rb_rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		}
	}
}

// parent lost a black node on the side of node (null on the first pass).
static __always_inline void rb_erase_fixup(struct rb_tree_node *parent, struct rb_tree_root *root,
					   rb_rotate_fn augment_rotate)
{
	struct rb_tree_node *node = nullptr, *sibling, *tmp1, *tmp2;

	for (;;) {
		sibling = parent->right;
		if (node != sibling) {  // node is parent's left child
			if (rb_is_red(sibling)) {
				// Red sibling: rotate left at parent so the sibling is black.
				tmp1 = sibling->left;
				WRITE_ONCE(parent->right, tmp1);
				WRITE_ONCE(sibling->left, parent);
				rb_set_parent_colour(tmp1, parent, RB_BLACK);
				rb_rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->right;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->left;
				if (!tmp2 || rb_is_black(tmp2)) {
					// Both nephews black: move the deficit up.
					rb_set_parent_colour(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				// Near nephew red: rotate right at sibling so the far one is red.
				tmp1 = tmp2->right;
				WRITE_ONCE(sibling->left, tmp1);
				WRITE_ONCE(tmp2->right, sibling);
				WRITE_ONCE(parent->right, tmp2);
				if (tmp1)
					rb_set_parent_colour(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			// Far nephew red: rotate left at parent; the sibling takes parent's colour.
			tmp2 = sibling->left;
			WRITE_ONCE(parent->right, tmp2);
			WRITE_ONCE(sibling->left, parent);
			rb_set_parent_colour(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			rb_rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		} else {
			sibling = parent->left;
			if (rb_is_red(sibling)) {
				tmp1 = sibling->right;
				WRITE_ONCE(parent->left, tmp1);
				WRITE_ONCE(sibling->right, parent);
				rb_set_parent_colour(tmp1, parent, RB_BLACK);
				rb_rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->left;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->right;
				if (!tmp2 || rb_is_black(tmp2)) {
					rb_set_parent_colour(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				tmp1 = tmp2->left;
				WRITE_ONCE(sibling->right, tmp1);
				WRITE_ONCE(tmp2->left, sibling);
				WRITE_ONCE(parent->left, tmp2);
				if (tmp1)
					rb_set_parent_colour(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			tmp2 = sibling->right;
			WRITE_ONCE(parent->left, tmp2);
			WRITE_ONCE(sibling->right, parent);
			rb_set_parent_colour(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			rb_rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		}
	}
}

static inline void dummy_propagate(struct rb_tree_node *, struct rb_tree_node *) {}
static inline void dummy_copy(struct rb_tree_node *, struct rb_tree_node *) {}
static inline void dummy_rotate(struct rb_tree_node *, struct rb_tree_node *) {}

static const struct rb_augment_callbacks dummy_callbacks = {
	dummy_propagate, dummy_copy, dummy_rotate,
};

void rb_insert_color(struct rb_tree_node *node, struct rb_tree_root *root)
{
	rb_insert_fixup(node, root, dummy_rotate);
}

void rb_erase(struct rb_tree_node *node, struct rb_tree_root *root)
{
	struct rb_tree_node *rebalance = __rb_erase_augmented(node, root, &dummy_callbacks);
	if (rebalance)
		rb_erase_fixup(rebalance, root, dummy_rotate);
}

void __rb_insert_augmented(struct rb_tree_node *node, struct rb_tree_root *root, rb_rotate_fn augment_rotate)
{
	rb_insert_fixup(node, root, augment_rotate);
}

void __rb_erase_color(struct rb_tree_node *parent, struct rb_tree_root *root, rb_rotate_fn augment_rotate)
{
	rb_erase_fixup(parent, root, augment_rotate);
}

struct rb_tree_node *rb_first(const struct rb_tree_root *root)
{
	struct rb_tree_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->left)
		n = n->left;
	return n;
}

struct rb_tree_node *rb_last(const struct rb_tree_root *root)
{
	struct rb_tree_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->right)
		n = n->right;
	return n;
}

struct rb_tree_node *rb_next(const struct rb_tree_node *node)
{
	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->right) {
		node = node->right;
		while (node->left)
			node = node->left;
		return (struct rb_tree_node *)node;
	}
	struct rb_tree_node *parent;
	while ((parent = rb_parent(node)) && node == parent->right)
		node = parent;
	return parent;
}

struct rb_tree_node *rb_prev(const struct rb_tree_node *node)
{
	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->left) {
		node = node->left;
		while (node->right)
			node = node->right;
		return (struct rb_tree_node *)node;
	}
	struct rb_tree_node *parent;
	while ((parent = rb_parent(node)) && node == parent->left)
		node = parent;
	return parent;
}

void rb_replace_node(struct rb_tree_node *victim, struct rb_tree_node *replacement, struct rb_tree_root *root)
{
	struct rb_tree_node *parent = rb_parent(victim);

	*replacement = *victim;
	if (victim->left)
		rb_set_parent(victim->left, replacement);
	if (victim->right)
		rb_set_parent(victim->right, replacement);
	__rb_change_child(victim, replacement, parent, root);
}

void rb_replace_node_rcu(struct rb_tree_node *victim, struct rb_tree_node *replacement, struct rb_tree_root *root)
{
	struct rb_tree_node *parent = rb_parent(victim);

	*replacement = *victim;
	if (victim->left)
		rb_set_parent(victim->left, replacement);
	if (victim->right)
		rb_set_parent(victim->right, replacement);
	// The replacement is complete before readers can reach it.
	if (parent) {
		if (parent->left == victim)
			smp_store_release(&parent->left, replacement);
		else
			smp_store_release(&parent->right, replacement);
	} else {
		smp_store_release(&root->rb_node, replacement);
	}
}

static struct rb_tree_node *rb_left_deepest(const struct rb_tree_node *node)
{
	for (;;) {
		if (node->left)
			node = node->left;
		else if (node->right)
			node = node->right;
		else
			return (struct rb_tree_node *)node;
	}
}

struct rb_tree_node *rb_next_postorder(const struct rb_tree_node *node)
{
	if (!node)
		return nullptr;
	struct rb_tree_node *parent = rb_parent(node);
	// Coming up from the left with a right subtree still to visit: its deepest-left node.
	if (parent && node == parent->left && parent->right)
		return rb_left_deepest(parent->right);
	return parent;
}

struct rb_tree_node *rb_first_postorder(const struct rb_tree_root *root)
{
	if (!root->rb_node)
		return nullptr;
	return rb_left_deepest(root->rb_node);
}
