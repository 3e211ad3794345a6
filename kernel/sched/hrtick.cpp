// The high-resolution scheduler tick: a class asks for a tick at an exact time (the end of the
// running task's slice) instead of waiting for the next periodic one. Only used while the HRTICK
// or HRTICK_DL feature is on (both off by default).
#include <zantor/bug.h>
#include <zantor/hrtimer.h>
#include <zantor/kernel.h>
#include <zantor/smp.h>

#include "sched.h"

// Shorter delays would cost more in timer interrupts than they gain in precision.
constexpr u64 HRTICK_MIN_DELAY_NS = 10000;

enum hrtimer_restart hrtick_expired(struct hrtimer_entry *timer)
{
	struct run_queue *rq = container_of(timer, struct run_queue, hrtick_timer);

	WARN_ON_ONCE(rq->cpu != smp_processor_id());
	unsigned long flags = run_queue_lock_irqsave(rq);
	run_queue_clock_update(rq);
	struct task_struct *curr = rq->curr;
	if (curr->class_ops->tick)
		curr->class_ops->tick(rq, curr, 1);
	run_queue_unlock_irqrestore(rq, flags);
	return HRTIMER_NORESTART;
}

// The timer is only ever started on its own CPU, pinned there.
static void hrtick_start_local(struct run_queue *rq)
{
	hrtimer_start(&rq->hrtick_timer, rq->hrtick_time, HRTIMER_ABS | HRTIMER_PINNED | HRTIMER_HARD);
}

void hrtick_arm_remote(struct run_queue *rq)
{
	unsigned long flags = run_queue_lock_irqsave(rq);

	hrtick_start_local(rq);
	run_queue_unlock_irqrestore(rq, flags);
}

void hrtick_arm(struct run_queue *rq, u64 delay)
{
	if (delay < HRTICK_MIN_DELAY_NS)
		delay = HRTICK_MIN_DELAY_NS;
	rq->hrtick_time = hrtimer_cb_get_time(&rq->hrtick_timer) + (ktime_t)delay;
	if (rq->cpu == smp_processor_id()) {
		hrtick_start_local(rq);
		return;
	}
	// Another CPU's run queue: its own CPU must start the timer, through a cross-CPU call to
	// hrtick_arm_remote. Those calls come with the secondary CPUs; until then no run queue
	// but this CPU's is ever current.
	WARN_ON_ONCE(1);
}

void hrtick_rq_init(struct run_queue *rq)
{
	hrtimer_setup(&rq->hrtick_timer, hrtick_expired, CLOCK_MONOTONIC, HRTIMER_REL | HRTIMER_HARD);
}
