// The release of a dead task: its counts go to its group's totals, it leaves the PID tables,
// the task list and its group, and its RCU-visible reference is dropped. A leader left a zombie
// alone in its group is released through its last thread.
#include <zantor/bug.h>
#include <zantor/cred.h>
#include <zantor/list.h>
#include <zantor/pid.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/seqlock.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/spinlock.h>
#include <zantor/ucount.h>

#include "exit_internal.h"

// Unlinks an entry that RCU readers may be standing on: its forward link stays valid.
static void list_del_rcu_entry(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	entry->prev = LIST_POISON2;
}

static void group_usage_add(struct signal_record *sig, const struct task_struct *p)
{
	struct group_usage *u = &sig->usage;

	u->utime += p->user_time;
	u->stime += p->system_time;
	u->gtime += p->guest_time;
	u->min_flt += p->min_faults;
	u->maj_flt += p->maj_faults;
	u->nvcsw += p->nr_voluntary_switches;
	u->nivcsw += p->nr_involuntary_switches;
	for (unsigned int i = 0; i < ARRAY_SIZE(u->io_accounting); i++)
		u->io_accounting[i] += p->io_accounting[i];
	u->sum_sched_runtime += p->se.sum_exec_runtime;
}

static void group_pid_detach(struct pid **slots, struct task_struct *p, enum pid_type type)
{
	struct pid *pid = get_task_pid(p, type);

	if (!pid)
		return;
	put_pid(pid);
	pid_detach(slots, p, type);
}

// Caller holds task_tree_lock for writing. Returns the terminal reference a leader took over.
static void *task_unlink(struct task_struct *p, struct pid **slots)
{
	struct signal_record *sig = p->signal_rec;
	struct sighand_table *sighand = p->sighand;
	bool leader = p->leader == p;
	void *tty = nullptr;

	spin_lock(&sighand->sighand_lock);
	if (leader) {
		tty = sig->ctty;
		sig->ctty = nullptr;
	} else {
		// An exec waiting for the other threads to go learns when the last one went.
		if (sig->exec_notify_count > 0 && !--sig->exec_notify_count)
			wake_up_process(sig->exec_task);
		if (sig->next_target == p) {
			struct list_head *next = p->group_link.next;
			if (next == &sig->thread_list)
				next = next->next;
			sig->next_target = next == &p->group_link ? p->leader
				: list_entry(next, struct task_struct, group_link);
		}
	}

	spin_lock(&sig->stats_lock);
	write_seqcount_begin(&sig->stats_seq);
	group_usage_add(sig, p);
	sig->thread_count--;
	task_count--;
	pid_detach(slots, p, PIDTYPE_PID);
	if (leader) {
		group_pid_detach(slots, p, PIDTYPE_TGID);
		group_pid_detach(slots, p, PIDTYPE_PGID);
		group_pid_detach(slots, p, PIDTYPE_SID);
		list_del_rcu_entry(&p->all_tasks_link);
		list_del_init(&p->sibling_link);
		process_count_dec();
	}
	list_del_rcu_entry(&p->group_link);
	write_seqcount_end(&sig->stats_seq);
	spin_unlock(&sig->stats_lock);

	p->sighand = nullptr;
	spin_unlock(&sighand->sighand_lock);
	sighand_table_put(sighand);
	return tty;
}

void task_release(struct task_struct *p)
{
	for (;;) {
		struct pid *slots[PIDTYPE_MAX] = {};
		struct signal_record *sig = p->signal_rec;
		bool leader = p->leader == p;

		const struct cred *cred = p->objective_cred;
		if (cred && cred->counts)
			(void)ucount_rlimit_sub(cred->counts, UCOUNT_RLIMIT_NPROC, 1);
		struct pid *thread_pid = get_pid(p->own_pid);

		_raw_write_lock_irq(&task_tree_lock);
		BUG_ON(!list_empty(&p->tracees));
		(void)task_unlink(p, slots);

		// The last thread of a group whose leader already exited: the leader is reported (or
		// reaped, when its parent does not wait) now.
		struct task_struct *group_leader = p->leader;
		bool zap_leader = false;
		if (!leader && group_leader->exit_state == EXIT_STATE_ZOMBIE && thread_group_empty(group_leader)) {
			if (sig->group_flags & SR_GROUP_EXIT)
				group_leader->exit_status = sig->group_exit_status;
			zap_leader = parent_notify_exit(group_leader, group_leader->exit_notify_signal);
			if (zap_leader)
				group_leader->exit_state = EXIT_STATE_DEAD;
		}
		_raw_write_unlock_irq(&task_tree_lock);

		put_pid(thread_pid);
		pids_free(slots);
		if (leader)
			queue_flush_all(&sig->shared_pending);
		task_rcu_user_unref(p);
		if (!zap_leader)
			return;
		p = group_leader;
	}
}
