// Lock-less lists: a singly linked stack that any number of producers push onto with one
// compare-exchange each and a consumer empties with one exchange. Removing single nodes
// (llist_del_first*) must be serialised by the caller; pushes never need a lock.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/kernel.h>

struct ll_node {
	struct ll_node *next;
};

struct ll_head {
	struct ll_node *first;  // newest node; null when empty
};

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name)      struct ll_head name = LLIST_HEAD_INIT(name)

static inline void init_llist_head(struct ll_head *list) { list->first = nullptr; }
// A node that is on no list points at itself.
static inline void init_llist_node(struct ll_node *node) { node->next = node; }
static inline bool llist_on_list(const struct ll_node *node) { return node->next != node; }
static inline bool llist_empty(const struct ll_head *head) { return READ_ONCE(head->first) == nullptr; }
static inline struct ll_node *llist_next(struct ll_node *node) { return node->next; }

#define llist_entry(ptr, type, member) container_of(ptr, type, member)

// Pushes the chain new_first..new_last; true when the list was empty before.
static inline bool llist_add_batch(struct ll_node *new_first, struct ll_node *new_last, struct ll_head *head)
{
	struct ll_node *first = READ_ONCE(head->first);
	do {
		new_last->next = first;
	} while (!try_cmpxchg(&head->first, &first, new_first));
	return first == nullptr;
}
static inline bool llist_add(struct ll_node *node, struct ll_head *head)
{
	return llist_add_batch(node, node, head);
}
// Non-atomic forms for lists nobody else touches.
static inline bool __llist_add_batch(struct ll_node *new_first, struct ll_node *new_last, struct ll_head *head)
{
	new_last->next = head->first;
	head->first = new_first;
	return new_last->next == nullptr;
}
static inline bool __llist_add(struct ll_node *node, struct ll_head *head)
{
	return __llist_add_batch(node, node, head);
}

// Takes every node, newest first.
static inline struct ll_node *llist_del_all(struct ll_head *head) { return xchg(&head->first, nullptr); }
static inline struct ll_node *__llist_del_all(struct ll_head *head)
{
	struct ll_node *first = head->first;
	head->first = nullptr;
	return first;
}

[[nodiscard]] struct ll_node *llist_del_first(struct ll_head *head);
[[nodiscard]] bool llist_del_first_this(struct ll_head *head, struct ll_node *node);
[[nodiscard]] struct ll_node *llist_reverse_order(struct ll_node *head);

#define llist_for_each(pos, node) for ((pos) = (node); (pos); (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) \
	for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
#define llist_for_each_entry(pos, node, member)                                        \
	for ((pos) = (node) ? llist_entry((node), __typeof__(*(pos)), member) : nullptr;  \
	     (pos);                                                                     \
	     (pos) = (pos)->member.next ? llist_entry((pos)->member.next, __typeof__(*(pos)), member) : nullptr)
#define llist_for_each_entry_safe(pos, n, node, member)                                         \
	for ((pos) = (node) ? llist_entry((node), __typeof__(*(pos)), member) : nullptr;           \
	     (pos) && ((n) = (pos)->member.next ? llist_entry((pos)->member.next, __typeof__(*(pos)), member) \
						: nullptr, true);                                    \
	     (pos) = (n))
