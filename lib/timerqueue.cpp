// Timer queues: adding and deleting timers in expiry order with the earliest cached.
#include <zantor/bug.h>
#include <zantor/timerqueue.h>

static inline bool tq_less(struct rb_tree_node *a, const struct rb_tree_node *b)
{
	return rb_entry(a, struct tq_node, node)->expires < rb_entry(b, struct tq_node, node)->expires;
}

bool timerqueue_add(struct tq_head *head, struct tq_node *node)
{
	// A node that was never initialised (all zero) is harmless: report it, the add goes on.
	// A node still linked in a queue would lose its subtrees when linked again: report it and
	// leave both queues alone.
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)) && node->node.parent_colour != 0)
		return false;
	return rb_add_cached(&node->node, &head->rb_root, tq_less) != nullptr;
}

bool timerqueue_del(struct tq_head *head, struct tq_node *node)
{
	// An unlinked node (deleted twice, or never added) still holds stale child pointers:
	// erasing it would tear the tree apart, so it is reported and left alone.
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

struct tq_node *timerqueue_iterate_next(struct tq_node *node)
{
	if (!node)
		return nullptr;
	struct rb_tree_node *next = rb_next(&node->node);
	return next ? rb_entry(next, struct tq_node, node) : nullptr;
}
