// Waiting for children: the engine wait4, waitpid and waitid share (scan the caller's group's
// children under task_tree_lock, report or reap the first that changed state, else sleep on
// the group's wait_chldexit queue), the reaping of zombies and the system calls.
#include <zantor/bug.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/list.h>
#include <zantor/pid.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/seqlock.h>
#include <zantor/signal.h>
#include <zantor/spinlock.h>
#include <zantor/syscalls.h>
#include <asm/uaccess.h>
#include <zantor/uidgid.h>
#include <zantor/wait.h>

#include "exit_internal.h"

static enum pid_type wait_pid_type(int id_type)
{
	return id_type == WAIT_ID_PGID ? PIDTYPE_PGID : PIDTYPE_PID;
}

static bool wait_pid_matches(const struct wait_request *req, struct task_struct *p)
{
	if (req->id_type == WAIT_ID_ANY)
		return true;
	struct pid *pid = get_task_pid(p, wait_pid_type(req->id_type));
	put_pid(pid);   // compared only: task_tree_lock or RCU keeps it
	return pid == req->id_pid;
}

bool wait_request_child_matches(const struct wait_request *req, struct task_struct *p)
{
	if (!wait_pid_matches(req, p))
		return false;
	return !(req->options & WAIT_OWN_THREAD_ONLY) || req->wait_entry.task == p->notify_parent;
}

// The key is the child whose state changed; a wake-up without one concerns every waiter.
static int wait_request_wake(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	struct wait_request *req = container_of(entry, struct wait_request, wait_entry);
	struct task_struct *child = (struct task_struct *)key;

	if (child && !wait_request_child_matches(req, child))
		return 0;
	return default_wake_function(entry, mode, wake_flags, key);
}

void parent_wait_wake(struct task_struct *child, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal_rec->wait_chldexit, STATE_INTERRUPTIBLE, child);
}

static u32 task_uid_seen(struct task_struct *p)
{
	return from_kuid_munged(current_user_ns(), READ_ONCE(p->objective_cred)->uid);
}

static void wait_result_set(struct wait_request *req, int nr, u32 uid, int status, int cause)
{
	if (!req->info)
		return;
	req->info->result_pid = nr;
	req->info->result_uid = uid;
	req->info->result_status = status;
	req->info->result_cause = cause;
}

static int group_status_of(struct task_struct *p)
{
	struct signal_record *sig = p->signal_rec;

	return (sig->group_flags & SR_GROUP_EXIT) ? sig->group_exit_status : p->exit_status;
}

// A dead leader's group times and its collected children's go to the waiter's group.
static void children_totals_add(struct task_struct *p)
{
	struct signal_record *psig = current->signal_rec;
	struct signal_record *sig = p->signal_rec;
	u64 utime, stime;

	thread_group_times_adjusted(p, &utime, &stime);
	spin_lock_irq(&psig->stats_lock);
	write_seqcount_begin(&psig->stats_seq);
	struct group_usage *pu = &psig->usage;
	const struct group_usage *u = &sig->usage;
	pu->cutime += utime + u->cutime;
	pu->cstime += stime + u->cstime;
	pu->cgtime += p->guest_time + u->gtime + u->cgtime;
	pu->cmin_flt += p->min_faults + u->min_flt + u->cmin_flt;
	pu->cmaj_flt += p->maj_faults + u->maj_flt + u->cmaj_flt;
	pu->cnvcsw += p->nr_voluntary_switches + u->nvcsw + u->cnvcsw;
	pu->cnivcsw += p->nr_involuntary_switches + u->nivcsw + u->cnivcsw;
	pu->cinblock += u->inblock + u->cinblock;
	pu->coublock += u->oublock + u->coublock;
	unsigned long maxrss = u->maxrss > u->cmaxrss ? u->maxrss : u->cmaxrss;
	if (pu->cmaxrss < maxrss)
		pu->cmaxrss = maxrss;
	for (unsigned int i = 0; i < ARRAY_SIZE(pu->io_accounting); i++)
		pu->io_accounting[i] += p->io_accounting[i] + u->io_accounting[i];
	write_seqcount_end(&psig->stats_seq);
	spin_unlock_irq(&psig->stats_lock);
}

