// Light-weight queue consumers: refill the ready chain from the pushed list under the lock.
#include <zantor/lwq.h>

struct ll_node *__lwq_dequeue(struct lwq *q)
{
	if (lwq_empty(q))
		return nullptr;

	spin_lock(&q->lock);
	struct ll_node *node = q->ready;
	if (!node && !llist_empty(&q->new_)) {
		// Producers test ready to decide whether the queue was empty: keep it non-null
		// while the pushed nodes are being moved over.
		smp_store_release(&q->ready, LWQ_REFILLING);
		node = llist_reverse_order(llist_del_all(&q->new_));
		if (!node)
			q->ready = nullptr;
	}
	if (node)
		q->ready = llist_next(node);
	spin_unlock(&q->lock);
	return node;
}

struct ll_node *lwq_dequeue_all(struct lwq *q)
{
	if (lwq_empty(q))
		return nullptr;

	spin_lock(&q->lock);
	struct ll_node *ready = q->ready;
	q->ready = nullptr;
	struct ll_node *pushed = llist_del_all(&q->new_);
	spin_unlock(&q->lock);

	struct ll_node **tail = &ready;
	while (*tail)
		tail = &(*tail)->next;
	*tail = llist_reverse_order(pushed);
	return ready;
}
