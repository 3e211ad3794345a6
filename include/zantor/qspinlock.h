// Queued spin locks: one word per lock, taken by compare-exchange when free; contenders wait
// first as the single pending waiter and then in a FIFO queue of per-CPU nodes, each spinning
// only on its own node. Under a hypervisor (a waiter's virtual CPU may not run) the slow path
// falls back to plain test-and-set.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/jump_label.h>
#include <zantor/percpu.h>
#include <zantor/spinlock_types.h>
#include <zantor/types.h>

constexpr u32 Q_LOCKED_VAL = 1;
constexpr u32 Q_LOCKED_MASK = 0x000000ff;
constexpr u32 Q_PENDING_VAL = 0x00000100;
constexpr u32 Q_PENDING_MASK = 0x0000ff00;
constexpr u32 Q_LOCKED_PENDING_MASK = 0x0000ffff;
constexpr unsigned int Q_TAIL_IDX_OFFSET = 16;
constexpr u32 Q_TAIL_IDX_MASK = 0x00030000;
constexpr unsigned int Q_TAIL_CPU_OFFSET = 18;
constexpr u32 Q_TAIL_MASK = 0xffff0000;

// One node per nesting context (task, bottom half, hard interrupt, NMI); a fifth context
// spinning on the same CPU waits without a node.
constexpr unsigned int SPIN_QUEUE_MAX_NODES = 4;
// Re-reads of a word that shows only a pending waiter (it is about to take the lock) before
// joining the queue.
constexpr unsigned int pending_spin_limit = 512;

struct spin_queue_node {
	spin_queue_node *next;  // successor, null until it links itself
	int locked;             // set to 1 by the predecessor when this node becomes the head
	int count;              // node 0 only: nodes of this CPU in use
};
static_assert(sizeof(spin_queue_node) == 12);
static_assert(__builtin_offsetof(spin_queue_node, locked) == 4);

DECLARE_PER_CPU_ALIGNED(spin_queue_node[SPIN_QUEUE_MAX_NODES], spin_queue_nodes);

// Counted key, on while any user asked for plain test-and-set waiting.
extern struct static_key_false hypervisor_spin_fallback_key;

// The tail of a waiter: CPU + 1 (0 means no queue) and its nesting index.
static constexpr u32 queued_spin_encode_tail(unsigned int cpu, unsigned int idx)
{
	return ((cpu + 1) << Q_TAIL_CPU_OFFSET) | (idx << Q_TAIL_IDX_OFFSET);
}
static constexpr unsigned int queued_spin_tail_cpu(u32 tail)
{
	return (tail >> Q_TAIL_CPU_OFFSET) - 1;
}
static constexpr unsigned int queued_spin_tail_idx(u32 tail)
{
	return (tail & Q_TAIL_IDX_MASK) >> Q_TAIL_IDX_OFFSET;
}

// Waits until the lock is taken. val is the word that the failed fast path saw. Called with
// preemption disabled (and interrupts or bottom halves as the caller chose).
extern "C" void queued_spin_lock_slowpath(queued_spin_lock *lock, u32 val);

// Only a free lock is tried, so a held lock's cache line is not taken exclusive for nothing.
static __always_inline bool queued_spin_try_acquire(queued_spin_lock *lock)
{
	u32 val = READ_ONCE(lock->val);
	if (val)
		return false;
	return __atomic_compare_exchange_n(&lock->val, &val, Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_spin_acquire(queued_spin_lock *lock)
{
	u32 val = 0;
	if (likely(__atomic_compare_exchange_n(&lock->val, &val, Q_LOCKED_VAL, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

// Only the owner writes the locked byte; pending and tail belong to the waiters.
static __always_inline void queued_spin_release(queued_spin_lock *lock)
{
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
}

static __always_inline bool queued_spin_is_locked(const queued_spin_lock *lock)
{
	return READ_ONCE(lock->val) != 0;
}

static __always_inline bool queued_spin_is_contended(const queued_spin_lock *lock)
{
	return (READ_ONCE(lock->val) & ~Q_LOCKED_MASK) != 0;
}
