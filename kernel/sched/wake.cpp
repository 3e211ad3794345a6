// Wake-up: the one core routine every wake-up path uses, the wake queues that lock code fills
// under a lock and runs after dropping it, and the scheduler's part of task creation (prepare,
// attach, first wake, first switch-in). Also the small affinity pieces these need.
#include <zantor/bug.h>
#include <zantor/panic.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>

#include "../smp_internal.h"
#include "sched.h"

// Lock order: p->pi_lock, then p's run queue.

bool task_cpu_allowed(struct task_struct *p, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, p->allowed_ptr))
		return false;
	if (p->migrate_disable_depth)
		return cpu_online(cpu);
	if (!(p->task_flags & TF_KTHREAD))
		return cpu_active(cpu);
	return cpu_online(cpu);
}

int select_fallback_rq(int cpu, struct task_struct *p)
{
	(void)cpu;
	unsigned int n;

	for_each_online_cpu(n) {
		if (task_cpu_allowed(p, (int)n))
			return (int)n;
	}
	for_each_cpu(n, p->allowed_ptr) {
		if (task_cpu_allowed(p, (int)n))
			return (int)n;
	}
	// Last resort: every possible CPU (the housekeeping set of this stage).
	struct affinity_request req = { cpu_possible_mask, nullptr, AFFINITY_USER };
	allowed_cpus_set_common(p, &req);
	for_each_cpu(n, p->allowed_ptr) {
		if (task_cpu_allowed(p, (int)n))
			return (int)n;
	}
	panic("kernel BUG at kernel/sched/core: no CPU for task %s", p->comm);
}

void allowed_cpus_set_common(struct task_struct *p, struct affinity_request *req)
{
	if (req->flags & (AFFINITY_MIGRATE_DISABLE | AFFINITY_MIGRATE_ENABLE)) {
		p->allowed_ptr = req->new_mask;
		return;
	}
	cpumask_copy(task_allowed_mask(p), req->new_mask);
	p->allowed_count = cpumask_weight(req->new_mask);
	if (req->flags & AFFINITY_USER) {
		struct cpumask *old = p->user_allowed_mask;
		p->user_allowed_mask = req->user_mask;
		req->user_mask = old;
	}
}

void task_cpu_set(struct task_struct *p, int cpu)
{
	WARN_ON_ONCE(p->state != STATE_RUNNING && p->state != STATE_WAKING && !p->queue_state);
	WARN_ON_ONCE(!cpu_online(cpu));
	WARN_ON_ONCE(p->migrate_disable_depth);
	if ((int)p->cpu != cpu) {
		if (p->class_ops->migrate)
			p->class_ops->migrate(p, cpu);
		p->se.nr_migrations++;
	}
	WRITE_ONCE(p->cpu, (unsigned int)cpu);
	p->wake_cpu_hint = cpu;
}

void migrate_disable(void)
{
	struct task_struct *p = current;

	if (p->migrate_disable_depth) {
		p->migrate_disable_depth++;
		return;
	}
	preempt_disable();
	this_rq()->pinned_count++;
	p->migrate_disable_depth = 1;
	preempt_enable();
}

void migrate_enable(void)
{
	struct task_struct *p = current;

	if (p->migrate_disable_depth > 1) {
		p->migrate_disable_depth--;
		return;
	}
	if (WARN_ON_ONCE(!p->migrate_disable_depth))
		return;
	preempt_disable();
	// One CPU: the narrowed mask is simply given back; moving off a disallowed CPU joins
	// with SMP.
	if (p->allowed_ptr != task_allowed_mask(p))
		p->allowed_ptr = task_allowed_mask(p);
	barrier();
	p->migrate_disable_depth = 0;
	this_rq()->pinned_count--;
	preempt_enable();
}

