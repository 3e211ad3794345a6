// Light-weight FIFO queues: producers push onto a lock-less list without locking; consumers,
// under the queue's lock, reverse that list into the ready chain and take from its head.
#pragma once

#include <zantor/llist.h>
#include <zantor/spinlock.h>

struct lwq_node {
	struct ll_node node;
};

struct lwq {
	spinlock_t lock;
	// Next node to hand out, oldest first; LWQ_REFILLING while the ready chain is being
	// rebuilt so the queue does not look empty meanwhile. Under lock.
	struct ll_node *ready;
	struct ll_head new_;  // pushes land here, newest first (the name "new" is reserved in C++)
};

#define LWQ_REFILLING ((struct ll_node *)1)

static inline void lwq_init(struct lwq *q)
{
	spin_lock_init(&q->lock);
	q->ready = nullptr;
	init_llist_head(&q->new_);
}

static inline bool lwq_empty(struct lwq *q)
{
	return smp_load_acquire(&q->ready) == nullptr && llist_empty(&q->new_);
}

// True when the queue was empty before (the caller may need to wake a consumer).
static inline bool lwq_enqueue(struct lwq_node *n, struct lwq *q)
{
	return llist_add(&n->node, &q->new_) && smp_load_acquire(&q->ready) == nullptr;
}
// Queues a chain already in newest-first order (as llist_del_all gives it).
static inline bool lwq_enqueue_batch(struct ll_node *n, struct lwq *q)
{
	struct ll_node *last = n;
	if (!n)
		return false;
	while (last->next)
		last = last->next;
	return llist_add_batch(n, last, &q->new_) && smp_load_acquire(&q->ready) == nullptr;
}

[[nodiscard]] struct ll_node *__lwq_dequeue(struct lwq *q);
[[nodiscard]] struct ll_node *lwq_dequeue_all(struct lwq *q);

#define lwq_dequeue(q, type, member) \
	({ struct ll_node *_n = __lwq_dequeue(q); _n ? container_of(_n, type, member.node) : nullptr; })
