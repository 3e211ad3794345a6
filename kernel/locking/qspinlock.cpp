// The queued spin lock's slow path: the test-and-set fall-back, the single pending waiter, and
// the FIFO queue of per-CPU nodes (four per CPU, one per nesting context).
#include <zantor/lock_contention.h>
#include <zantor/qspinlock.h>
#include <zantor/smp.h>
#include <zantor/spinlock_api.h>

#include "lock_wait.h"

DEFINE_PER_CPU_ALIGNED(spin_queue_node[SPIN_QUEUE_MAX_NODES], spin_queue_nodes);
struct static_key_false hypervisor_spin_fallback_key = STATIC_KEY_FALSE_INIT;

static spin_queue_node *tail_node(u32 tail)
{
	spin_queue_node *nodes = *per_cpu_ptr(&spin_queue_nodes, queued_spin_tail_cpu(tail));
	return &nodes[queued_spin_tail_idx(tail)];
}

// Sets the pending bit with a locked bit-test-and-set; the old word is the old pending bit
// with the other bytes as read right after.
static u32 fetch_set_pending(queued_spin_lock *lock)
{
	bool was_set;
	__asm__ __volatile__("lock btsl $8, %[val]"
			     : "=@ccc"(was_set), [val] "+m"(lock->val) : : "memory");
	return (was_set ? Q_PENDING_VAL : 0) | (READ_ONCE(lock->val) & ~Q_PENDING_MASK);
}

static u32 exchange_tail(queued_spin_lock *lock, u32 tail)
{
	u16 old = __atomic_exchange_n(&lock->tail, (u16)(tail >> Q_TAIL_IDX_OFFSET), __ATOMIC_SEQ_CST);
	return (u32)old << Q_TAIL_IDX_OFFSET;
}

static __lockfunc void test_and_set_wait(queued_spin_lock *lock)
{
	for (;;) {
		u32 val = READ_ONCE(lock->val);
		if (val == 0 && __atomic_compare_exchange_n(&lock->val, &val, Q_LOCKED_VAL, false,
							    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return;
		lock_spin_hint();
	}
}

// Waits in the queue with node idx of this CPU (or on the word when idx is past the last
// node) until the lock is taken.
static __lockfunc void queue_wait(queued_spin_lock *lock, spin_queue_node *nodes, unsigned int idx)
{
	if (unlikely(idx >= SPIN_QUEUE_MAX_NODES)) {
		while (!queued_spin_try_acquire(lock))
			lock_spin_hint();
		return;
	}

	spin_queue_node *node = &nodes[idx];
	node->locked = 0;
	node->next = nullptr;
	// The node must be initialised before the tail exchange publishes it.
	barrier();
	if (queued_spin_try_acquire(lock))
		return;

	u32 tail = queued_spin_encode_tail(smp_processor_id(), idx);
	u32 old = exchange_tail(lock, tail);
	spin_queue_node *next = nullptr;

	if (old & Q_TAIL_MASK) {
		spin_queue_node *prev = tail_node(old);
		WRITE_ONCE(prev->next, node);
		while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			lock_spin_hint();
		// Read now so a successor that linked meanwhile is woken without another wait.
		next = READ_ONCE(node->next);
	}

	// Head of the queue: wait for the owner and the pending waiter to be gone.
	u32 val;
	while ((val = __atomic_load_n(&lock->val, __ATOMIC_ACQUIRE)) & Q_LOCKED_PENDING_MASK)
		lock_spin_hint();

	// Nobody behind: take the lock and empty the queue at once.
	if (val == tail && __atomic_compare_exchange_n(&lock->val, &val, Q_LOCKED_VAL, false,
						       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return;

	// Someone is queued behind: keep the tail, set only the locked byte, pass the head on.
	WRITE_ONCE(lock->locked, (u8)Q_LOCKED_VAL);
	if (!next) {
		while (!(next = READ_ONCE(node->next)))
			lock_spin_hint();
	}
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
}

extern "C" __lockfunc void queued_spin_lock_slowpath(queued_spin_lock *lock, u32 val)
{
	if (static_branch_unlikely(&hypervisor_spin_fallback_key)) {
		test_and_set_wait(lock);
		return;
	}

	// A lone pending waiter is about to take the lock: let it, rather than queue behind it.
	if (val == Q_PENDING_VAL) {
		for (unsigned int n = 0; n < pending_spin_limit; n++) {
			lock_spin_hint();
			val = READ_ONCE(lock->val);
			if (val != Q_PENDING_VAL)
				break;
		}
	}
	if (val & ~Q_LOCKED_MASK)
		goto queue;

	val = fetch_set_pending(lock);
	if (unlikely(val & ~Q_LOCKED_MASK)) {
		// Someone else is pending or queued: undo our bit (only if it was ours) and queue.
		if (!(val & Q_PENDING_MASK))
			WRITE_ONCE(lock->pending, (u8)0);
		goto queue;
	}

	// The pending waiter: only the owner's release stands between it and the lock.
	while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
		lock_spin_hint();
	// Locked set and pending cleared in one store.
	__atomic_store_n(&lock->locked_pending, (u16)Q_LOCKED_VAL, __ATOMIC_RELAXED);
	return;

queue:
	spin_queue_node *nodes = *this_cpu_ptr(&spin_queue_nodes);
	unsigned int idx = nodes[0].count++;
	barrier();
	contention_begin(lock, CONTENTION_SPIN);
	queue_wait(lock, nodes, idx);
	contention_end(lock, 0);
	barrier();
	nodes[0].count--;
}
