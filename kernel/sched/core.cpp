// The schedule core: run-queue primitives, reschedule requests, the pick over the classes, the
// context switch and its finishing steps, and the entry points (schedule, preemption,
// voluntary rescheduling points, task death).
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/panic.h>
#include <zantor/pid.h>
#include <zantor/printk.h>
#include <zantor/rcutree.h>
#include <zantor/sched/exit.h>
#include <zantor/spinlock_api.h>
#include <zantor/taint.h>
#include <zantor/workqueue.h>

#include "sched.h"

DEFINE_PER_CPU(struct run_queue, runqueues);

int scheduler_started;
unsigned int sysctl_sched_base_slice = 700000;
// Every feature on except NEXT_BUDDY, HRTICK, HRTICK_DL, WARN_DOUBLE_CLOCK, RT_PUSH_IPI,
// RT_RUNTIME_SHARE, LB_MIN and LATENCY_WARN.
unsigned int sysctl_sched_features = 0x05F0E7DF;

extern "C" struct task_struct *switch_kernel_stack(struct task_struct *prev, struct task_struct *next);

// Functions of the scheduler proper live in their own text section, so that stack walkers can
// skip them when they look for where a task sleeps.
#define __sched __attribute__((section("sched_text"), noinline))

void run_queue_lock(struct run_queue *rq)
{
	raw_spin_lock(&rq->lock);
}

void run_queue_unlock(struct run_queue *rq)
{
	raw_spin_unlock(&rq->lock);
}

unsigned long run_queue_lock_irqsave(struct run_queue *rq)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	rq->clock_flags &= CLOCK_REQ_SKIP | CLOCK_ACT_SKIP;
	return flags;
}

void run_queue_unlock_irqrestore(struct run_queue *rq, unsigned long flags)
{
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

// The caller holds p's pi_lock, which keeps p's CPU from changing under a wake-up.
struct run_queue *task_run_queue_lock(struct task_struct *p)
{
	for (;;) {
		struct run_queue *rq = task_rq(p);
		run_queue_lock(rq);
		if (rq == task_rq(p) && READ_ONCE(p->queue_state) != 2) {
			rq->clock_flags &= CLOCK_REQ_SKIP | CLOCK_ACT_SKIP;
			return rq;
		}
		run_queue_unlock(rq);
		while (READ_ONCE(p->queue_state) == 2)
			cpu_relax();
	}
}

struct run_queue *task_run_queue_lock_pi(struct task_struct *p, unsigned long *flags)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, *flags);
		struct run_queue *rq = task_rq(p);
		run_queue_lock(rq);
		if (rq == task_rq(p) && READ_ONCE(p->queue_state) != 2) {
			rq->clock_flags &= CLOCK_REQ_SKIP | CLOCK_ACT_SKIP;
			return rq;
		}
		run_queue_unlock(rq);
		raw_spin_unlock_irqrestore(&p->pi_lock, *flags);
		while (READ_ONCE(p->queue_state) == 2)
			cpu_relax();
	}
}

// One CPU: this CPU's scheduler clock. (No weak reference to the per-CPU form: the image's
// relocation table would move an unresolved weak address.)
static u64 run_queue_clock_read(unsigned int cpu)
{
	(void)cpu;
	return local_clock();
}

// Signed difference of two unsigned clock values.
static inline s64 clock_delta(u64 later, u64 earlier)
{
	return (s64)(later - earlier);
}

void run_queue_clock_update(struct run_queue *rq)
{
	if (rq->clock_flags & CLOCK_ACT_SKIP)
		return;
	if ((sysctl_sched_features & SCHED_FEAT_WARN_DOUBLE_CLOCK) && (rq->clock_flags & CLOCK_UPDATED))
		WARN_ONCE(1, "rq->clock_update_flags & RQCF_UPDATED");
	rq->clock_flags |= CLOCK_UPDATED;

	s64 delta = clock_delta(run_queue_clock_read(rq->cpu), rq->clock);
	if (delta < 0)
		return;
	rq->clock += (u64)delta;
	rq->clock_task += (u64)delta;
	if (rq->curr && !task_is_idle(rq->curr))
		rq->clock_pelt += (u64)delta;
	else
		rq->clock_pelt = rq->clock_task;
}

