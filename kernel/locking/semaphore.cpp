// Counting semaphores: the down family sleeps in FIFO order with an optional time-out and
// signal test; up grants its unit to the first sleeper directly.
#include <zantor/errno.h>
#include <zantor/lock_contention.h>
#include <zantor/semaphore.h>
#include <zantor/sched.h>

#include "sleeping_lock.h"

// Under sem->lock (interrupts off, flags saved by the caller); returns with it held again.
static int __sched semaphore_sleep(struct counting_semaphore *sem, unsigned int state, long timeout,
				   unsigned long *flags)
{
	struct semaphore_waiter waiter;

	list_add_tail(&waiter.list, &sem->waiters);
	waiter.task = current;
	waiter.granted = 0;

	for (;;) {
		if (signal_pending_state(state, current))
			goto interrupted;
		if (timeout <= 0)
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irqrestore(&sem->lock, *flags);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irqsave(&sem->lock, *flags);
		if (waiter.granted)
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;
interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

static int __sched semaphore_down_common(struct counting_semaphore *sem, unsigned int state, long timeout)
{
	unsigned long flags;
	int ret = 0;

	might_resched();
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (sem->count > 0) {
		sem->count--;
	} else {
		contention_begin(sem, 0);
		ret = semaphore_sleep(sem, state, timeout, &flags);
		contention_end(sem, ret);
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	__set_current_state(STATE_RUNNING);
	return ret;
}

void __sched down(struct counting_semaphore *sem)
{
	(void)semaphore_down_common(sem, STATE_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int __sched down_interruptible(struct counting_semaphore *sem)
{
	return semaphore_down_common(sem, STATE_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int __sched down_killable(struct counting_semaphore *sem)
{
	return semaphore_down_common(sem, STATE_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

int __sched down_timeout(struct counting_semaphore *sem, long timeout)
{
	return semaphore_down_common(sem, STATE_UNINTERRUPTIBLE, timeout);
}

int down_trylock(struct counting_semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	int count = sem->count - 1;
	if (count >= 0)
		sem->count = count;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}

void up(struct counting_semaphore *sem)
{
	struct wake_queue_head wake_q;
	unsigned long flags;

	wake_queue_init(&wake_q);
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (list_empty(&sem->waiters)) {
		sem->count++;
	} else {
		// The unit goes to the first sleeper; count stays as it is.
		struct semaphore_waiter *waiter = list_first_entry(&sem->waiters, struct semaphore_waiter, list);
		list_del(&waiter->list);
		waiter->granted = 1;
		wake_queue_add(&wake_q, waiter->task);
	}
	// The woken task must not preempt us between the release and the wake-up.
	preempt_disable();
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	wake_queue_run(&wake_q);
	preempt_enable();
}