// The CPU a waking (or new) task goes to.
static int wake_cpu_select(struct task_struct *p, int *wake_flags)
{
	int cpu;

	if (p->allowed_count > 1 && !p->migrate_disable_depth) {
		cpu = p->class_ops->select_rq(p, p->wake_cpu_hint, *wake_flags);
		*wake_flags |= WAKE_RQ_SELECTED;
	} else {
		cpu = (int)cpumask_first(p->allowed_ptr);
	}
	if (cpu >= (int)NR_CPUS || !task_cpu_allowed(p, cpu))
		cpu = select_fallback_rq((int)p->cpu, p);
	return cpu;
}

// The wake entry goes on the target CPU's cross-CPU call queue, which reads its link and its
// type word at the places of a call record's.
static_assert(__builtin_offsetof(struct wake_list_entry, node) == __builtin_offsetof(struct csd_record, next));
static_assert(__builtin_offsetof(struct wake_list_entry, type) == __builtin_offsetof(struct csd_record, flags));
static_assert(WAKE_ENTRY_TYPE_TTWU == CSD_KIND_WAKEUP);

// Queues the wake-up on CPU cpu's list instead of taking its run-queue lock from here; true when
// it did. Every CPU counts as sharing the last-level cache until cache topology reaches the
// scheduler, so only a CPU with nothing runnable is sent the wake-up.
static bool remote_wake_queue_try(struct task_struct *p, int cpu, int wake_flags)
{
	if (!(sysctl_sched_features & SCHED_FEAT_TTWU_QUEUE))
		return false;
	if (p->class_ops == &stop_sched_class || !cpu_active(cpu) || !cpumask_test_cpu(cpu, p->allowed_ptr))
		return false;
	if (cpu == (int)raw_smp_processor_id())
		return false;
	struct run_queue *rq = cpu_rq(cpu);
	if (READ_ONCE(rq->nr_running))
		return false;
	(void)sched_clock_cpu((unsigned int)cpu);
	p->remote_wakeup = !!(wake_flags & WAKE_MIGRATED);
	WRITE_ONCE(rq->wake_pending, 1);
	csd_enqueue_and_kick(cpu, (struct csd_record *)&p->wake_entry);
	return true;
}

static void task_wake_activate(struct run_queue *rq, struct task_struct *p, int wake_flags);

// The target CPU's half, called by its cross-CPU call queue with the wake entries queued there.
void remote_wakeups_run(struct csd_record *list)
{
	if (!list)
		return;
	struct run_queue *rq = this_rq();
	unsigned long flags = run_queue_lock_irqsave(rq);
	run_queue_clock_update(rq);
	while (list) {
		struct csd_record *next = list->next;
		struct task_struct *p = container_of((struct ll_node *)list, struct task_struct, wake_entry.node);
		WARN_ON_ONCE(READ_ONCE(p->running_flag));
		WARN_ON_ONCE(p->cpu != rq->cpu);
		task_wake_activate(rq, p, p->remote_wakeup ? WAKE_MIGRATED : 0);
		list = next;
	}
	WRITE_ONCE(rq->wake_pending, 0);
	run_queue_unlock_irqrestore(rq, flags);
}

bool idle_ipi_needed(int cpu)
{
	struct task_struct *idle = cpu_rq(cpu)->idle_task;
	unsigned long flags = READ_ONCE(idle->thread_flags);

	if (!(flags & THREAD_POLLING))
		return true;
	__atomic_fetch_or(&idle->thread_flags, THREAD_NEED_RESCHED, __ATOMIC_SEQ_CST);
	return false;
}