// Accounting reads of the clock: warn once when it was not updated under this lock hold.
u64 run_queue_clock(struct run_queue *rq)
{
	WARN_ON_ONCE(rq->clock_flags < CLOCK_ACT_SKIP);
	return rq->clock;
}

void wait_interval_close(struct run_queue *rq, struct task_struct *p)
{
	struct sched_delay_info *d = &p->delay_info;

	if (!d->last_queued)
		return;
	u64 delta = rq->clock - d->last_queued;
	d->last_queued = 0;
	d->run_delay += delta;
	if (delta > d->max_run_delay)
		d->max_run_delay = delta;
	if (delta && (!d->min_run_delay || delta < d->min_run_delay))
		d->min_run_delay = delta;
}

void task_enqueue(struct run_queue *rq, struct task_struct *p, int flags)
{
	if (!(flags & QUEUE_NOCLOCK))
		run_queue_clock_update(rq);
	p->class_ops->enqueue(rq, p, flags);
	if (!(flags & QUEUE_SAVE_RESTORE) && !p->delay_info.last_queued)
		p->delay_info.last_queued = rq->clock;
}

bool task_dequeue(struct run_queue *rq, struct task_struct *p, int flags)
{
	if (!(flags & QUEUE_NOCLOCK))
		run_queue_clock_update(rq);
	if (!(flags & QUEUE_SAVE_RESTORE))
		wait_interval_close(rq, p);
	return p->class_ops->dequeue(rq, p, flags);
}

void task_activate(struct run_queue *rq, struct task_struct *p, int flags)
{
	if (p->queue_state == 2)
		flags |= QUEUE_MIGRATED;
	task_enqueue(rq, p, flags);
	WRITE_ONCE(p->queue_state, 1);
}

// Requests a reschedule of rq's current task (run-queue lock held).
static void resched_request(struct run_queue *rq, unsigned int flag)
{
	struct task_struct *curr = rq->curr;

	if (flag == THREAD_NEED_RESCHED_LAZY && task_is_idle(curr))
		flag = THREAD_NEED_RESCHED;
	if (READ_ONCE(curr->thread_flags) & (flag | THREAD_NEED_RESCHED))
		return;
	if (rq->cpu == raw_smp_processor_id()) {
		__atomic_fetch_or(&curr->thread_flags, flag, __ATOMIC_SEQ_CST);
		if (flag == THREAD_NEED_RESCHED)
			set_preempt_need_resched();
		return;
	}
	// Another CPU: set the flag and read the polling bit in one operation. The reschedule
	// interrupt joins with the secondary CPUs; a polling idle loop sees the flag by itself.
	unsigned long old = __atomic_fetch_or(&curr->thread_flags, flag, __ATOMIC_SEQ_CST);
	(void)old;
}

bool preempt_lazy_enabled;

void resched_current(struct run_queue *rq)
{
	resched_request(rq, THREAD_NEED_RESCHED);
}

void resched_current_lazy(struct run_queue *rq)
{
	resched_request(rq, preempt_lazy_enabled ? THREAD_NEED_RESCHED_LAZY : THREAD_NEED_RESCHED);
}

void wakeup_preempt_check(struct run_queue *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;

	if (p->class_ops == curr->class_ops) {
		if (p->class_ops->wakeup_preempt)
			p->class_ops->wakeup_preempt(rq, p, wake_flags);
	} else if (sched_class_above(p->class_ops, curr->class_ops)) {
		resched_current(rq);
	}
	if (task_on_queue(curr) && test_tsk_need_resched(curr))
		rq->clock_flags |= CLOCK_REQ_SKIP;
}

