// Process exit: do_exit's release order, the exit notification that reparents children and
// decides between zombie and immediate reaping, group exit, the exit system calls and the end
// of a task after a kernel oops.
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/fs_struct.h>
#include <zantor/irqflags.h>
#include <zantor/kthread.h>
#include <zantor/list.h>
#include <zantor/mm_struct.h>
#include <zantor/panic.h>
#include <zantor/pid.h>
#include <zantor/pid_namespace.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/spinlock.h>
#include <zantor/syscalls.h>
#include <zantor/task_work.h>

#include "exit_internal.h"

// The list of tasks to release once task_tree_lock is dropped goes through tracee_link_node:
// tracing is not built, so the link is free for every task that reaches it.
static void dead_list_add(struct task_struct *p, struct list_head *dead)
{
	list_add(&p->tracee_link_node, dead);
}

static void dead_list_release(struct list_head *dead)
{
	struct task_struct *p, *n;

	list_for_each_entry_safe(p, n, dead, tracee_link_node) {
		list_del_init(&p->tracee_link_node);
		task_release(p);
	}
}

bool thread_group_empty(const struct task_struct *p)
{
	return list_is_singular(&p->signal_rec->thread_list);
}

struct task_struct *thread_first_alive(struct task_struct *p)
{
	struct task_struct *t;

	list_for_each_entry(t, &p->signal_rec->thread_list, group_link)
		if (!(READ_ONCE(t->task_flags) & TF_EXITING))
			return t;
	return nullptr;
}

static bool same_thread_group(const struct task_struct *a, const struct task_struct *b)
{
	return a->signal_rec == b->signal_rec;
}

static struct pid *task_pgrp_pid(struct task_struct *p)
{
	struct pid *pid = get_task_pid(p, PIDTYPE_PGID);

	put_pid(pid);   // task_tree_lock keeps the group's record alive
	return pid;
}

static struct pid *task_session_pid(struct task_struct *p)
{
	struct pid *pid = get_task_pid(p, PIDTYPE_SID);

	put_pid(pid);
	return pid;
}

// Caller holds task_tree_lock. A group is orphaned when no member's parent lies in another
// group of the same session (ignoring `ignored` and the members adopted by the initial process).
bool pgrp_will_be_orphaned(struct pid *pgrp, struct task_struct *ignored)
{
	struct task_struct *p;

	if (!pgrp)
		return true;
	hlist_for_each_entry(p, &pgrp->tasks_by_type[PIDTYPE_PGID], pid_type_links[PIDTYPE_PGID]) {
		if (p == ignored)
			continue;
		if (p->exit_state && thread_group_empty(p))
			continue;
		if (p->natural_parent->tgid == 1)
			continue;
		if (task_pgrp_pid(p->natural_parent) != pgrp &&
		    task_session_pid(p->natural_parent) == task_session_pid(p))
			return false;
	}
	return true;
}

bool current_pgrp_orphaned(void)
{
	_raw_read_lock(&task_tree_lock);
	bool orphaned = pgrp_will_be_orphaned(task_pgrp_pid(current), nullptr);
	_raw_read_unlock(&task_tree_lock);
	return orphaned;
}

static bool pgrp_has_stopped_jobs(struct pid *pgrp)
{
	struct task_struct *p;

	hlist_for_each_entry(p, &pgrp->tasks_by_type[PIDTYPE_PGID], pid_type_links[PIDTYPE_PGID])
		if (p->signal_rec->group_flags & SR_STOP_STOPPED)
			return true;
	return false;
}

// Caller holds task_tree_lock for writing. A process group that this exit orphans while one of
// its members is stopped gets SIGHUP then SIGCONT, so that no job stays stopped with nobody
// left to continue it.
static void orphaned_pgrp_kill(struct task_struct *tsk, struct task_struct *parent)
{
	struct pid *pgrp = task_pgrp_pid(tsk);
	struct task_struct *ignored = nullptr;

	if (!pgrp)
		return;
	if (!parent) {
		parent = tsk->natural_parent;
		ignored = tsk;
	}
	if (task_pgrp_pid(parent) != pgrp && task_session_pid(parent) == task_session_pid(tsk) &&
	    pgrp_will_be_orphaned(pgrp, ignored) && pgrp_has_stopped_jobs(pgrp)) {
		(void)kill_pgrp(pgrp, SIGHUP, 1);
		(void)kill_pgrp(pgrp, SIGCONT, 1);
	}
}

