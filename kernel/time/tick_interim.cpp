// Stand-ins for the tick's neighbours until each lands: no broadcast device, no tickless mode,
// and no process-time accounting (the tick still runs the local timers).
#include <zantor/hrtimer.h>
#include <zantor/sched/clock.h>
#include <zantor/softirq.h>
#include <zantor/tick.h>
#include <zantor/timer.h>

void tick_broadcast_offer_device(struct clock_event_device *)
{
}

bool tick_broadcast_claims_cpu(struct clock_event_device *, unsigned int)
{
	return false;
}

void tick_oneshot_notify(void)
{
}

// No process times to account yet; what the accounting step also does, running this CPU's
// timers, is kept: tick-mode hrtimers expire here and a due wheel raises the timer softirq.
void cputime_account_tick(bool)
{
	// The scheduler's tick will resample its clock; until it exists, this tick does.
	sched_clock_tick_sample();
	hrtimer_tick_run();
	if (timer_wheels_due())
		softirq_raise_irqs_off(TIMER_SOFTIRQ);
}

bool tick_interrupted_user(void)
{
	return false;
}

