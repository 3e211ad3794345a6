// Interval trees: closed intervals [start, last] of 32-bit values in an augmented red-black
// tree ordered by start; each node also keeps the largest last of its subtree, so every
// interval overlapping a query is found in logarithmic time per result.
#pragma once

#include <zantor/rbtree.h>
#include <zantor/types.h>

struct interval_tree_node {
	struct rb_tree_node rb;
	u32 start;
	u32 last;          // inclusive
	u32 subtree_last;  // largest last in the subtree rooted here
};
static_assert(sizeof(struct interval_tree_node) == 24);
static_assert(__builtin_offsetof(struct interval_tree_node, start) == 12);
static_assert(__builtin_offsetof(struct interval_tree_node, subtree_last) == 20);

void interval_tree_insert(struct interval_tree_node *node, struct rb_tree_root_cached *root);
void interval_tree_remove(struct interval_tree_node *node, struct rb_tree_root_cached *root);
// The overlapping node with the smallest start, or null.
struct interval_tree_node *interval_tree_iter_first(struct rb_tree_root_cached *root, u32 start, u32 last);
// The next overlapping node in start order after node, or null.
struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node, u32 start, u32 last);
