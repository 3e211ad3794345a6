// Nice values: the scheduler's change of a task's nice value (taken out of its queue and put
// back around the change), the permission test for lowering it, and the setpriority and
// getpriority calls over a process, a process group or a user's processes.
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/pid.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/sched/prio.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/spinlock_api.h>
#include <zantor/syscalls.h>
#include <zantor/ucount.h>
#include <zantor/uidgid.h>

#include "sched/sched.h"

constexpr int NICE_LOWEST = -20;
constexpr int NICE_HIGHEST = 19;

static int task_nice_of(const struct task_struct *p)
{
	return p->nice_prio - DEFAULT_PRIO;
}

// The change bracket: a queued task leaves its queue and a running one stops being the current
// entity of its class for the span of a change, then both come back (the run queue is locked).
struct nice_change {
	struct run_queue *rq;
	struct task_struct *p;
	int flags;
	bool queued;
	bool running;
};

static struct nice_change nice_change_begin(struct run_queue *rq, struct task_struct *p, int flags)
{
	struct nice_change c = { rq, p, flags, task_on_queue(p), rq->curr == p };

	if (c.queued)
		(void)task_dequeue(rq, p, flags);
	if (c.running && p->class_ops->put_prev)
		p->class_ops->put_prev(rq, p, nullptr);
	return c;
}

static void nice_change_end(struct nice_change *c)
{
	if (c->queued)
		task_enqueue(c->rq, c->p, c->flags | QUEUE_NOCLOCK);
	if (c->running && c->p->class_ops->set_next)
		c->p->class_ops->set_next(c->rq, c->p, false);
}

void set_user_nice(struct task_struct *p, int nice)
{
	struct run_queue *rq;
	unsigned long flags;
	int old_prio;

	if (nice == task_nice_of(p) || nice < NICE_LOWEST || nice > NICE_HIGHEST)
		return;
	rq = task_run_queue_lock_pi(p, &flags);
	run_queue_clock_update(rq);
	// A real-time or deadline task keeps its place: its weight matters only once it is fair again.
	if (p->policy == SCHED_FIFO || p->policy == SCHED_RR || p->policy == SCHED_DEADLINE) {
		p->nice_prio = DEFAULT_PRIO + nice;
	} else {
		struct nice_change c = nice_change_begin(rq, p, QUEUE_SAVE_RESTORE | QUEUE_NOCLOCK);

		p->nice_prio = DEFAULT_PRIO + nice;
		task_weight_set(p, true);
		old_prio = p->prio;
		p->policy_prio = p->nice_prio;
		// A real-time or deadline boost stays.
		if (old_prio >= MAX_RT_PRIO)
			p->prio = p->policy_prio;
		nice_change_end(&c);
		if (p->class_ops->prio_changed)
			p->class_ops->prio_changed(rq, p, old_prio);
	}
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

bool nice_permitted(struct task_struct *p, int nice)
{
	return (u32)(20 - nice) <= task_rlimit(p, RLIMIT_NICE) || capable(CAP_NICE_OTHERS);
}

// One task's change; error carries the result so far (-ESRCH until a task was changed).
static long nice_one_task(struct task_struct *p, int niceval, long error)
{
	const struct cred *cred = current_cred();
	const struct cred *pcred = p->objective_cred;
	int no_nice;

	if (!uid_eq(pcred->uid, cred->euid) && !uid_eq(pcred->euid, cred->euid) &&
	    !ns_capable(pcred->user_ns, CAP_NICE_OTHERS))
		return -EPERM;
	if (niceval < task_nice_of(p) && !nice_permitted(p, niceval))
		return -EACCES;
	no_nice = lsm_task_nice_check(p, niceval);
	if (no_nice)
		return no_nice;
	set_user_nice(p, niceval);
	return error == -ESRCH ? 0 : error;
}

constexpr int PRIO_PROCESS = 0;
constexpr int PRIO_PGRP = 1;
constexpr int PRIO_USER = 2;

// Every thread of leader's group (a task without a group record stands alone).
template <typename Fn>
static void group_threads_walk(struct task_struct *leader, Fn fn)
{
	struct task_struct *t;

	if (!leader->signal_rec) {
		fn(leader);
		return;
	}
	list_for_each_entry(t, &leader->signal_rec->thread_list, group_link)
		fn(t);
}

// Calls fn on every selected task; returns false when which is unknown.
template <typename Fn>
static bool priority_targets_walk(int which, int who, Fn fn)
{
	struct pid_namespace *ns = task_active_pid_ns(current);

	switch (which) {
	case PRIO_PROCESS: {
		struct task_struct *p = who ? task_by_pid_in_ns(who, ns) : current;

		if (p)
			fn(p);
		return true;
	}
	case PRIO_PGRP: {
		struct pid *pgrp = who ? find_pid_ns(who, ns) : get_task_pid(current, PIDTYPE_PGID);
		struct task_struct *p;

		if (!who)
			put_pid(pgrp);
		if (!pgrp)
			return true;
		_raw_read_lock(&task_tree_lock);
		hlist_for_each_entry(p, &pgrp->tasks_by_type[PIDTYPE_PGID], pid_type_links[PIDTYPE_PGID])
			group_threads_walk(p, fn);
		_raw_read_unlock(&task_tree_lock);
		return true;
	}
	case PRIO_USER: {
		const struct cred *cred = current_cred();
		kuid_t uid = who ? make_kuid(cred->user_ns, (uid_t)who) : cred->uid;
		struct task_struct *p;

		if (!uid_valid(uid))
			return true;
		if (!uid_eq(uid, cred->uid)) {
			// Nobody runs as a user without a per-user record.
			struct user_record *user = user_record_find(uid);

			if (!user)
				return true;
			free_uid(user);
		}
		list_for_each_entry(p, &init_task.all_tasks_link, all_tasks_link) {
			group_threads_walk(p, [&](struct task_struct *t) {
				if (uid_eq(t->objective_cred->uid, uid) && __task_pid_nr_ns(t, PIDTYPE_PID, ns))
					fn(t);
			});
		}
		return true;
	}
	default:
		return false;
	}
}

long sys_setpriority(int which, int who, int niceval)
{
	long error = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	if (niceval < NICE_LOWEST)
		niceval = NICE_LOWEST;
	if (niceval > NICE_HIGHEST)
		niceval = NICE_HIGHEST;
	rcu_read_lock();
	(void)priority_targets_walk(which, who, [&](struct task_struct *p) {
		error = nice_one_task(p, niceval, error);
	});
	rcu_read_unlock();
	return error;
}

long sys_getpriority(int which, int who)
{
	long best = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	rcu_read_lock();
	(void)priority_targets_walk(which, who, [&](struct task_struct *p) {
		long value = 20 - task_nice_of(p);

		if (value > best)
			best = value;
	});
	rcu_read_unlock();
	return best;
}
