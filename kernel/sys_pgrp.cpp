// Process, thread, parent, process-group and session ids: the readers seen from the caller's
// PID namespace, setpgid (moving the caller or a child into a process group) and setsid.
#include <zantor/errno.h>
#include <zantor/pid.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/spinlock_api.h>
#include <zantor/syscalls.h>

static int task_nr_seen(struct task_struct *task, enum pid_type type)
{
	return __task_pid_nr_ns(task, type, task_active_pid_ns(current));
}

long sys_getpid(void)
{
	return task_nr_seen(current, PIDTYPE_TGID);
}

long sys_gettid(void)
{
	return task_nr_seen(current, PIDTYPE_PID);
}

long sys_getppid(void)
{
	int nr;

	rcu_read_lock();
	nr = task_nr_seen(rcu_dereference(current->natural_parent), PIDTYPE_TGID);
	rcu_read_unlock();
	return nr;
}

// The group's record of type, compared by identity only (no reference is kept).
static struct pid *group_pid_peek(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = get_task_pid(task, type);

	put_pid(pid);
	return pid;
}

static bool same_thread_group(const struct task_struct *a, const struct task_struct *b)
{
	return a->signal_rec == b->signal_rec;
}

long sys_setpgid(int pid, int pgid)
{
	struct task_struct *group_leader = current->leader;
	struct pid *slots[PIDTYPE_MAX] = {};
	struct task_struct *task;
	struct pid *pgrp;
	long err;

	if (!pid)
		pid = task_nr_seen(group_leader, PIDTYPE_PID);
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;

	rcu_read_lock();
	_raw_write_lock_irq(&task_tree_lock);
	err = -ESRCH;
	task = task_by_local_pid(pid);
	if (!task)
		goto out;
	err = -EINVAL;
	if (task->leader != task)
		goto out;
	if (task->natural_parent && same_thread_group(task->natural_parent, current)) {
		err = -EPERM;
		if (group_pid_peek(task, PIDTYPE_SID) != group_pid_peek(group_leader, PIDTYPE_SID))
			goto out;
		err = -EACCES;
		if (!(task->task_flags & TF_FORKED_NO_EXEC))
			goto out;
	} else {
		err = -ESRCH;
		if (task != group_leader)
			goto out;
	}
	err = -EPERM;
	if (task->signal_rec->session_leader)
		goto out;
	pgrp = task->own_pid;
	if (pgid != pid) {
		struct task_struct *member;

		pgrp = find_vpid(pgid);
		member = pid_task(pgrp, PIDTYPE_PGID);
		if (!member ||
		    group_pid_peek(member, PIDTYPE_SID) != group_pid_peek(group_leader, PIDTYPE_SID))
			goto out;
	}
	if (group_pid_peek(task, PIDTYPE_PGID) != pgrp)
		pid_replace(slots, task, PIDTYPE_PGID, pgrp);
	err = 0;
out:
	_raw_write_unlock_irq(&task_tree_lock);
	rcu_read_unlock();
	// Records that lost their last user go after the lock is dropped.
	pids_free(slots);
	return err;
}

// Shared by getpgid and getsid: pid 0 is the caller itself.
static long group_id_of(int pid, enum pid_type type)
{
	struct task_struct *task;
	struct pid *grp;
	long nr;

	rcu_read_lock();
	if (!pid) {
		task = current;
	} else {
		task = task_by_local_pid(pid);
		if (!task) {
			rcu_read_unlock();
			return -ESRCH;
		}
	}
	grp = group_pid_peek(task, type);
	nr = grp ? pid_vnr(grp) : -ESRCH;
	rcu_read_unlock();
	return nr;
}

long sys_getpgid(int pid)
{
	return group_id_of(pid, PIDTYPE_PGID);
}

long sys_getpgrp(void)
{
	return sys_getpgid(0);
}

long sys_getsid(int pid)
{
	return group_id_of(pid, PIDTYPE_SID);
}

// A new session led by the caller's thread-group leader (and a process group of the same id).
static int session_create(void)
{
	struct task_struct *group_leader = current->leader;
	struct pid *sid = group_leader->own_pid;
	struct pid *slots[PIDTYPE_MAX] = {};
	int err = -EPERM;

	_raw_write_lock_irq(&task_tree_lock);
	if (group_leader->signal_rec->session_leader)
		goto out;
	// A process group with the leader's number would end up in two sessions.
	if (pid_task(sid, PIDTYPE_PGID))
		goto out;
	group_leader->signal_rec->session_leader = 1;
	if (group_pid_peek(group_leader, PIDTYPE_SID) != sid)
		pid_replace(slots, group_leader, PIDTYPE_SID, sid);
	if (group_pid_peek(group_leader, PIDTYPE_PGID) != sid)
		pid_replace(slots, group_leader, PIDTYPE_PGID, sid);
	// The old session's controlling terminal is dropped once terminals exist.
	group_leader->signal_rec->ctty = nullptr;
	err = pid_vnr(sid);
out:
	_raw_write_unlock_irq(&task_tree_lock);
	pids_free(slots);
	return err;
}

long sys_setsid(void)
{
	return session_create();
}
