// Sleeps bounded by time: the jiffies time-out sleep on the timer wheel with its state-setting
// forms, the high-resolution time-out sleep, the microsecond range sleep, and the sleep loop of
// the nanosleep calls. Each arms a timer whose callback wakes the sleeper, calls schedule(), and
// cancels the timer after waking for any reason.
#include <zantor/bug.h>
#include <zantor/console.h>
#include <zantor/delay.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/time.h>
#include <zantor/time_conv.h>

#include "../sched/sched_text.h"
#include "sleep_internal.h"

// The nanosleep loop sleeps interruptibly and lets the freezer take the task meanwhile.
static constexpr unsigned int STATE_FREEZABLE = 0x2000;

struct nanosleep_restart *nanosleep_restart_current(void)
{
	return &current->nanosleep_restart_rec;
}

// The first function of the scheduler text section (this file is linked before the other
// scheduler sources): a timed sleep counted as I/O wait.
long __sched io_schedule_timeout(long timeout)
{
	int token = io_wait_begin();
	long ret = schedule_timeout(timeout);
	io_wait_end(token);
	return ret;
}

long __sched schedule_timeout(long timeout)
{
	struct sleep_timer_record rec;

	if (timeout == TIMEOUT_FOREVER) {
		schedule();
		return TIMEOUT_FOREVER;
	}
	if (timeout < 0) {
		pr_err("%s: wrong timeout value %lx\n", "schedule_timeout", (unsigned long)timeout);
		dump_stack();
		__set_current_state(STATE_RUNNING);
		return 0;
	}

	unsigned long expire = jiffies + (unsigned long)timeout;
	timer_setup(&rec.timer, sleep_timer_wake, 0);
	rec.task = current;
	rec.timer.expires = expire;
	add_timer(&rec.timer);
	schedule();
	// The record lives on this stack: no callback may still be running once it is left.
	(void)timer_delete_sync(&rec.timer);

	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

long __sched schedule_timeout_interruptible(long timeout)
{
	__set_current_state(STATE_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_killable(long timeout)
{
	__set_current_state(STATE_KILLABLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(STATE_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_idle(long timeout)
{
	__set_current_state(STATE_IDLE);
	return schedule_timeout(timeout);
}

int __sched schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, unsigned int mode,
					   clockid_t clock_id)
{
	struct hrtimer_sleeper_entry sl;

	if (!expires) {
		schedule();
		return -EINTR;
	}
	// Absolute or relative alike: nothing to wait for.
	if (!*expires) {
		__set_current_state(STATE_RUNNING);
		return 0;
	}

	hrtimer_setup_sleeper_on_stack(&sl, clock_id, mode);
	sl.timer.softexpires = *expires;
	sl.timer.node.expires = ktime_add_safe(*expires, delta > (u64)KTIME_NEVER ? KTIME_NEVER : (ktime_t)delta);
	hrtimer_sleeper_start_expires(&sl, mode);
	// The callback clears the task word: already cleared means the time is up.
	if (READ_ONCE(sl.task))
		schedule();
	(void)hrtimer_cancel(&sl.timer);
	__set_current_state(STATE_RUNNING);
	return READ_ONCE(sl.task) ? -EINTR : 0;
}

int __sched schedule_hrtimeout_range(ktime_t *expires, u64 delta, unsigned int mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int __sched schedule_hrtimeout(ktime_t *expires, unsigned int mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

void __sched usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	ktime_t exp = ktime_add_safe(ktime_get(), (ktime_t)((u64)min * NSEC_PER_USEC));
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	if (WARN_ON_ONCE(max < min))
		delta = 0;
	// Early wake-ups sleep again to the same absolute expiry.
	for (;;) {
		__set_current_state(state);
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_ABS))
			break;
	}
}

void usleep_range(unsigned long min, unsigned long max)
{
	usleep_range_state(min, max, STATE_UNINTERRUPTIBLE);
}

void __sched console_conditional_schedule(void)
{
	if (console_sleep_allowed())
		(void)cond_resched();
}

long __sched hrtimer_nanosleep_loop(struct hrtimer_sleeper_entry *sl, unsigned int mode)
{
	do {
		set_current_state(STATE_INTERRUPTIBLE | STATE_FREEZABLE);
		hrtimer_sleeper_start_expires(sl, mode);
		if (READ_ONCE(sl->task))
			schedule();
		(void)hrtimer_cancel(&sl->timer);
		mode = HRTIMER_ABS;
	} while (READ_ONCE(sl->task) && !signal_pending(current));
	__set_current_state(STATE_RUNNING);

	if (!READ_ONCE(sl->task))
		return 0;
	struct nanosleep_restart *restart = nanosleep_restart_current();
	if (restart->type == NANOSLEEP_COPY_NONE)
		return -ERESTART_RESTARTBLOCK;
	ktime_t rem = sl->timer.node.expires - hrtimer_cb_get_time(&sl->timer);
	if (rem <= 0)
		return 0;
	struct timespec64 ts = ns_to_timespec64(rem);
	return nanosleep_copy_remaining(restart, &ts);
}
