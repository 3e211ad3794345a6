// The placeholder fair class until the fair scheduler exists: one FIFO list per run queue. The
// running task is off the list; putting it back queues it at the tail, so every pass through
// the core hands the CPU round-robin among runnable fair tasks.
#include <zantor/preempt.h>

#include "class_ops.h"

void fifo_enqueue(struct run_queue *rq, struct task_struct *p, int)
{
	if (list_empty(&p->se.run_node) && rq->curr != p)
		list_add_tail(&p->se.run_node, &rq->fair_list);
	p->se.on_rq = 1;
	rq->fair_nr_queued++;
	rq->nr_running++;
}

bool fifo_dequeue(struct run_queue *rq, struct task_struct *p, int)
{
	if (!list_empty(&p->se.run_node))
		list_del_init(&p->se.run_node);
	p->se.on_rq = 0;
	rq->fair_nr_queued--;
	rq->nr_running--;
	return true;
}

void fifo_yield(struct run_queue *)
{
}

// A task woken by another task waits its turn; one woken from an interrupt (a timer, a device)
// asks the running task to give way at its next rescheduling point.
void fifo_wakeup_preempt(struct run_queue *rq, struct task_struct *, int)
{
	if (in_interrupt())
		resched_current_lazy(rq);
}

struct task_struct *fifo_pick_task(struct run_queue *rq)
{
	if (!list_empty(&rq->fair_list))
		return list_first_entry(&rq->fair_list, struct task_struct, se.run_node);
	struct task_struct *curr = rq->curr;
	if (curr->class_ops == &fair_sched_class && curr->se.on_rq)
		return curr;
	return nullptr;
}

static void fifo_charge(struct run_queue *rq, struct task_struct *p)
{
	s64 delta = (s64)(rq->clock_task - p->se.exec_start);

	if (delta > 0) {
		p->se.sum_exec_runtime += (u64)delta;
		p->se.exec_start = rq->clock_task;
	}
}

void fifo_put_prev(struct run_queue *rq, struct task_struct *prev, struct task_struct *)
{
	fifo_charge(rq, prev);
	if (prev->se.on_rq && list_empty(&prev->se.run_node))
		list_add_tail(&prev->se.run_node, &rq->fair_list);
}

void fifo_set_next(struct run_queue *rq, struct task_struct *p, bool)
{
	if (!list_empty(&p->se.run_node))
		list_del_init(&p->se.run_node);
	p->se.exec_start = rq->clock_task;
}

int fifo_select_rq(struct task_struct *p, int, int)
{
	return (int)p->cpu;
}

void fifo_tick(struct run_queue *rq, struct task_struct *p, int)
{
	fifo_charge(rq, p);
}

void fifo_switched_to(struct run_queue *, struct task_struct *)
{
}

void fifo_prio_changed(struct run_queue *, struct task_struct *, int)
{
}

void fifo_update_curr(struct run_queue *rq)
{
	fifo_charge(rq, rq->curr);
}