void task_weight_set(struct task_struct *p, bool update)
{
	struct nice_weight w = nice_weight_lookup(p->policy, p->nice_prio);

	if (update && p->class_ops->reweight) {
		p->class_ops->reweight(task_rq(p), p, &w);
		return;
	}
	p->se.load.weight = w.weight;
	p->se.load.inverse = w.inverse;
}

// The push sentinel marks a CPU going down; on a running CPU it is removed at start-up.
static void dying_cpu_push(struct run_queue *rq);
struct balance_callback dying_cpu_push_callback = { nullptr, dying_cpu_push };

static void dying_cpu_push(struct run_queue *rq)
{
	// Nothing dies on one CPU yet: put the sentinel back, as running the callbacks removed it.
	rq->balance_callbacks = &dying_cpu_push_callback;
}

static void balance_callbacks_run(struct run_queue *rq)
{
	struct balance_callback *head = rq->balance_callbacks;

	if (!head || head == &dying_cpu_push_callback)
		return;
	rq->balance_callbacks = nullptr;
	while (head) {
		struct balance_callback *next = head->next;
		head->next = nullptr;
		head->func(rq);
		head = next;
	}
}

static void put_prev_set_next(struct run_queue *rq, struct task_struct *prev, struct task_struct *next)
{
	prev->serving_entity = nullptr;
	next->serving_entity = rq->serving_entity;
	rq->serving_entity = nullptr;
	if (next == prev)
		return;
	prev->class_ops->put_prev(rq, prev, next);
	next->class_ops->set_next(rq, next, true);
}

static struct task_struct *pick_next_task(struct run_queue *rq, struct task_struct *prev)
{
	for (const struct sched_class_ops *c = prev->class_ops; c < &idle_sched_class; c++) {
		if (c->balance && c->balance(rq, nullptr))
			break;
	}
	for_each_class(c) {
		if (c->pick_next) {
			struct task_struct *p = c->pick_next(rq, prev);
			if (p)
				return p;
			continue;
		}
		if (!c->pick_task)
			continue;
		struct task_struct *p = c->pick_task(rq);
		if (p) {
			put_prev_set_next(rq, prev, p);
			return p;
		}
	}
	panic("kernel BUG at kernel/sched/core: no scheduling class returned a task");
}

// Finishing steps of a switch, on the incoming task's stack: the run-queue lock taken by the
// task that switched away is released here.
void switch_finish(struct task_struct *prev)
{
	struct run_queue *rq = this_rq();
	int count = preempt_count();

	if (unlikely(count != 2)) {
		WARN_ONCE(1, "corrupted preempt_count: %s/%d/0x%x\n", current->comm, current->pid, count);
		*preempt_count_ptr() = 2 | (preempt_count_raw() & (int)PREEMPT_NEED_RESCHED);
	}
	struct mm_struct *mm = rq->lazy_mm_drop;
	rq->lazy_mm_drop = nullptr;
	(void)mm;  // address spaces are not reference-counted before user space exists
	unsigned int prev_state = READ_ONCE(prev->state);
	if (current->migrated_event)
		current->migrated_event = 0;

	// From here a wake-up may move prev to another CPU.
	__atomic_store_n(&prev->running_flag, 0, __ATOMIC_RELEASE);
	balance_callbacks_run(rq);
	raw_spin_unlock_irq(&rq->lock);

	if (current->task_flags & TF_BLOCK_TS)
		current->task_flags &= ~TF_BLOCK_TS;
	if (unlikely(prev_state == STATE_DEAD)) {
		if (prev->class_ops->dead)
			prev->class_ops->dead(prev);
		task_stack_unref(prev);
		task_rcu_user_unref(prev);
	}
}

