// Line-discipline semaphore acquisition: the counted fast paths, the reader's queued wait for
// a group grant, the writer's wait-and-retry, and the time-outs that undo the wait bias.
#include <zantor/sched.h>
#include <zantor/tty_ldsem.h>

#include "sleeping_lock.h"

void ldisc_sem_wake_readers(struct ldisc_semaphore *sem)
{
	int adjust = (int)sem->queued_readers * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	int count = atomic_add_return(adjust, &sem->count);

	// A writer got in meanwhile: take the grant back and leave the readers queued.
	while (count <= 0) {
		if (atomic_try_cmpxchg(&sem->count, &count, count - adjust))
			return;
	}

	struct ldisc_sem_waiter *waiter, *next;
	list_for_each_entry_safe(waiter, next, &sem->reader_queue, list) {
		struct task_struct *task = waiter->task;
		// After this store the reader may return; its reference keeps the task for us.
		__atomic_store_n(&waiter->task, (struct task_struct *)nullptr, __ATOMIC_RELEASE);
		wake_up_process(task);
		task_ref_put(task);
	}
	INIT_LIST_HEAD(&sem->reader_queue);
	sem->queued_readers = 0;
}

// Under waiters_lock, once nobody holds the semaphore: a waiting writer retries first.
static void ldisc_sem_wake(struct ldisc_semaphore *sem)
{
	if (!list_empty(&sem->writer_queue)) {
		struct ldisc_sem_waiter *waiter = list_first_entry(&sem->writer_queue, struct ldisc_sem_waiter, list);
		wake_up_process(waiter->task);
	} else if (!list_empty(&sem->reader_queue)) {
		ldisc_sem_wake_readers(sem);
	}
}

static int __sched ldisc_sem_down_read_slow(struct ldisc_semaphore *sem, int count, long timeout)
{
	struct ldisc_sem_waiter waiter;
	const int adjust = LDSEM_WAIT_BIAS - LDSEM_ACTIVE_BIAS;
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	// Turn the read attempt into a wait, unless the readers were granted meanwhile.
	for (;;) {
		if (atomic_try_cmpxchg(&sem->count, &count, count + adjust)) {
			count += adjust;
			break;
		}
		if (count > 0) {
			raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
			return 1;
		}
	}
	list_add_tail(&waiter.list, &sem->reader_queue);
	sem->queued_readers++;
	waiter.task = task_ref_get(current);
	if ((count & LDSEM_ACTIVE_MASK) == 0)
		ldisc_sem_wake(sem);
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);

	for (;;) {
		set_current_state(STATE_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	__set_current_state(STATE_RUNNING);
	if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
		return 1;

	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	if (waiter.task) {
		atomic_add(-LDSEM_WAIT_BIAS, &sem->count);
		sem->queued_readers--;
		list_del(&waiter.list);
		raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
		task_ref_put(waiter.task);
		return 0;
	}
	// Granted as the time ran out: the semaphore is ours.
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
	return 1;
}

int __sched ldisc_sem_down_read(struct ldisc_semaphore *sem, long timeout)
{
	might_resched();
	int count = atomic_add_return(LDSEM_READ_BIAS, &sem->count);
	if (count > 0)
		return 1;
	return ldisc_sem_down_read_slow(sem, count, timeout);
}

// Under waiters_lock: one more active unit; kept only when it is the only one.
static bool ldisc_sem_writer_trylock(struct ldisc_semaphore *sem)
{
	int count = atomic_add_return(LDSEM_ACTIVE_BIAS, &sem->count);

	for (;;) {
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS)
			return true;
		if (atomic_try_cmpxchg(&sem->count, &count, count - LDSEM_ACTIVE_BIAS))
			return false;
	}
}

static int __sched ldisc_sem_down_write_slow(struct ldisc_semaphore *sem, int count, long timeout)
{
	struct ldisc_sem_waiter waiter;
	unsigned long flags;
	bool locked = false;

	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	// Give the active unit back and keep the wait bias, unless the holders left meanwhile.
	for (;;) {
		if (atomic_try_cmpxchg(&sem->count, &count, count - LDSEM_ACTIVE_BIAS))
			break;
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
			return 1;
		}
	}
	list_add_tail(&waiter.list, &sem->writer_queue);
	waiter.task = current;
	set_current_state(STATE_UNINTERRUPTIBLE);
	while (timeout) {
		raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irqsave(&sem->waiters_lock, flags);
		set_current_state(STATE_UNINTERRUPTIBLE);
		locked = ldisc_sem_writer_trylock(sem);
		if (locked)
			break;
	}
	if (!locked)
		atomic_add(-LDSEM_WAIT_BIAS, &sem->count);
	list_del(&waiter.list);
	// The last writer giving up lets in the readers it held back.
	if (!locked && list_empty(&sem->writer_queue))
		ldisc_sem_wake_readers(sem);
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
	__set_current_state(STATE_RUNNING);
	return locked;
}

int __sched ldisc_sem_down_write(struct ldisc_semaphore *sem, long timeout)
{
	might_resched();
	int count = atomic_add_return(LDSEM_WRITE_BIAS, &sem->count);
	if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS)
		return 1;
	return ldisc_sem_down_write_slow(sem, count, timeout);
}
