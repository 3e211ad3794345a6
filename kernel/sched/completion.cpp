// Completions: complete() adds one to the count (saturating at COMPLETION_DONE_ALL) and wakes
// the first waiter; a waiter consumes one count after it retook the lock, so a task that takes
// the count in between sends the woken waiter back to sleep.
#include <zantor/completion.h>
#include <zantor/errno.h>
#include <zantor/sched.h>

#include "sched.h"
#include "sched_text.h"

static void complete_with_flags(struct completion_event *x, int wake_flags)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->waiters.lock, flags);
	if (x->done != COMPLETION_DONE_ALL)
		x->done++;
	swake_up_locked(&x->waiters, wake_flags);
	raw_spin_unlock_irqrestore(&x->waiters.lock, flags);
}

void complete(struct completion_event *x)
{
	complete_with_flags(x, 0);
}

void complete_local_cpu(struct completion_event *x)
{
	complete_with_flags(x, WAKE_CURRENT_CPU);
}

void complete_all(struct completion_event *x)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->waiters.lock, flags);
	x->done = COMPLETION_DONE_ALL;
	while (swait_active(&x->waiters))
		swake_up_locked(&x->waiters, 0);
	raw_spin_unlock_irqrestore(&x->waiters.lock, flags);
}

// The time left (at least 1) once a count was consumed; 0 after a time-out and -ERESTARTSYS
// after a signal the state admits, with nothing consumed.
static long __sched completion_wait_common(struct completion_event *x, long (*sleep)(long),
					   long timeout, unsigned int state)
{
	(void)might_resched();
	raw_spin_lock_irq(&x->waiters.lock);
	if (!x->done) {
		struct simple_wait_entry wait;

		init_swait_entry(&wait, current);
		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			if (list_empty(&wait.link))
				list_add_tail(&wait.link, &x->waiters.list);
			// A plain store: complete() takes the same lock before it wakes.
			__set_current_state(state);
			raw_spin_unlock_irq(&x->waiters.lock);
			timeout = sleep(timeout);
			raw_spin_lock_irq(&x->waiters.lock);
		} while (!x->done && timeout);
		__set_current_state(STATE_RUNNING);
		if (!list_empty(&wait.link))
			list_del_init(&wait.link);
		if (!x->done) {
			raw_spin_unlock_irq(&x->waiters.lock);
			return timeout;
		}
	}
	if (x->done != COMPLETION_DONE_ALL)
		x->done--;
	raw_spin_unlock_irq(&x->waiters.lock);
	return timeout ? timeout : 1;
}

void __sched wait_for_completion(struct completion_event *x)
{
	(void)completion_wait_common(x, schedule_timeout, TIMEOUT_FOREVER, STATE_UNINTERRUPTIBLE);
}

void __sched wait_for_completion_io(struct completion_event *x)
{
	(void)completion_wait_common(x, io_schedule_timeout, TIMEOUT_FOREVER, STATE_UNINTERRUPTIBLE);
}

long __sched wait_for_completion_timeout(struct completion_event *x, unsigned long timeout)
{
	return completion_wait_common(x, schedule_timeout, (long)timeout, STATE_UNINTERRUPTIBLE);
}

long __sched wait_for_completion_io_timeout(struct completion_event *x, unsigned long timeout)
{
	return completion_wait_common(x, io_schedule_timeout, (long)timeout, STATE_UNINTERRUPTIBLE);
}

int __sched wait_for_completion_state(struct completion_event *x, unsigned int state)
{
	long t = completion_wait_common(x, schedule_timeout, TIMEOUT_FOREVER, state);

	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

int __sched wait_for_completion_interruptible(struct completion_event *x)
{
	return wait_for_completion_state(x, STATE_INTERRUPTIBLE);
}

long __sched wait_for_completion_interruptible_timeout(struct completion_event *x,
						       unsigned long timeout)
{
	return completion_wait_common(x, schedule_timeout, (long)timeout, STATE_INTERRUPTIBLE);
}

int __sched wait_for_completion_killable(struct completion_event *x)
{
	return wait_for_completion_state(x, STATE_KILLABLE);
}

long __sched wait_for_completion_killable_timeout(struct completion_event *x, unsigned long timeout)
{
	return completion_wait_common(x, schedule_timeout, (long)timeout, STATE_KILLABLE);
}

bool try_wait_for_completion(struct completion_event *x)
{
	unsigned long flags;
	bool ret = false;

	// A fast negative answer without the lock.
	if (!READ_ONCE(x->done))
		return false;
	raw_spin_lock_irqsave(&x->waiters.lock, flags);
	if (x->done) {
		if (x->done != COMPLETION_DONE_ALL)
			x->done--;
		ret = true;
	}
	raw_spin_unlock_irqrestore(&x->waiters.lock, flags);
	return ret;
}

bool completion_done(struct completion_event *x)
{
	unsigned long flags;

	if (!READ_ONCE(x->done))
		return false;
	// A complete() still inside its critical section may be about to touch x: once the lock
	// was taken and released here, the caller may free the completion.
	raw_spin_lock_irqsave(&x->waiters.lock, flags);
	raw_spin_unlock_irqrestore(&x->waiters.lock, flags);
	return true;
}
