// Sleeping on timers: the hrtimer sleeper and its wake-up, the nanosleep system call with its
// restart bookkeeping, the millisecond sleeps and the wake-up of the jiffies time-out sleep.
// The sleeps themselves are in sleep_timeout.cpp.
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/kernel.h>
#include <zantor/sched.h>
#include <zantor/time.h>
#include <zantor/time_conv.h>
#include <zantor/uaccess.h>

#include "sleep_internal.h"

// The boot task's timer slack, which every sleep adds to its hard expiry until tasks carry
// their own.
static constexpr u64 TIMER_SLACK_NS = 50000;

enum hrtimer_restart hrtimer_sleeper_wake(struct hrtimer_entry *timer)
{
	struct hrtimer_sleeper_entry *sl = container_of(timer, struct hrtimer_sleeper_entry, timer);
	struct task_struct *task = sl->task;

	// A cleared task word tells the sleeper that the time is up.
	WRITE_ONCE(sl->task, nullptr);
	if (task)
		(void)wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_setup_sleeper_on_stack(struct hrtimer_sleeper_entry *sl, clockid_t clockid,
				    unsigned int mode)
{
	hrtimer_setup_on_stack(&sl->timer, hrtimer_sleeper_wake, clockid, mode);
	sl->task = current;
}

void hrtimer_sleeper_start_expires(struct hrtimer_sleeper_entry *sl, unsigned int mode)
{
	ktime_t soft = sl->timer.softexpires;

	hrtimer_start_range_ns(&sl->timer, soft, (u64)(sl->timer.node.expires - soft), mode);
}

void sleep_timer_wake(struct timer_entry *timer)
{
	struct sleep_timer_record *rec = container_of(timer, struct sleep_timer_record, timer);
	struct task_struct *task = rec->task;

	WRITE_ONCE(rec->task, nullptr);
	if (task)
		(void)wake_up_process(task);
}

long nanosleep_copy_remaining(struct nanosleep_restart *restart, const struct timespec64 *ts)
{
	int err;

	if (restart->type == NANOSLEEP_COPY_32)
		err = put_old_timespec32(ts, user_ptr<struct old_timespec32>(restart->rmtp));
	else
		err = put_timespec64(ts, user_ptr<struct __kernel_timespec>(restart->rmtp));
	return err ? -EFAULT : -ERESTART_RESTARTBLOCK;
}

static long nanosleep_no_restart(struct nanosleep_restart *)
{
	return -EINTR;
}

// Sleeps again from the clock and absolute hard expiry an interrupted sleep left behind.
static long hrtimer_sleep_restart(struct nanosleep_restart *restart)
{
	struct hrtimer_sleeper_entry sl;

	hrtimer_setup_sleeper_on_stack(&sl, restart->clockid, HRTIMER_ABS);
	sl.timer.softexpires = sl.timer.node.expires = restart->expires;
	return hrtimer_nanosleep_loop(&sl, HRTIMER_ABS);
}

long hrtimer_nanosleep_common(ktime_t time, unsigned int mode, clockid_t clockid)
{
	struct nanosleep_restart *restart = nanosleep_restart_current();
	struct hrtimer_sleeper_entry sl;

	hrtimer_setup_sleeper_on_stack(&sl, clockid, mode);
	sl.timer.softexpires = time;
	sl.timer.node.expires = ktime_add_safe(time, (ktime_t)TIMER_SLACK_NS);
	long ret = hrtimer_nanosleep_loop(&sl, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;
	if (!(mode & HRTIMER_REL))
		return -ERESTARTNOHAND;
	restart->fn = hrtimer_sleep_restart;
	restart->clockid = sl.timer.base->clockid;
	restart->expires = sl.timer.node.expires;
	return ret;
}

long sys_nanosleep_time32(user_ptr<const struct old_timespec32> rqtp,
			  user_ptr<struct old_timespec32> rmtp)
{
	struct timespec64 tu;

	if (get_old_timespec32(&tu, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&tu))
		return -EINVAL;

	struct nanosleep_restart *restart = nanosleep_restart_current();
	restart->fn = nanosleep_no_restart;
	restart->type = rmtp ? NANOSLEEP_COPY_32 : NANOSLEEP_COPY_NONE;
	restart->rmtp = rmtp.addr();
	ktime_t t = tu.tv_sec >= KTIME_SEC_LIMIT ? KTIME_NEVER : timespec64_to_ns(&tu);
	return hrtimer_nanosleep_common(t, HRTIMER_REL, CLOCK_MONOTONIC);
}

void msleep(unsigned int msecs)
{
	long t = (long)__msecs_to_jiffies(msecs);

	// The whole time is slept even when a wake-up comes early: schedule_timeout reports what
	// was left.
	while (t)
		t = schedule_timeout_uninterruptible(t);
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	long t = (long)__msecs_to_jiffies(msecs);

	// A signal cuts the sleep short; the milliseconds left are the answer.
	while (t && !signal_pending(current))
		t = schedule_timeout_interruptible(t);
	return jiffies_to_msecs((u32)t);
}
