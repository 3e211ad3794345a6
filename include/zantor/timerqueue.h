// Timer queues: timers ordered by expiry in a red-black tree with the earliest cached, so the
// next timer to fire is one load away. Equal expiries keep their order of addition.
#pragma once

#include <zantor/rbtree.h>
#include <zantor/types.h>

struct tq_node {
	struct rb_tree_node node;  // unlinked (pointing to itself) while in no queue
	s64 expires;               // compared as signed
};
static_assert(sizeof(struct tq_node) == 20);
static_assert(__builtin_offsetof(struct tq_node, expires) == 12);

struct tq_head {
	struct rb_tree_root_cached rb_root;  // leftmost: the earliest expiry
};

#define TIMERQUEUE_HEAD_INIT { RB_ROOT_CACHED }

// True when node became the earliest.
bool timerqueue_add(struct tq_head *head, struct tq_node *node);
// True when the queue still holds nodes.
bool timerqueue_del(struct tq_head *head, struct tq_node *node);
struct tq_node *timerqueue_iterate_next(struct tq_node *node);

static inline void timerqueue_init_head(struct tq_head *head) { head->rb_root = RB_ROOT_CACHED; }
static inline void timerqueue_init(struct tq_node *node) { RB_CLEAR_NODE(&node->node); }
static inline bool timerqueue_node_queued(const struct tq_node *node) { return !RB_EMPTY_NODE(&node->node); }
static inline struct tq_node *timerqueue_getnext(struct tq_head *head)
{
	struct rb_tree_node *leftmost = rb_first_cached(&head->rb_root);
	return leftmost ? rb_entry(leftmost, struct tq_node, node) : nullptr;
}
