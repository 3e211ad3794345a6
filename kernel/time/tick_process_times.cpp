// The per-tick work of every CPU, in its fixed order: charge the tick to the interrupted
// context, expire tick-mode high-resolution timers and the wheel, the tick-driven irq_work items
// and the scheduler tick.
#include <zantor/hrtimer.h>
#include <zantor/irq_work.h>
#include <zantor/kernel_stat.h>
#include <zantor/preempt.h>
#include <zantor/rcutree.h>
#include <zantor/sched.h>
#include <zantor/softirq.h>
#include <zantor/tick.h>
#include <zantor/timer.h>

// Interrupts off. The migration hierarchy answers "nothing remote due" until it exists; the
// POSIX CPU-timer check joins with its subsystem.
void update_tick_process_times(bool user_tick)
{
	cputime_account_tick(current, user_tick);
	hrtimer_tick_run();
	if (timer_wheels_due())
		softirq_raise_irqs_off(TIMER_SOFTIRQ);
	rcu_tick(user_tick);
	if (in_hardirq())
		irq_work_tick_run();
	sched_periodic_tick();
}
