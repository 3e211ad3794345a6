// Stand-ins for the scheduler's sleeps until tasks can block: the time-out sleep and the
// nanosleep loop spin with interrupts on until their timer's callback cleared the task pointer,
// and the boot task's restart record is the only one. Interrupts must be on: the tick runs the
// timers the spin waits for.
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/hrtimer.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>

#include "sleep_internal.h"

static struct nanosleep_restart boot_task_restart;

struct nanosleep_restart *nanosleep_restart_current(void)
{
	return &boot_task_restart;
}

long schedule_timeout(long timeout)
{
	struct sleep_timer_record rec;

	// Nothing can wake a sleep without a timer yet.
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		return MAX_SCHEDULE_TIMEOUT;
	if (timeout < 0) {
		pr_err("%s: wrong timeout value %lx\n", "schedule_timeout", (unsigned long)timeout);
		dump_stack();
		return 0;
	}
	WARN_ON_ONCE(irqs_disabled());

	unsigned long expire = jiffies + (unsigned long)timeout;
	timer_setup(&rec.timer, sleep_timer_wake, 0);
	rec.task = current;
	rec.timer.expires = expire;
	add_timer(&rec.timer);
	while (READ_ONCE(rec.task))
		cpu_relax();
	(void)timer_delete_sync(&rec.timer);

	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

// No signals interrupt a sleep yet: it ends when its timer fired.
long hrtimer_nanosleep_loop(struct hrtimer_sleeper_entry *sl, unsigned int mode)
{
	WARN_ON_ONCE(irqs_disabled());
	hrtimer_sleeper_start_expires(sl, mode);
	while (READ_ONCE(sl->task))
		cpu_relax();
	(void)hrtimer_cancel(&sl->timer);
	return 0;
}