static void __sched context_switch(struct run_queue *rq, struct task_struct *prev, struct task_struct *next)
{
	if (prev != rq->idle_task && prev->state == STATE_RUNNING && !prev->delay_info.last_queued)
		prev->delay_info.last_queued = rq->clock;
	if (next != rq->idle_task && next->delay_info.last_queued) {
		wait_interval_close(rq, next);
		next->delay_info.last_arrival = rq->clock;
		next->delay_info.run_count++;
	}
	WRITE_ONCE(next->running_flag, 1);
	// A task without an address space of its own borrows the one in use.
	if (!next->mm) {
		next->loaded_mm = prev->loaded_mm;
		if (!prev->mm)
			prev->loaded_mm = nullptr;
	}
	prev = switch_kernel_stack(prev, next);
	switch_finish(prev);
}

// The schedule core; the caller holds one preemption level.
static void __sched schedule_core(int mode)
{
	struct run_queue *rq = this_rq();
	struct task_struct *prev = rq->curr;

	if (unlikely(preempt_count() != 1)) {
		schedule_atomic_report(prev);
		*preempt_count_ptr() = 1 | (preempt_count_raw() & (int)PREEMPT_NEED_RESCHED);
	}

	hrtick_cancel(rq);
	local_irq_disable();
	rcu_note_context_switch(mode == SCHED_MODE_PREEMPT);
	run_queue_lock(rq);
	rq->clock_flags = (rq->clock_flags << 1) & (CLOCK_ACT_SKIP | CLOCK_UPDATED);
	run_queue_clock_update(rq);
	rq->clock_flags = CLOCK_UPDATED;

	unsigned long *switch_count = &prev->nr_involuntary_switches;
	unsigned int prev_state = READ_ONCE(prev->state);
	struct task_struct *next;

	if (mode == SCHED_MODE_IDLE && !rq->nr_running) {
		next = prev;
		goto picked;
	}
	if (mode != SCHED_MODE_PREEMPT && prev_state) {
		// An interruptible sleep with a signal pending, or a killable one with SIGKILL, is
		// cancelled: the task stays queued.
		if (signal_pending_state(prev_state, prev)) {
			WRITE_ONCE(prev->state, STATE_RUNNING);
		} else {
			prev->contributes_to_load = (prev_state & STATE_UNINTERRUPTIBLE) &&
						    !(prev_state & (STATE_NOLOAD | STATE_FROZEN));
			int flags = QUEUE_WAKEUP | QUEUE_NOCLOCK;
			if (prev_state & STATE_SPECIAL_MASK)
				flags |= QUEUE_SPECIAL;
			if (task_dequeue(rq, prev, flags)) {
				if (prev->contributes_to_load)
					rq->nr_uninterruptible++;
				if (prev->in_iowait)
					rq->iowait_count++;
				WRITE_ONCE(prev->queue_state, 0);
			}
		}
		switch_count = &prev->nr_voluntary_switches;
	}

	rq->serving_entity = nullptr;
	next = pick_next_task(rq, prev);
picked:
	__atomic_fetch_and(&prev->thread_flags, ~(THREAD_NEED_RESCHED | THREAD_NEED_RESCHED_LAZY), __ATOMIC_SEQ_CST);
	clear_preempt_need_resched();
	rq->resched_latency_stamp = 0;

	if (next == prev) {
		balance_callbacks_run(rq);
		raw_spin_unlock_irq(&rq->lock);
		return;
	}
	rq->nr_switches++;
	rq->curr = next;
	++*switch_count;
	if (prev->migrate_disable_depth && prev->allowed_ptr == task_allowed_mask(prev))
		prev->allowed_ptr = cpumask_of(rq->cpu);
	context_switch(rq, prev, next);
}

// Bounds of the scheduler text section (the linker names them after the section).
extern "C" char __start_sched_text[];
extern "C" char __stop_sched_text[];

bool address_in_scheduler_text(unsigned long addr)
{
	return in_lock_functions(addr) ||
	       addr - (unsigned long)__start_sched_text < (unsigned long)(__stop_sched_text - __start_sched_text);
}

