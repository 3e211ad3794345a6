// The optimistic spin queue: per-CPU nodes in a doubly linked queue whose head may spin on a
// sleeping lock's owner. A waiter whose task must reschedule unlinks itself from the middle.
#include <zantor/owner_spin.h>
#include <zantor/smp.h>
#include <zantor/spinlock_api.h>

#include "lock_wait.h"

DEFINE_PER_CPU(owner_spin_node, owner_spin_nodes);

static owner_spin_node *cpu_node(int encoded_cpu)
{
	return per_cpu_ptr(&owner_spin_nodes, (unsigned int)(encoded_cpu - 1));
}

// Finds the node behind `node` once it stops being the tail or its successor has linked; null
// when `node` was the tail and the queue now ends at prev_cpu (0: the queue is empty).
static owner_spin_node *take_successor(owner_spin_queue *queue, owner_spin_node *node, int prev_cpu)
{
	for (;;) {
		int cur = node->cpu;
		if (atomic_read(&queue->tail) == cur && atomic_try_cmpxchg(&queue->tail, &cur, prev_cpu))
			return nullptr;
		// A successor linked (or is linking) behind us: detach it so it does not write to
		// our node after we leave.
		if (READ_ONCE(node->next)) {
			owner_spin_node *next = __atomic_exchange_n(&node->next, (owner_spin_node *)nullptr,
								    __ATOMIC_SEQ_CST);
			if (next)
				return next;
		}
		lock_spin_hint();
	}
}

bool owner_spin_enter(owner_spin_queue *queue)
{
	owner_spin_node *node = this_cpu_ptr(&owner_spin_nodes);
	int cpu = (int)smp_processor_id() + 1;

	node->locked = 0;
	node->next = nullptr;
	node->cpu = cpu;

	int old = atomic_xchg(&queue->tail, cpu);
	if (old == 0)
		return true;

	owner_spin_node *prev = cpu_node(old);
	WRITE_ONCE(node->prev, prev);
	WRITE_ONCE(prev->next, node);

	while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE)) {
		if (need_resched())
			goto give_up;
		lock_spin_hint();
	}
	return true;

give_up:
	// Unlink from the predecessor; a predecessor that gives up itself rewrites our prev.
	for (;;) {
		owner_spin_node *expected = node;
		if (READ_ONCE(prev->next) == node &&
		    __atomic_compare_exchange_n(&prev->next, &expected, (owner_spin_node *)nullptr,
						false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			break;
		// The head was passed to us meanwhile.
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		lock_spin_hint();
		prev = READ_ONCE(node->prev);
	}

	// No predecessor points at us now; close the gap to a successor, if any.
	owner_spin_node *next = take_successor(queue, node, prev->cpu);
	if (next) {
		WRITE_ONCE(next->prev, prev);
		WRITE_ONCE(prev->next, next);
	}
	return false;
}

void owner_spin_exit(owner_spin_queue *queue)
{
	owner_spin_node *node = this_cpu_ptr(&owner_spin_nodes);
	int cpu = (int)smp_processor_id() + 1;

	if (atomic_try_cmpxchg(&queue->tail, &cpu, 0))
		return;

	owner_spin_node *next = __atomic_exchange_n(&node->next, (owner_spin_node *)nullptr,
						    __ATOMIC_SEQ_CST);
	if (!next)
		next = take_successor(queue, node, 0);
	if (next)
		__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
}
