// The queued reader-writer lock's slow paths. A task-context reader or a writer that has to
// wait takes the inner wait lock first, so they are served in arrival order; a reader in
// interrupt context keeps its unit counted and waits only for the writer byte.
#include <zantor/lock_contention.h>
#include <zantor/preempt.h>
#include <zantor/qrwlock.h>
#include <zantor/spinlock_api.h>

#include "lock_wait.h"

// Bottom-half, hard-interrupt and NMI counts: a reader there may pass a waiting writer.
constexpr u32 READER_PASS_MASK = SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK;

static __lockfunc void wait_writer_gone(queued_rw_lock *lock)
{
	while (__atomic_load_n(&lock->cnts, __ATOMIC_ACQUIRE) & QW_LOCKED)
		lock_spin_hint();
}

extern "C" __lockfunc void queued_read_lock_slowpath(queued_rw_lock *lock)
{
	if (unlikely((u32)preempt_count() & READER_PASS_MASK)) {
		// The unit stays counted: an interrupted reader of the same lock must not wait
		// behind a writer that waits for it.
		wait_writer_gone(lock);
		return;
	}

	__atomic_fetch_sub(&lock->cnts, QR_BIAS, __ATOMIC_RELAXED);
	contention_begin(lock, CONTENTION_SPIN | CONTENTION_READ);
	queued_spin_acquire(&lock->wait_lock);
	__atomic_fetch_add(&lock->cnts, QR_BIAS, __ATOMIC_ACQUIRE);
	// A writer ahead of us in the wait lock may still hold the lock.
	wait_writer_gone(lock);
	queued_spin_release(&lock->wait_lock);
	contention_end(lock, 0);
}

extern "C" __lockfunc void queued_write_lock_slowpath(queued_rw_lock *lock)
{
	contention_begin(lock, CONTENTION_SPIN | CONTENTION_WRITE);
	queued_spin_acquire(&lock->wait_lock);

	u32 cnts = 0;
	if (READ_ONCE(lock->cnts) == 0 &&
	    __atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false,
					__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		goto unlock;

	// From here new task-context readers queue behind the wait lock; the ones inside drain.
	__atomic_fetch_or(&lock->cnts, QW_WAITING, __ATOMIC_RELAXED);
	for (;;) {
		while (READ_ONCE(lock->cnts) != QW_WAITING)
			lock_spin_hint();
		cnts = QW_WAITING;
		if (__atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			break;
	}

unlock:
	queued_spin_release(&lock->wait_lock);
	contention_end(lock, 0);
}
