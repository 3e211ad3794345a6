// Stand-ins for what softirqs and tasklets expect of threads and workqueues until those land:
// a wake of ksoftirqd wakes nobody (pending work waits for the next hard-interrupt exit or
// bottom-half enable), and there are no bottom-half work items to run. With them the start-up
// step, which also opens the timer vectors that their own start-up does not open yet.
#include <zantor/hrtimer.h>
#include <zantor/softirq.h>
#include <zantor/timer.h>

#include "../init/start_calls.h"

void ksoftirqd_wake(void)
{
}

void workqueue_bh_run(bool)
{
}

static_assert(HRTIMER_SOFTIRQ == 8);

void softirq_init(void)
{
	tasklets_init();
	softirq_open(TIMER_SOFTIRQ, timer_softirq_handler);
	softirq_open(HRTIMER_SOFTIRQ, hrtimer_softirq_handler);
}