static void task_wake_activate(struct run_queue *rq, struct task_struct *p, int wake_flags)
{
	if (p->contributes_to_load)
		rq->nr_uninterruptible--;
	int flags = QUEUE_WAKEUP | QUEUE_NOCLOCK;
	if (wake_flags & WAKE_RQ_SELECTED)
		flags |= QUEUE_RQ_SELECTED;
	if (wake_flags & WAKE_MIGRATED) {
		flags |= QUEUE_MIGRATED;
	} else {
		if (p->in_iowait)
			rq->iowait_count--;
		if (p->queue_state == 2)
			flags |= QUEUE_MIGRATED;
	}
	task_enqueue(rq, p, flags);
	WRITE_ONCE(p->queue_state, 1);
	wakeup_preempt_check(rq, p, wake_flags);
	WRITE_ONCE(p->state, STATE_RUNNING);
	if (p->class_ops->woken)
		p->class_ops->woken(rq, p);
	if (rq->idle_since) {
		s64 delta = (s64)(rq->clock - rq->idle_since);
		s64 avg = (s64)rq->avg_idle;
		avg += (delta - avg) / 8;
		u64 cap = 2 * rq->max_idle_balance_cost;
		rq->avg_idle = (u64)avg > cap ? cap : (u64)avg;
		rq->idle_since = 0;
	}
}

bool task_wake_core(struct task_struct *p, unsigned int state, int wake_flags)
{
	bool woken = false;

	preempt_disable();
	if (p == current) {
		WARN_ON_ONCE(p->se.delayed);
		if (READ_ONCE(p->state) & state) {
			WRITE_ONCE(p->state, STATE_RUNNING);
			woken = true;
		} else if (p->held_state & state) {
			p->held_state = STATE_RUNNING;
			woken = true;
		}
		preempt_enable();
		return woken;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!(READ_ONCE(p->state) & state)) {
		if (p->held_state & state) {
			p->held_state = STATE_RUNNING;
			woken = true;
		}
		goto unlock;
	}
	woken = true;
	wake_flags |= WAKE_TTWU;

	if (READ_ONCE(p->queue_state)) {
		struct run_queue *rq = task_run_queue_lock(p);
		if (p->queue_state == 1) {
			run_queue_clock_update(rq);
			// A deferred dequeue is still pending: the task is queued again where it was.
			if (p->se.delayed)
				task_enqueue(rq, p, QUEUE_NOCLOCK | QUEUE_DELAYED);
			if (!READ_ONCE(p->running_flag))
				wakeup_preempt_check(rq, p, wake_flags);
			WRITE_ONCE(p->state, STATE_RUNNING);
			run_queue_unlock(rq);
			goto unlock;
		}
		run_queue_unlock(rq);
	}

	WRITE_ONCE(p->state, STATE_WAKING);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (READ_ONCE(p->running_flag) && remote_wake_queue_try(p, (int)p->cpu, wake_flags))
		goto unlock;
	while (__atomic_load_n(&p->running_flag, __ATOMIC_ACQUIRE))
		cpu_relax();

	{
		int cpu = wake_cpu_select(p, &wake_flags);
		if (cpu != (int)p->cpu) {
			if (p->in_iowait)
				task_rq(p)->iowait_count--;
			task_cpu_set(p, cpu);
			wake_flags |= WAKE_MIGRATED;
		}
		if (!remote_wake_queue_try(p, cpu, wake_flags)) {
			struct run_queue *rq = cpu_rq(cpu);
			run_queue_lock(rq);
			rq->clock_flags &= CLOCK_REQ_SKIP | CLOCK_ACT_SKIP;
			run_queue_clock_update(rq);
			task_wake_activate(rq, p, wake_flags);
			run_queue_unlock(rq);
		}
	}
unlock:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	preempt_enable();
	return woken;
}

bool wake_up_process(struct task_struct *p)
{
	return task_wake_core(p, STATE_NORMAL, 0);
}

bool task_wake_in_state(struct task_struct *p, unsigned int state)
{
	return task_wake_core(p, state, 0);
}