// The namespace reaper of an exiting task. When the task is that reaper, another live thread
// of its group takes the role; with none left the namespace is emptied first (the lock is
// dropped meanwhile) and the task stays the reaper.
static struct task_struct *namespace_reaper_find(struct task_struct *father, struct list_head *dead)
{
	struct pid_namespace *ns = task_active_pid_ns(father);
	struct task_struct *reaper = ns->reaper;

	if (reaper != father)
		return reaper;
	reaper = thread_first_alive(father);
	if (reaper) {
		ns->reaper = reaper;
		return reaper;
	}
	_raw_write_unlock_irq(&task_tree_lock);
	dead_list_release(dead);
	pid_ns_zap(ns);
	_raw_write_lock_irq(&task_tree_lock);
	return father;
}

// An orphan goes to a live thread of its parent's own group, else to the nearest ancestor that
// is a child subreaper (within the same PID namespace level), else to the namespace reaper.
static struct task_struct *reaper_find(struct task_struct *father, struct task_struct *child_reaper)
{
	struct task_struct *t = thread_first_alive(father);

	if (t)
		return t;
	if (father->signal_rec->has_child_subreaper) {
		unsigned int level = father->own_pid ? father->own_pid->level : 0;
		for (struct task_struct *r = father->natural_parent;
		     r != &init_task && r->own_pid && r->own_pid->level == level; r = r->natural_parent) {
			if (r == child_reaper)
				break;
			if (!r->signal_rec->is_child_subreaper)
				continue;
			t = thread_first_alive(r);
			if (t)
				return t;
		}
	}
	return child_reaper;
}

// A child leader handed to a parent outside the exiting group: the new parent is told with
// SIGCHLD whatever the child asked for, and a zombie it ignores is reaped now.
static void reparent_leader(struct task_struct *father, struct task_struct *p, struct list_head *dead)
{
	if (p->exit_state == EXIT_STATE_DEAD)
		return;
	p->exit_notify_signal = SIGCHLD;
	if (!p->ptrace_flags && p->exit_state == EXIT_STATE_ZOMBIE && thread_group_empty(p)) {
		if (parent_notify_exit(p, p->exit_notify_signal)) {
			p->exit_state = EXIT_STATE_DEAD;
			dead_list_add(p, dead);
		}
	}
	orphaned_pgrp_kill(p, father);
}

