// The slot functions of the stop, fair and idle classes, for the class tables.
#pragma once

#include "sched.h"

void stop_enqueue(struct run_queue *rq, struct task_struct *p, int flags);
bool stop_dequeue(struct run_queue *rq, struct task_struct *p, int flags);
void stop_yield(struct run_queue *rq);
void stop_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags);
int stop_balance(struct run_queue *rq, void *cookie);
struct task_struct *stop_pick_task(struct run_queue *rq);
void stop_put_prev(struct run_queue *rq, struct task_struct *prev, struct task_struct *next);
void stop_set_next(struct run_queue *rq, struct task_struct *p, bool first);
int stop_select_rq(struct task_struct *p, int cpu, int wake_flags);
void stop_tick(struct run_queue *rq, struct task_struct *p, int queued);
void stop_switched_to(struct run_queue *rq, struct task_struct *p);
void stop_prio_changed(struct run_queue *rq, struct task_struct *p, int old_prio);
void stop_update_curr(struct run_queue *rq);

// The fair class (fair.h declares its slot functions).
#include "fair.h"

bool idle_dequeue(struct run_queue *rq, struct task_struct *p, int flags);
void idle_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags);
int idle_balance(struct run_queue *rq, void *cookie);
struct task_struct *idle_pick_task(struct run_queue *rq);
void idle_put_prev(struct run_queue *rq, struct task_struct *prev, struct task_struct *next);
void idle_set_next(struct run_queue *rq, struct task_struct *p, bool first);
int idle_select_rq(struct task_struct *p, int cpu, int wake_flags);
void idle_tick(struct run_queue *rq, struct task_struct *p, int queued);
void idle_switched_to(struct run_queue *rq, struct task_struct *p);
void idle_prio_changed(struct run_queue *rq, struct task_struct *p, int old_prio);
void idle_update_curr(struct run_queue *rq);

// Charges the elapsed run time of rq's current task (the stop, real-time and deadline classes).
void curr_runtime_charge_common(struct run_queue *rq);
