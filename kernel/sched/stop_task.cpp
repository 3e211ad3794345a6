// The stop class: at most one task per CPU, the stopper thread, above every other class. It has
// no queue of its own: the task counts as queued while it is runnable and never moves.
#include <zantor/bug.h>
#include <zantor/panic.h>

#include "class_ops.h"

void stop_enqueue(struct run_queue *rq, struct task_struct *, int)
{
	rq->nr_running++;
	if (rq->nr_running >= 2 && rq->rd && !rq->rd->overload)
		rq->rd->overload = 1;
}

bool stop_dequeue(struct run_queue *rq, struct task_struct *, int)
{
	rq->nr_running--;
	return true;
}

void stop_yield(struct run_queue *)
{
	panic("kernel BUG at kernel/sched/stop_task: the stopper thread yielded");
}

void stop_wakeup_preempt(struct run_queue *, struct task_struct *, int)
{
}

int stop_balance(struct run_queue *rq, void *)
{
	return rq->stop_task && task_on_queue(rq->stop_task);
}

struct task_struct *stop_pick_task(struct run_queue *rq)
{
	struct task_struct *stop = rq->stop_task;

	return stop && task_on_queue(stop) ? stop : nullptr;
}

void curr_runtime_charge_common(struct run_queue *rq)
{
	struct task_struct *curr = rq->curr;
	s64 delta = (s64)(rq->clock_task - curr->se.exec_start);

	if (delta <= 0)
		return;
	curr->se.sum_exec_runtime += (u64)delta;
	curr->se.exec_start = rq->clock_task;
}

void stop_put_prev(struct run_queue *rq, struct task_struct *, struct task_struct *)
{
	curr_runtime_charge_common(rq);
}

void stop_set_next(struct run_queue *rq, struct task_struct *p, bool)
{
	WARN_ONCE(rq->clock_flags < CLOCK_ACT_SKIP, "kernel/sched/sched: run-queue clock not updated");
	p->se.exec_start = rq->clock_task;
}

int stop_select_rq(struct task_struct *p, int, int)
{
	return (int)p->cpu;
}

void stop_tick(struct run_queue *, struct task_struct *, int)
{
}

void stop_switched_to(struct run_queue *, struct task_struct *)
{
	panic("kernel BUG at kernel/sched/stop_task: a task was switched into the stop class");
}

void stop_prio_changed(struct run_queue *, struct task_struct *, int)
{
	panic("kernel BUG at kernel/sched/stop_task: priority change in the stop class");
}

void stop_update_curr(struct run_queue *)
{
}