static void children_reparent(struct task_struct *father, struct list_head *dead)
{
	struct task_struct *child_reaper = namespace_reaper_find(father, dead);

	if (list_empty(&father->children))
		return;
	struct task_struct *reaper = reaper_find(father, child_reaper);
	struct task_struct *p;
	list_for_each_entry(p, &father->children, sibling_link) {
		struct task_struct *t;
		list_for_each_entry(t, &p->signal_rec->thread_list, group_link) {
			t->natural_parent = reaper;
			if (!t->ptrace_flags) {
				BUG_ON(t->notify_parent != father);
				t->notify_parent = t->natural_parent;
			}
			if (t->parent_death_signal)
				(void)group_send_sig_info(t->parent_death_signal, SIGINFO_NONE, t,
							  SIGTYPE_GROUP);
		}
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

// Reparents the children, makes the task a zombie, and reaps it at once when nobody will wait
// for it: a thread that does not lead its group, or a leader whose parent ignores SIGCHLD.
static void exit_notify(struct task_struct *tsk, bool group_dead)
{
	LIST_HEAD(dead);
	bool autoreap;

	_raw_write_lock_irq(&task_tree_lock);
	children_reparent(tsk, &dead);
	if (group_dead)
		orphaned_pgrp_kill(tsk->leader, nullptr);

	tsk->exit_state = EXIT_STATE_ZOMBIE;
	if (tsk->leader == tsk) {
		autoreap = thread_group_empty(tsk) && parent_notify_exit(tsk, tsk->exit_notify_signal);
	} else {
		pidfd_notify_exit(tsk);
		autoreap = true;
	}
	if (autoreap) {
		tsk->exit_state = EXIT_STATE_DEAD;
		dead_list_add(tsk, &dead);
	}
	struct signal_record *sig = tsk->signal_rec;
	if (sig->exec_notify_count < 0)
		wake_up_process(sig->exec_task);
	_raw_write_unlock_irq(&task_tree_lock);
	dead_list_release(&dead);
}

// Every thread passes here once: the last one to leave a group that nobody has ended yet makes
// its own code the group's status.
static void group_exit_sync(struct task_struct *tsk, long code)
{
	struct signal_record *sig = tsk->signal_rec;
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(tsk, &flags);

	if (__atomic_sub_fetch(&sig->quick_thread_count, 1, __ATOMIC_SEQ_CST) == 0 &&
	    !(sig->group_flags & SR_GROUP_EXIT)) {
		sig->group_flags = SR_GROUP_EXIT;
		sig->group_stop_count = 0;
		sig->group_exit_status = (int)code;
	}
	tsk->task_flags |= TF_COREDUMP_SYNCED;
	// Core dumps are not written yet: core_dump_state is never set, so no thread waits here.
	WARN_ON_ONCE(sig->core_dump_state);
	if (sighand)
		task_sighand_unlock(sighand, flags);
}

// A task made before process creation gave it a signal record reaps itself: nothing else
// knows it. Its PID goes first, so that nothing finds it by number once its record may be freed.
[[noreturn]] static void do_exit_unlinked(struct task_struct *tsk, long code)
{
	// Without a record the group's other threads are not counted: only PID 1 itself is init.
	if (tsk->pid == 1)
		panic("Attempted to kill init! exitcode=0x%08x\n", (int)code);
	tsk->exit_status = (int)code;
	task_fs_release(tsk);
	task_exit_nsproxy(tsk);
	task_work_run();
	task_pid_release(tsk);
	tsk->exit_state = EXIT_STATE_DEAD;
	task_rcu_user_unref(tsk);
	task_dead_schedule();
}

[[noreturn]] void do_exit(long code)
{
	struct task_struct *tsk = current;

	WARN_ON(irqs_disabled());
	if (!tsk->signal_rec) {
		tsk->task_flags |= TF_EXITING;
		do_exit_unlinked(tsk, code);
	}
	group_exit_sync(tsk, code);
	signals_exit_prepare(tsk);

	bool group_dead = __atomic_sub_fetch(&tsk->signal_rec->live_threads, 1, __ATOMIC_SEQ_CST) == 0;
	if (group_dead && tsk->tgid == 1) {
		int status = tsk->signal_rec->group_exit_status;
		panic("Attempted to kill init! exitcode=0x%08x\n", status ? status : (int)code);
	}
	tsk->exit_status = (int)code;

	// Futexes are not built: the address-space release runs no futex clean-up, but still clears
	// the child-TID word and completes a vfork parent's wait.
	exit_mm();
	task_fs_release(tsk);
	task_exit_nsproxy(tsk);
	task_work_run();
	thread_exit_cleanup(tsk);

	exit_notify(tsk, group_dead);
	// Preemption goes off there, before the state says dead.
	task_dead_schedule();
}

[[noreturn]] void group_exit(int code)
{
	struct task_struct *tsk = current;
	struct signal_record *sig = tsk->signal_rec;

	if (READ_ONCE(sig->group_flags) & SR_GROUP_EXIT) {
		code = sig->group_exit_status;
	} else if (READ_ONCE(sig->exec_task)) {
		code = 0;
	} else {
		unsigned long flags;
		struct sighand_table *sighand = task_sighand_lock(tsk, &flags);
		if (sig->group_flags & SR_GROUP_EXIT) {
			code = sig->group_exit_status;
		} else if (sig->exec_task) {
			code = 0;
		} else {
			sig->group_exit_status = code;
			sig->group_flags = SR_GROUP_EXIT;
			(void)group_kill_other_threads(tsk);
		}
		if (sighand)
			task_sighand_unlock(sighand, flags);
	}
	do_exit(code);
}

long sys_exit(int error_code)
{
	do_exit(wait_status_exited(error_code));
}

long sys_exit_group(int error_code)
{
	group_exit(wait_status_exited(error_code));
}

static int oops_count;
int oops_limit = 10000;

[[noreturn]] void oops_task_end(int signr)
{
	struct task_struct *tsk = current;

	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (tsk->pid == 0)
		panic("Attempted to kill the idle task!");
	if (irqs_disabled()) {
		pr_info("note: %s[%d] exited with irqs disabled\n", tsk->comm, tsk->pid);
		local_irq_enable();
	}
	if (preempt_count()) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid, preempt_count());
		int *count = preempt_count_ptr();
		WRITE_ONCE(*count, (int)((unsigned int)*count & PREEMPT_NEED_RESCHED));
	}
	int limit = READ_ONCE(oops_limit);
	if (__atomic_add_fetch(&oops_count, 1, __ATOMIC_RELAXED) >= limit && limit)
		panic("Oopsed too often (kernel.oops_limit is %d)", limit);
	// A fault on the way out: a second do_exit would release everything again, so the task
	// is parked dead; its records stay referenced (the reboot the message asks for frees them).
	if (tsk->task_flags & TF_EXITING) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		tsk->exit_state = EXIT_STATE_DEAD;
		refcount_inc(&tsk->rcu_ref_count);
		task_dead_schedule();
	}
	do_exit(signr);
}