// Called with task_tree_lock held for reading; a nonzero result means it was dropped.
static long wait_task_zombie(struct wait_request *req, struct task_struct *p)
{
	int nr = __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
	u32 uid = task_uid_seen(p);
	struct wait_result res;

	if (!(req->options & WEXITED))
		return 0;
	if (req->options & WNOWAIT) {
		int status = group_status_of(p);
		task_ref_get(p);
		_raw_read_unlock(&task_tree_lock);
		if (req->usage)
			collect_rusage(p, RUSAGE_BOTH, req->usage);
		task_ref_put(p);
		wait_result_from_exit(status, &res);
		wait_result_set(req, nr, uid, res.result_status, res.result_cause);
		return nr;
	}
	// The exchange decides between waiters of two threads of the parent: one reaps.
	int state = EXIT_STATE_ZOMBIE;
	if (!__atomic_compare_exchange_n(&p->exit_state, &state, (int)EXIT_STATE_DEAD, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		return 0;
	_raw_read_unlock(&task_tree_lock);
	if (p->leader == p)
		children_totals_add(p);
	if (req->usage)
		collect_rusage(p, RUSAGE_BOTH, req->usage);
	int status = group_status_of(p);
	req->status = status;
	task_release(p);
	wait_result_from_exit(status, &res);
	wait_result_set(req, nr, uid, res.result_status, res.result_cause);
	return nr;
}

// A stopped group is reported once (the code is consumed unless WNOWAIT). Tracing is not built,
// so only group stops exist.
static long wait_task_stopped(struct wait_request *req, struct task_struct *p)
{
	struct signal_record *sig = p->signal_rec;

	if (!(req->options & WSTOPPED))
		return 0;
	if (!(READ_ONCE(sig->group_flags) & SR_STOP_STOPPED) || !READ_ONCE(sig->group_exit_status))
		return 0;

	int code = 0;
	u32 uid = 0;
	spin_lock_irq(&p->sighand->sighand_lock);
	if ((sig->group_flags & SR_STOP_STOPPED) && sig->group_exit_status) {
		code = sig->group_exit_status;
		if (!(req->options & WNOWAIT))
			sig->group_exit_status = 0;
		uid = task_uid_seen(p);
	}
	spin_unlock_irq(&p->sighand->sighand_lock);
	if (!code)
		return 0;

	task_ref_get(p);
	int nr = __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
	_raw_read_unlock(&task_tree_lock);
	if (req->usage)
		collect_rusage(p, RUSAGE_BOTH, req->usage);
	task_ref_put(p);
	if (!(req->options & WNOWAIT))
		req->status = wait_status_stopped(code);
	wait_result_set(req, nr, uid, code, CLD_STOPPED);
	if (!nr) {
		// Not visible in the caller's namespace: the lock is taken back for the caller.
		_raw_read_lock(&task_tree_lock);
		return 0;
	}
	return nr;
}

static long wait_task_continued(struct wait_request *req, struct task_struct *p)
{
	struct signal_record *sig = p->signal_rec;

	if (!(req->options & WCONTINUED))
		return 0;
	if (!(READ_ONCE(sig->group_flags) & SR_STOP_CONTINUED))
		return 0;

	spin_lock_irq(&p->sighand->sighand_lock);
	if (!(sig->group_flags & SR_STOP_CONTINUED)) {
		spin_unlock_irq(&p->sighand->sighand_lock);
		return 0;
	}
	if (!(req->options & WNOWAIT))
		sig->group_flags &= ~SR_STOP_CONTINUED;
	u32 uid = task_uid_seen(p);
	spin_unlock_irq(&p->sighand->sighand_lock);

	int nr = __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
	task_ref_get(p);
	_raw_read_unlock(&task_tree_lock);
	if (req->usage)
		collect_rusage(p, RUSAGE_BOTH, req->usage);
	task_ref_put(p);
	if (!req->info)
		req->status = WAIT_STATUS_CONTINUED;
	else
		wait_result_set(req, nr, uid, SIGCONT, CLD_CONTINUED);
	return nr;
}

// A leader whose other threads still run is not reported exited before them.
static bool delay_group_leader(struct task_struct *p)
{
	return p->leader == p && !thread_group_empty(p);
}

// Called with task_tree_lock held for reading; a positive result means it was dropped.
static long wait_consider_task(struct wait_request *req, struct task_struct *p)
{
	int exit_state = READ_ONCE(p->exit_state);

	if (exit_state == (int)EXIT_STATE_DEAD)
		return 0;
	if (!wait_pid_matches(req, p))
		return 0;
	if (!(req->options & WAIT_ALL_CHILDREN) &&
	    ((p->exit_notify_signal == SIGCHLD) == !!(req->options & WAIT_CLONE_CHILDREN)))
		return 0;
	if (exit_state == EXIT_STATE_TRACE) {
		req->no_task_error = 0;
		return 0;
	}
	if (exit_state == (int)EXIT_STATE_ZOMBIE) {
		if (!delay_group_leader(p))
			return wait_task_zombie(req, p);
		req->no_task_error = 0;
	} else {
		req->no_task_error = 0;
	}
	long ret = wait_task_stopped(req, p);
	if (ret)
		return ret;
	return wait_task_continued(req, p);
}

static long children_scan(struct wait_request *req, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->children, sibling_link) {
		long ret = wait_consider_task(req, p);
		if (ret)
			return ret;
	}
	return 0;
}

static bool is_effectively_child(const struct wait_request *req, struct task_struct *target)
{
	struct task_struct *parent = target->natural_parent;

	if (parent == current)
		return true;
	return !(req->options & WAIT_OWN_THREAD_ONLY) && parent->signal_rec == current->signal_rec;
}

// Caller holds task_tree_lock for reading; a positive result means it was dropped.
static long wait_scan_locked(struct wait_request *req)
{
	struct task_struct *tsk = current;

	if (req->id_type == WAIT_ID_PID) {
		struct task_struct *target = pid_task(req->id_pid, PIDTYPE_TGID);
		if (target && is_effectively_child(req, target))
			return wait_consider_task(req, target);
		return 0;
	}
	long ret = children_scan(req, tsk);
	if (ret || (req->options & WAIT_OWN_THREAD_ONLY))
		return ret;
	struct task_struct *t;
	list_for_each_entry(t, &tsk->signal_rec->thread_list, group_link) {
		if (t == tsk)
			continue;
		ret = children_scan(req, t);
		if (ret)
			return ret;
	}
	return 0;
}

static long wait_scan(struct wait_request *req)
{
	req->no_task_error = -ECHILD;
	if (req->id_type != WAIT_ID_ANY && !pid_task(req->id_pid, wait_pid_type(req->id_type)))
		return -ECHILD;

	_raw_read_lock(&task_tree_lock);
	long ret = wait_scan_locked(req);
	if (ret)
		return ret;
	_raw_read_unlock(&task_tree_lock);

	if (req->no_task_error)
		return req->no_task_error;
	return (req->options & WNOHANG) ? 0 : -ERESTARTSYS;
}

long wait_run(struct wait_request *req)
{
	struct task_struct *tsk = current;
	struct wait_list_head *queue = &tsk->signal_rec->wait_chldexit;
	long ret;

	init_waitqueue_func_entry(&req->wait_entry, wait_request_wake);
	req->wait_entry.task = tsk;
	add_wait_queue(queue, &req->wait_entry);
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		ret = wait_scan(req);
		if (ret != -ERESTARTSYS || signal_pending(tsk))
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	remove_wait_queue(queue, &req->wait_entry);
	return ret;
}

// Looks the target up; the request holds a reference to its PID record (null for any child).
static void wait_request_target(struct wait_request *req, const struct wait_target *t)
{
	req->id_type = t->id_type;
	req->id_pid = nullptr;
	if (t->id_type == WAIT_ID_ANY)
		return;
	// A number not in use finds nothing: the scan ends in -ECHILD.
	if (t->id_type == WAIT_ID_PGID && t->nr == 0)
		req->id_pid = get_task_pid(current, PIDTYPE_PGID);
	else
		req->id_pid = find_get_pid(t->nr);
}

long wait4_core(int upid, unsigned int options, int *status, struct rusage *ru)
{
	struct wait_target target;
	struct wait_request req = {};

	int err = wait4_options_check(options);
	if (err)
		return err;
	err = wait4_target_parse(upid, &target);
	if (err)
		return err;
	wait_request_target(&req, &target);
	req.options = options | WEXITED;
	req.usage = ru;
	long ret = wait_run(&req);
	put_pid(req.id_pid);
	if (ret > 0)
		*status = req.status;
	return ret;
}

// The child is reaped before the status is stored: a bad address loses the report.
static long task_wait4(int upid, user_ptr<int> stat_addr, unsigned int options, struct rusage *ru)
{
	int status = 0;

	long ret = wait4_core(upid, options, &status, ru);
	if (ret > 0 && stat_addr && put_user(status, stat_addr))
		return -EFAULT;
	return ret;
}

long sys_wait4(int upid, user_ptr<int> stat_addr, int options, user_ptr<struct rusage> ru)
{
	struct rusage r;

	long ret = task_wait4(upid, stat_addr, (unsigned int)options, ru ? &r : nullptr);
	if (ret > 0 && ru && copy_to_user(ru, &r, sizeof(r)))
		return -EFAULT;
	return ret;
}

long sys_waitpid(int pid, user_ptr<int> stat_addr, int options)
{
	return task_wait4(pid, stat_addr, (unsigned int)options, nullptr);
}

long waitid_core(int which, int upid, unsigned int options, struct wait_result *res, struct rusage *ru)
{
	struct wait_target target;
	struct wait_request req = {};

	*res = {};
	int err = waitid_options_check(options);
	if (err)
		return err;
	err = waitid_target_parse(which, upid, &target);
	if (err)
		return err;
	wait_request_target(&req, &target);
	req.options = options;
	req.info = res;
	req.usage = ru;
	long ret = wait_run(&req);
	put_pid(req.id_pid);
	return ret;
}

// The six fields waitid writes at the start of the user's signal-information record.
struct waitid_info {
	int si_signo;
	int si_errno;
	int si_code;
	int si_pid;
	u32 si_uid;
	int si_status;
};
static_assert(sizeof(struct waitid_info) == WAITID_INFO_BYTES);

long sys_waitid(int which, int upid, user_ptr<void> infop, int options, user_ptr<struct rusage> ru)
{
	struct wait_result res;
	struct rusage r;

	long ret = waitid_core(which, upid, (unsigned int)options, &res, ru ? &r : nullptr);
	int signo = 0;
	if (ret > 0) {
		signo = SIGCHLD;
		ret = 0;
		if (ru && copy_to_user(ru, &r, sizeof(r)))
			return -EFAULT;
	}
	if (ret < 0 || !infop)
		return ret;
	// The whole record must lie in user space, though only its first fields are written.
	if (!access_ok(infop, WAITID_INFO_RECORD_BYTES))
		return -EFAULT;
	struct waitid_info info = { signo, 0, res.result_cause, res.result_pid, res.result_uid,
				    res.result_status };
	if (copy_to_user(infop, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

long task_wait_pid(int nr, int *status)
{
	struct wait_request req = {};
	struct wait_target target = { WAIT_ID_PID, nr };

	wait_request_target(&req, &target);
	req.options = WEXITED;
	long ret = wait_run(&req);
	put_pid(req.id_pid);
	if (ret > 0 && status && req.status)
		*status = req.status;
	return ret;
}