bool wake_queue_add(struct wake_queue_head *head, struct task_struct *task)
{
	struct wake_queue_node *node = &task->wake_node;
	struct wake_queue_node *expected = nullptr;

	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_QUEUE_TAIL, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		return false;
	task_ref_get(task);
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

void wake_queue_add_consume(struct wake_queue_head *head, struct task_struct *task)
{
	struct wake_queue_node *node = &task->wake_node;
	struct wake_queue_node *expected = nullptr;

	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_QUEUE_TAIL, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
		task_ref_put(task);
		return;
	}
	*head->lastp = node;
	head->lastp = &node->next;
}

void wake_queue_run(struct wake_queue_head *head)
{
	struct wake_queue_node *node = head->first;

	while (node != WAKE_QUEUE_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_node);
		node = node->next;
		// Cleared before the wake-up, so the task may be queued again at once.
		WRITE_ONCE(task->wake_node.next, nullptr);
		wake_up_process(task);
		task_ref_put(task);
	}
	wake_queue_init(head);
}

void sched_task_init_fields(struct task_struct *p)
{
	p->queue_state = 0;
	p->se.queued = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.sum_exec_at_pick = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	p->se.deadline = 0;
	p->se.lag = 0;
	p->se.relative_deadline = 0;
	p->se.queue = nullptr;
	WARN_ON_ONCE(p->se.delayed);
	p->se.delayed = 0;
	INIT_LIST_HEAD(&p->se.task_list_node);
	p->wake_entry.type = WAKE_ENTRY_TYPE_TTWU;
	p->migrate_pending = nullptr;
}

int sched_task_fork_prepare(unsigned long clone_flags, struct task_struct *p)
{
	(void)clone_flags;
	sched_task_init_fields(p);
	p->state = STATE_NEW;
	p->prio = current->policy_prio;
	if (p->reset_on_fork) {
		if (p->policy == SCHED_FIFO || p->policy == SCHED_RR || p->policy == SCHED_DEADLINE) {
			p->policy = SCHED_NORMAL;
			p->nice_prio = DEFAULT_PRIO;
			p->rt_param = 0;
			p->timer_slack = p->default_timer_slack;
		} else if (p->nice_prio < DEFAULT_PRIO) {
			p->nice_prio = DEFAULT_PRIO;
		}
		p->policy_prio = p->prio = p->nice_prio;
		task_weight_set(p, false);
		p->reset_on_fork = 0;
		p->se.slice = sysctl_sched_base_slice;
		p->se.slice_is_custom = 0;
		p->class_ops = &fair_sched_class;
	} else if (p->prio < 0) {
		return -EAGAIN;
	} else if (p->prio < MAX_RT_PRIO) {
		p->class_ops = &rt_sched_class;
	} else {
		p->class_ops = &fair_sched_class;
	}
	p->delay_info = {};
	p->running_flag = 0;
	return 0;
}

int sched_task_fork_attach(struct task_struct *p)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	p->task_group_ptr = current->task_group_ptr;
	p->cpu = raw_smp_processor_id();
	p->wake_cpu_hint = (int)p->cpu;
	if (p->class_ops->fork)
		p->class_ops->fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return 0;
}

void task_first_wake(struct task_struct *p)
{
	unsigned long flags;
	int wake_flags = WAKE_FORK;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	WRITE_ONCE(p->state, STATE_RUNNING);
	p->recent_cpu = (int)p->cpu;
	int cpu = wake_cpu_select(p, &wake_flags);
	p->cpu = (unsigned int)cpu;
	p->wake_cpu_hint = cpu;

	struct run_queue *rq = task_run_queue_lock(p);
	run_queue_clock_update(rq);
	task_activate(rq, p, QUEUE_NOCLOCK | QUEUE_INITIAL);
	wakeup_preempt_check(rq, p, wake_flags);
	if (p->class_ops->woken)
		p->class_ops->woken(rq, p);
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

// The first code of a new task after its first switch-in (count 2 on arrival).
void new_task_first_switch(struct task_struct *prev)
{
	switch_finish(prev);
	preempt_enable();
	// Storing the TID joins with PIDs and user memory.
}
