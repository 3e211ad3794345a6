// The line-discipline semaphore: a reader-writer semaphore of the terminal layer whose
// acquisitions always carry a time-out (jiffies), whose waits are uninterruptible, and whose
// waiting writers hold new readers back. The acquisition side lives here; initialisation,
// releases and the terminal record's use of it belong to the terminal layer.
#pragma once

#include <zantor/atomic.h>
#include <zantor/list.h>
#include <zantor/spinlock.h>

struct task_struct;

// count: the low 16 bits count active holders; every waiting or writing party adds the wait
// bias. Positive: only readers hold it and nobody waits.
constexpr int LDSEM_ACTIVE_MASK = 0xFFFF;
constexpr int LDSEM_ACTIVE_BIAS = 1;
constexpr int LDSEM_WAIT_BIAS = -0x10000;
constexpr int LDSEM_READ_BIAS = LDSEM_ACTIVE_BIAS;
constexpr int LDSEM_WRITE_BIAS = LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS;

struct ldisc_semaphore {
	atomic_t count;                  // atomic add and compare-exchange only
	raw_spinlock_t waiters_lock;     // interrupts off; guards the queues and queued_readers
	unsigned int queued_readers;     // waiters_lock
	struct list_head reader_queue;   // waiters_lock; ldisc_sem_waiter, FIFO
	struct list_head writer_queue;   // waiters_lock; ldisc_sem_waiter, FIFO
};
static_assert(sizeof(struct ldisc_semaphore) == 28);

// On the waiter's stack. A queued reader holds a reference on its own task; the waker clears
// task when it grants the semaphore.
struct ldisc_sem_waiter {
	struct list_head list;
	struct task_struct *task;
};

// 1 when held for reading (writing), 0 when timeout jiffies ran out first. TIMEOUT_FOREVER
// waits without limit; 0 still succeeds when the semaphore is free.
[[nodiscard]] int ldisc_sem_down_read(struct ldisc_semaphore *sem, long timeout);
[[nodiscard]] int ldisc_sem_down_write(struct ldisc_semaphore *sem, long timeout);
// Under waiters_lock: grants every queued reader at once unless a writer took the semaphore
// meanwhile (then nobody is woken).
void ldisc_sem_wake_readers(struct ldisc_semaphore *sem);
