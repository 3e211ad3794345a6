// The optimistic spin queue of the sleeping locks: at most one CPU at a time spins on a lock's
// owner (the head of this queue); the others wait in a queue of per-CPU nodes, each on its own
// node, and leave it when their task must reschedule.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/percpu.h>
#include <zantor/types.h>

// CPU + 1 of the last CPU queued, 0 for none.
struct owner_spin_queue {
	atomic_t tail;
};
static_assert(sizeof(owner_spin_queue) == 4);

#define OWNER_SPIN_QUEUE_UNLOCKED { ATOMIC_INIT(0) }

struct owner_spin_node {
	owner_spin_node *next;
	owner_spin_node *prev;
	int locked;  // 1 once the predecessor passed the head on
	int cpu;     // own CPU + 1
};
static_assert(sizeof(owner_spin_node) == 16);

DECLARE_PER_CPU(owner_spin_node, owner_spin_nodes);

// Called with preemption disabled. True: this CPU is the head and may spin on the owner (it
// calls owner_spin_exit when done). False: it gave up because its task must reschedule, and it
// is no longer queued.
[[nodiscard]] bool owner_spin_enter(owner_spin_queue *queue);
void owner_spin_exit(owner_spin_queue *queue);

static __always_inline bool owner_spin_is_locked(const owner_spin_queue *queue)
{
	return atomic_read(&queue->tail) != 0;
}
