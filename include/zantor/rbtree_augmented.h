// Augmented red-black trees: each node keeps a summary of its subtree (for example the
// largest interval end), rebuilt through three callbacks: propagate (recompute from a node up
// to a stop node), copy (a node takes another's place) and rotate (after a rotation, with the
// old and the new top of the rotated subtree). Also the internals the inline erase needs.
#pragma once

#include <zantor/rbtree.h>

struct rb_augment_callbacks {
	void (*propagate)(struct rb_tree_node *node, struct rb_tree_node *stop);
	void (*copy)(struct rb_tree_node *old, struct rb_tree_node *new_);
	void (*rotate)(struct rb_tree_node *old, struct rb_tree_node *new_);
};

void __rb_insert_augmented(struct rb_tree_node *node, struct rb_tree_root *root,
			   void (*augment_rotate)(struct rb_tree_node *old, struct rb_tree_node *new_));
// The rebalancing half of erase: parent lost a black leaf.
void __rb_erase_color(struct rb_tree_node *parent, struct rb_tree_root *root,
		      void (*augment_rotate)(struct rb_tree_node *old, struct rb_tree_node *new_));

static inline void rb_insert_augmented(struct rb_tree_node *node, struct rb_tree_root *root,
				       const struct rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline void rb_insert_augmented_cached(struct rb_tree_node *node, struct rb_tree_root_cached *root,
					      bool newleft, const struct rb_augment_callbacks *augment)
{
	if (newleft)
		root->leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

#define __rb_parent(pc)   ((struct rb_tree_node *)((pc) & ~3UL))
#define __rb_colour(pc)   ((pc) & 1)
#define __rb_is_black(pc) __rb_colour(pc)
#define __rb_is_red(pc)   (!__rb_colour(pc))
#define rb_colour(rb)     __rb_colour((rb)->parent_colour)
#define rb_is_red(rb)     __rb_is_red((rb)->parent_colour)
#define rb_is_black(rb)   __rb_is_black((rb)->parent_colour)

static inline void rb_set_parent(struct rb_tree_node *rb, struct rb_tree_node *p)
{
	rb->parent_colour = rb_colour(rb) | (unsigned long)p;
}
static inline void rb_set_parent_colour(struct rb_tree_node *rb, struct rb_tree_node *p, unsigned long colour)
{
	rb->parent_colour = (unsigned long)p | colour;
}

// Points parent's child slot (or the root word) that held old at new_.
static inline void __rb_change_child(struct rb_tree_node *old, struct rb_tree_node *new_,
				     struct rb_tree_node *parent, struct rb_tree_root *root)
{
	if (parent) {
		if (parent->left == old)
			WRITE_ONCE(parent->left, new_);
		else
			WRITE_ONCE(parent->right, new_);
	} else {
		WRITE_ONCE(root->rb_node, new_);
	}
}

// Unlinks node; returns the parent of a removed black leaf (the rebalance point), or null.
static __always_inline struct rb_tree_node *__rb_erase_augmented(struct rb_tree_node *node, struct rb_tree_root *root,
								 const struct rb_augment_callbacks *augment)
{
	struct rb_tree_node *child = node->right;
	struct rb_tree_node *tmp = node->left;
	struct rb_tree_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		// At most a right child, which is then red: it takes node's place and colour.
		pc = node->parent_colour;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->parent_colour = pc;
			rebalance = nullptr;
		} else {
			rebalance = __rb_is_black(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		// Only a left child (red).
		tmp->parent_colour = pc = node->parent_colour;
		parent = __rb_parent(pc);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		struct rb_tree_node *successor = child, *child2;

		tmp = child->left;
		if (!tmp) {
			// The successor is node's right child: it keeps its right subtree.
			parent = successor;
			child2 = successor->right;
			augment->copy(node, successor);
		} else {
			// The leftmost node of the right subtree; its right child takes its place.
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->left;
			} while (tmp);
			child2 = successor->right;
			WRITE_ONCE(parent->left, child2);
			WRITE_ONCE(successor->right, child);
			rb_set_parent(child, successor);
			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}

		tmp = node->left;
		WRITE_ONCE(successor->left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->parent_colour;
		tmp = __rb_parent(pc);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_colour(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black(successor) ? parent : nullptr;
		}
		successor->parent_colour = pc;
		tmp = successor;
	}

	augment->propagate(tmp, nullptr);
	return rebalance;
}

static inline void rb_erase_augmented(struct rb_tree_node *node, struct rb_tree_root *root,
				      const struct rb_augment_callbacks *augment)
{
	struct rb_tree_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

static inline void rb_erase_augmented_cached(struct rb_tree_node *node, struct rb_tree_root_cached *root,
					     const struct rb_augment_callbacks *augment)
{
	if (root->leftmost == node)
		root->leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}

// Callbacks for a summary computed by RBCOMPUTE(node, exit): it stores the node's summary and,
// with exit set, returns true when the stored value did not change (propagation stops).
#define RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBCOMPUTE)      \
	static inline void RBNAME##_propagate(struct rb_tree_node *rb, struct rb_tree_node *stop) \
	{                                                                                       \
		while (rb != stop) {                                                            \
			RBSTRUCT *node = rb_entry(rb, RBSTRUCT, RBFIELD);                       \
			if (RBCOMPUTE(node, true))                                              \
				break;                                                          \
			rb = rb_parent(&node->RBFIELD);                                         \
		}                                                                               \
	}                                                                                       \
	static inline void RBNAME##_copy(struct rb_tree_node *rb_old, struct rb_tree_node *rb_new) \
	{                                                                                       \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                            \
		RBSTRUCT *new_ = rb_entry(rb_new, RBSTRUCT, RBFIELD);                           \
		new_->RBAUGMENTED = old->RBAUGMENTED;                                           \
	}                                                                                       \
	static void RBNAME##_rotate(struct rb_tree_node *rb_old, struct rb_tree_node *rb_new)  \
	{                                                                                       \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                            \
		RBSTRUCT *new_ = rb_entry(rb_new, RBSTRUCT, RBFIELD);                           \
		new_->RBAUGMENTED = old->RBAUGMENTED;                                           \
		RBCOMPUTE(old, false);                                                          \
	}                                                                                       \
	RBSTATIC const struct rb_augment_callbacks RBNAME = {                                   \
		RBNAME##_propagate, RBNAME##_copy, RBNAME##_rotate,                             \
	};

// The common summary: the largest RBCOMPUTE(node) value in the subtree.
#define RB_DECLARE_CALLBACKS_MAX(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBTYPE, RBAUGMENTED, RBCOMPUTE) \
	static inline bool RBNAME##_compute_max(RBSTRUCT *node, bool exit)                     \
	{                                                                                       \
		RBSTRUCT *child;                                                                \
		RBTYPE max = RBCOMPUTE(node);                                                   \
		if (node->RBFIELD.left) {                                                       \
			child = rb_entry(node->RBFIELD.left, RBSTRUCT, RBFIELD);                \
			if (child->RBAUGMENTED > max)                                           \
				max = child->RBAUGMENTED;                                       \
		}                                                                               \
		if (node->RBFIELD.right) {                                                      \
			child = rb_entry(node->RBFIELD.right, RBSTRUCT, RBFIELD);               \
			if (child->RBAUGMENTED > max)                                           \
				max = child->RBAUGMENTED;                                       \
		}                                                                               \
		if (exit && node->RBAUGMENTED == max)                                           \
			return true;                                                            \
		node->RBAUGMENTED = max;                                                        \
		return false;                                                                   \
	}                                                                                       \
	RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBNAME##_compute_max)