void __sched schedule(void)
{
	struct task_struct *tsk = current;

	if (tsk->state) {
		WARN_ON_ONCE(tsk->state & STATE_RTLOCK_WAIT);
		// A workqueue worker blocking inside an item lets its pool start another worker.
		if (tsk->task_flags & TF_WQ_WORKER)
			kworker_sched_sleeping(tsk);
	}
	do {
		preempt_disable();
		schedule_core(SCHED_MODE_NORMAL);
		preempt_count_sub_no_resched(1);
	} while (need_resched());
	if (tsk->task_flags & TF_WQ_WORKER)
		kworker_sched_running(tsk);
}

void __sched schedule_from_preempt_off(void)
{
	preempt_count_sub_no_resched(1);
	schedule();
	preempt_disable();
}

void __sched schedule_idle_entry(void)
{
	WARN_ON_ONCE(current->state);
	do {
		schedule_core(SCHED_MODE_IDLE);
	} while (need_resched());
}

static void preempt_schedule_common(void)
{
	do {
		preempt_count_add(1);
		schedule_core(SCHED_MODE_PREEMPT);
		preempt_count_sub_no_resched(1);
	} while (need_resched());
}

void __sched preempt_schedule(void)
{
	if (likely(preempt_count() || irqs_disabled() || !scheduler_started))
		return;
	preempt_schedule_common();
}

void __sched preempt_schedule_notrace(void)
{
	preempt_schedule();
}

void __sched preempt_schedule_from_irq(void)
{
	if (preempt_count() || !irqs_disabled())
		panic("kernel BUG at kernel/sched/core: preempt_schedule_from_irq entered preemptible");
	do {
		preempt_count_add(1);
		local_irq_enable();
		schedule_core(SCHED_MODE_PREEMPT);
		local_irq_disable();
		preempt_count_sub_no_resched(1);
	} while (need_resched());
}

int __sched __cond_resched(void)
{
	if (preempt_count_raw() != 0 || irqs_disabled() || !scheduler_started)
		return 0;
	preempt_schedule_common();
	return 1;
}

bool need_resched(void)
{
	return test_tsk_need_resched(current);
}

void __sched io_schedule(void)
{
	int token = io_wait_begin();
	schedule();
	io_wait_end(token);
}

int io_wait_begin(void)
{
	int token = current->in_iowait;
	current->in_iowait = 1;
	return token;
}

void io_wait_end(int token)
{
	current->in_iowait = token;
}

void __trace_set_current_state(unsigned int state)
{
	(void)state;  // the trace point joins with the scheduler's trace events
}

[[noreturn]] void __sched task_dead_schedule(void)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	// Every task ends through do_exit, which comes back here once the task is a zombie or dead
	// (the final switch drops the task's other RCU-visible reference).
	if (!READ_ONCE(tsk->exit_state))
		do_exit(0);
	// Preemption goes off before the state says dead: a preemption in between would run the
	// dead task's final-switch clean-up while it still runs, and again at its real last switch.
	preempt_disable();
	raw_spin_lock_irqsave(&tsk->pi_lock, flags);
	WRITE_ONCE(tsk->state, STATE_DEAD);
	tsk->task_flags |= TF_NO_FREEZE;
	raw_spin_unlock_irqrestore(&tsk->pi_lock, flags);
	schedule_core(SCHED_MODE_NORMAL);
	panic("kernel BUG at kernel/sched/core: a dead task was scheduled again");
}

void schedule_atomic_report(struct task_struct *p)
{
	if (oops_in_progress)
		return;
	pr_err("BUG: scheduling while atomic: %s/%d/0x%08x\n", p->comm, p->pid, preempt_count());
	dump_stack();
	add_taint(TAINT_WARN, 1);
}

unsigned long task_wchan_walk(struct task_struct *p);

// Where a blocked task sleeps: 0 for no task, the current task, or one running or queued.
unsigned long task_wait_channel(struct task_struct *p)
{
	unsigned long flags;
	unsigned long ip = 0;

	if (!p || p == current)
		return 0;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	unsigned int state = READ_ONCE(p->state);
	if (state != STATE_RUNNING && state != STATE_WAKING && !READ_ONCE(p->queue_state) && p->kernel_stack)
		ip = task_wchan_walk(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return ip;
}
