// Signal generation: the admission test with the side effects of stop and continue signals,
// queueing (legacy signals coalesce, real-time ones queue up to the per-user limit), the choice
// of the thread that takes a process-wide signal, the permission check for user-sent signals,
// the senders by task, PID, process group and thread id, and the forced family of fault code.
#include <zantor/bug.h>
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/pid.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/uidgid.h>
#include <zantor/user_namespace.h>

static struct task_struct *next_thread_in_group(struct task_struct *task)
{
	struct list_head *head = &task->signal_rec->thread_list;
	struct list_head *next = task->group_link.next;

	if (next == head)
		next = next->next;
	return container_of(next, struct task_struct, group_link);
}

static bool task_only_thread(const struct task_struct *task)
{
	const struct list_head *head = &task->signal_rec->thread_list;

	return head->next == head->prev;
}

static bool task_exiting(const struct task_struct *task)
{
	return task->task_flags & TF_EXITING;
}

static bool task_traced(const struct task_struct *task)
{
	return task->ptrace_flags != 0;
}

static unsigned long task_handler(const struct task_struct *task, int sig)
{
	return task->sighand->action[sig - 1].handler;
}

static void flush_from_group(struct task_struct *task, u32 class_mask)
{
	struct signal_record *sigrec = task->signal_rec;
	kernel_sigset_t mask;
	struct task_struct *t;

	sigset_empty(&mask);
	sigset_add_mask(&mask, class_mask);
	queue_flush_mask(task, &mask, &sigrec->shared_pending);
	list_for_each_entry(t, &sigrec->thread_list, group_link)
		queue_flush_mask(t, &mask, &t->private_pending);
}

static void job_state_clear_stop_request(struct task_struct *t)
{
	t->job_state &= ~(JS_STOP_PENDING | JS_STOP_CONSUME | JS_STOP_DEQUEUED);
	// No tracer exists to wait on the trapping bit yet, so it is cleared without a wake-up.
	if (!(t->job_state & JS_REQUEST_MASK))
		t->job_state &= ~JS_TRAPPING;
}

static void group_continue(struct task_struct *task)
{
	struct signal_record *sigrec = task->signal_rec;
	struct task_struct *t;
	u32 note = 0;

	flush_from_group(task, SIGMASK_STOP);
	list_for_each_entry(t, &sigrec->thread_list, group_link) {
		job_state_clear_stop_request(t);
		t->job_state &= ~JS_STOPPED;
		task_wake_in_state(t, STATE_STOPPED);
	}
	if (sigrec->group_flags & SR_STOP_STOPPED)
		note = SR_NOTIFY_CONTINUED;
	else if (sigrec->group_stop_count)
		note = SR_NOTIFY_STOPPED;
	if (note) {
		sigrec->group_flags = (sigrec->group_flags & ~0x33u) | note | SR_STOP_CONTINUED;
		sigrec->group_stop_count = 0;
		sigrec->group_exit_status = 0;
	}
}

static bool handler_ignores(unsigned long handler, int sig)
{
	return handler == HANDLER_IGNORE || (handler == HANDLER_DEFAULT && sig_kernel_ignore(sig));
}

static bool signal_ignored(struct task_struct *task, int sig, bool force)
{
	if (sigset_has(&task->blocked_set, sig) || sigset_has(&task->wait_blocked_set, sig))
		return false;
	if (task_traced(task) && sig != SIGKILL)
		return false;
	unsigned long handler = task_handler(task, sig);
	if (task->tgid == 1 && sig_kernel_only(sig))
		return true;
	if ((task->signal_rec->group_flags & SR_UNKILLABLE) && handler == HANDLER_DEFAULT &&
	    !(force && sig_kernel_only(sig)))
		return true;
	if ((task->task_flags & TF_KTHREAD) && handler == HANDLER_KTHREAD_KERNEL && !force)
		return true;
	return handler_ignores(handler, sig);
}

bool signal_admit_check(int sig, struct task_struct *task, bool force)
{
	struct signal_record *sigrec = task->signal_rec;

	if (sigrec->group_flags & SR_GROUP_EXIT)
		return sig == SIGKILL && sigrec->core_dump_state;
	if (sig_kernel_stop(sig))
		flush_from_group(task, 1u << (SIGCONT - 1));
	else if (sig == SIGCONT)
		group_continue(task);
	return !signal_ignored(task, sig, force);
}

// ---------------------------------------------------------------------------------------------
// Choosing the taker.

static bool thread_wants_signal(struct task_struct *t, int sig)
{
	if (sigset_has(&t->blocked_set, sig) || task_exiting(t))
		return false;
	if (sig == SIGKILL)
		return true;
	if (t->job_state & (JS_STOPPED | JS_TRACED))
		return false;
	return READ_ONCE(t->running_flag) || !(READ_ONCE(t->thread_flags) & THREAD_SIGNAL_PENDING);
}

static void group_kill_now(struct task_struct *task, int sig)
{
	struct signal_record *sigrec = task->signal_rec;
	struct task_struct *t;

	sigrec->group_flags = SR_GROUP_EXIT;
	sigrec->group_exit_status = sig;
	sigrec->group_stop_count = 0;
	list_for_each_entry(t, &sigrec->thread_list, group_link) {
		t->job_state &= ~(JS_REQUEST_MASK | JS_TRAPPING);
		sigset_add(&t->private_pending.set, SIGKILL);
		signal_wake_up(t, true);
	}
}

void signal_choose_and_wake(int sig, struct task_struct *task, int type)
{
	struct signal_record *sigrec = task->signal_rec;
	struct task_struct *taker;

	if (thread_wants_signal(task, sig)) {
		taker = task;
	} else if (type == SIGTYPE_THREAD || task_only_thread(task)) {
		return;
	} else {
		struct task_struct *start = sigrec->next_target ? sigrec->next_target : task;

		taker = start;
		while (!thread_wants_signal(taker, sig)) {
			taker = next_thread_in_group(taker);
			if (taker == start)
				return;
		}
		sigrec->next_target = taker;
	}

	if (!sig_kernel_ignore(sig) && !sig_kernel_stop(sig) &&
	    task_handler(task, sig) == HANDLER_DEFAULT &&
	    (sigrec->core_dump_state || !(sigrec->group_flags & SR_GROUP_EXIT)) &&
	    !sigset_has(&taker->wait_blocked_set, sig) && (sig == SIGKILL || !task_traced(task))) {
		if (!sig_kernel_coredump(sig)) {
			group_kill_now(task, sig);
			return;
		}
	}
	signal_wake_up(taker, sig == SIGKILL);
}

// ---------------------------------------------------------------------------------------------
// Queueing.

// The sender's (current's) thread-group number as the target's PID namespace sees it; 0 when
// the sender lives outside it.
static int sender_tgid_in(struct task_struct *target)
{
	return __task_pid_nr_ns(current, PIDTYPE_TGID, task_active_pid_ns(target));
}

static struct user_namespace *task_cred_user_ns(struct task_struct *task)
{
	return task->objective_cred->user_ns;
}

int signal_queue_core(int sig, struct siginfo_core *info, struct task_struct *task, int type,
		      bool force)
{
	struct pending_signals *pending;
	struct sigqueue_entry *entry;

	assert_spin_locked(&task->sighand->sighand_lock);
	if ((task_exiting(task) && type == SIGTYPE_THREAD) || !signal_admit_check(sig, task, force))
		return 0;  // GEN_IGNORED
	pending = type == SIGTYPE_THREAD ? &task->private_pending : &task->signal_rec->shared_pending;
	if (sig_legacy(sig) && sigset_has(&pending->set, sig))
		return 0;  // GEN_ALREADY_PENDING

	if (sig != SIGKILL && !(task->task_flags & TF_KTHREAD)) {
		bool override = sig_legacy(sig) && (siginfo_is_special(info) || info->si_code >= 0);

		entry = sigqueue_alloc(task, sig, override);
		if (entry) {
			list_add_tail(&entry->link, &pending->entries);
			struct siginfo_core *rec = &entry->info;
			*rec = {};
			rec->si_signo = sig;
			if (info == SIGINFO_NONE) {
				rec->si_code = 0;
				rec->kill.pid = sender_tgid_in(task);
				rec->kill.uid = from_kuid_munged(task_cred_user_ns(task), current_uid());
			} else if (info == SIGINFO_KERNEL) {
				rec->si_code = SI_FROM_KERNEL;
			} else {
				*rec = *info;
			}
		} else if (!siginfo_is_special(info) && !sig_legacy(sig) && info->si_code != 0) {
			return -EAGAIN;  // GEN_OVERFLOW_FAIL
		}
	}

	if (waitqueue_active(&task->sighand->signalfd_wqh))
		wake_up_interruptible(&task->sighand->signalfd_wqh);
	sigset_add(&pending->set, sig);

	if (type >= SIGTYPE_PGRP) {
		struct fork_signal_collector *collector;

		list_for_each_entry(collector, &task->signal_rec->forks_in_progress, link) {
			if (sig == SIGCONT)
				sigset_del_mask(&collector->signals, SIGMASK_STOP);
			else if (sig_kernel_stop(sig))
				sigset_del(&collector->signals, SIGCONT);
			sigset_add(&collector->signals, sig);
		}
	}
	signal_choose_and_wake(sig, task, type);
	return 0;
}

int signal_queue_locked(int sig, struct siginfo_core *info, struct task_struct *task, int type)
{
	struct siginfo_core local;
	bool force = false;

	if (info == SIGINFO_NONE) {
		force = !sender_tgid_in(task);
	} else if (info == SIGINFO_KERNEL) {
		force = true;
	} else {
		enum siginfo_layout layout = siginfo_layout_of(sig, info->si_code);

		if (layout == LAYOUT_KILL || layout == LAYOUT_CHLD || layout == LAYOUT_RT) {
			local = *info;
			struct user_namespace *from_ns = current_user_ns();
			struct user_namespace *to_ns = task_cred_user_ns(task);
			if (from_ns != to_ns)
				local.kill.uid = from_kuid_munged(to_ns, make_kuid(from_ns, local.kill.uid));
			force = local.si_code == SI_FROM_KERNEL;
			if (!sender_tgid_in(task)) {
				local.kill.pid = 0;
				force = true;
			}
			info = &local;
		}
	}
	return signal_queue_core(sig, info, task, type, force);
}

int signal_deliver_to_task(int sig, struct siginfo_core *info, struct task_struct *task, int type)
{
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);
	int ret;

	if (!sighand)
		return -ESRCH;
	ret = signal_queue_locked(sig, info, task, type);
	task_sighand_unlock(sighand, flags);
	return ret;
}

static bool signal_number_bad(int sig)
{
	return (unsigned int)sig > SIGNAL_MAX;
}

int send_sig_info(int sig, struct siginfo_core *info, struct task_struct *task)
{
	if (signal_number_bad(sig))
		return -EINVAL;
	if (!sig)
		return 0;
	return signal_deliver_to_task(sig, info, task, SIGTYPE_THREAD);
}

int send_sig(int sig, struct task_struct *task, int kernel)
{
	return send_sig_info(sig, kernel ? SIGINFO_KERNEL : SIGINFO_NONE, task);
}

// ---------------------------------------------------------------------------------------------
// Permission and the senders.

static bool same_thread_group(const struct task_struct *a, const struct task_struct *b)
{
	return a->signal_rec == b->signal_rec;
}

// Only compared: records are freed a grace period after their last put.
static struct pid *task_session_pid(struct task_struct *task)
{
	struct pid *pid = get_task_pid(task, PIDTYPE_SID);

	put_pid(pid);
	return pid;
}

int signal_kill_permitted(int sig, struct siginfo_core *, struct task_struct *task)
{
	if (same_thread_group(current, task))
		return 0;

	const struct cred *cred = current_cred();
	rcu_read_lock();
	const struct cred *tcred = READ_ONCE(task->objective_cred);
	bool ids_match = uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) ||
			 uid_eq(cred->uid, tcred->suid) || uid_eq(cred->uid, tcred->uid);
	struct user_namespace *tns = tcred->user_ns;
	rcu_read_unlock();
	if (ids_match || ns_capable(tns, CAP_SIGNAL_OTHERS))
		return 0;
	if (sig == SIGCONT) {
		rcu_read_lock();
		struct pid *sess = task_session_pid(task);
		bool same = !sess || sess == task_session_pid(current);
		rcu_read_unlock();
		if (same)
			return 0;
	}
	return -EPERM;
}

static bool record_user_sent(const struct siginfo_core *info)
{
	return info == SIGINFO_NONE || (!siginfo_is_special(info) && info->si_code <= 0);
}

int signal_send_guarded(int sig, struct siginfo_core *info, struct task_struct *task, int type)
{
	int ret = 0;

	if (signal_number_bad(sig))
		return -EINVAL;
	if (record_user_sent(info))
		ret = signal_kill_permitted(sig, info, task);
	if (!ret && sig)
		ret = signal_deliver_to_task(sig, info, task, type);
	return ret;
}

int group_send_sig_info(int sig, struct siginfo_core *info, struct task_struct *task, int type)
{
	return signal_send_guarded(sig, info, task, type);
}

int signal_send_to_pid(int sig, struct siginfo_core *info, struct pid *pid)
{
	struct task_struct *last = nullptr;

	for (;;) {
		rcu_read_lock();
		struct task_struct *task = pid_task(pid, PIDTYPE_PID);
		if (!task || task == last) {
			// Gone, or the same task again with its handler table already released: a
			// second try could only spin on it.
			rcu_read_unlock();
			return -ESRCH;
		}
		int ret = signal_send_guarded(sig, info, task, SIGTYPE_GROUP);
		rcu_read_unlock();
		if (ret != -ESRCH)
			return ret;
		last = task;
	}
}

int kill_pid_info(int sig, struct siginfo_core *info, struct pid *pid)
{
	return signal_send_to_pid(sig, info, pid);
}

int kill_pid(struct pid *pid, int sig, int kernel)
{
	return signal_send_to_pid(sig, kernel ? SIGINFO_KERNEL : SIGINFO_NONE, pid);
}

int signal_send_to_group_pid(int sig, struct siginfo_core *info, struct pid *pgrp)
{
	struct task_struct *task;
	int result = -ESRCH;

	if (!pgrp)
		return -ESRCH;
	hlist_for_each_entry(task, &pgrp->tasks_by_type[PIDTYPE_PGID], pid_type_links[PIDTYPE_PGID]) {
		int err = signal_send_guarded(sig, info, task, SIGTYPE_PGRP);

		if (result)
			result = err;
	}
	return result;
}

int kill_pgrp(struct pid *pid, int sig, int kernel)
{
	rcu_read_lock();
	int ret = signal_send_to_group_pid(sig, kernel ? SIGINFO_KERNEL : SIGINFO_NONE, pid);
	rcu_read_unlock();
	return ret;
}

int signal_send_to_thread(int tgid, int tid, int sig, struct siginfo_core *info)
{
	int err = -ESRCH;

	rcu_read_lock();
	struct task_struct *task = task_by_local_pid(tid);
	if (task && (tgid <= 0 ||
		     __task_pid_nr_ns(task, PIDTYPE_TGID, task_active_pid_ns(current)) == tgid)) {
		if (signal_number_bad(sig)) {
			err = -EINVAL;
		} else {
			err = record_user_sent(info) ? signal_kill_permitted(sig, info, task) : 0;
			if (!err && sig) {
				err = signal_deliver_to_task(sig, info, task, SIGTYPE_THREAD);
				// The thread is past its release: as if it had taken the signal.
				if (err == -ESRCH)
					err = 0;
			}
		}
	}
	rcu_read_unlock();
	return err;
}

// ---------------------------------------------------------------------------------------------
// Forced signals.

int signal_force_on_task(struct siginfo_core *info, struct task_struct *task,
			 enum signal_force_mode mode)
{
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);
	int sig = info->si_signo;

	if (!sighand)
		return -ESRCH;
	struct sigaction_record *slot = sighand_slot(sighand, sig);
	bool ignored = slot->handler == HANDLER_IGNORE;
	bool blocked = sigset_has(&task->blocked_set, sig);
	if (blocked || ignored || mode != FORCE_USE_CURRENT) {
		slot->handler = HANDLER_DEFAULT;
		if (mode == FORCE_EXIT)
			slot->flags |= SA_LOCKED_DEFAULT;
		if (blocked)
			sigset_del(&task->blocked_set, sig);
	}
	if (slot->handler == HANDLER_DEFAULT && (!task_traced(task) || mode == FORCE_EXIT))
		task->signal_rec->group_flags &= ~SR_UNKILLABLE;
	int ret = signal_queue_locked(sig, info, task, SIGTYPE_THREAD);
	if (!(READ_ONCE(task->thread_flags) & THREAD_SIGNAL_PENDING))
		signal_wake_task(task, 0);
	task_sighand_unlock(sighand, flags);
	return ret;
}

static struct siginfo_core fault_record(int sig, int code, uintptr_t addr)
{
	struct siginfo_core info = {};

	info.si_signo = sig;
	info.si_code = code;
	info.fault.addr = (u32)addr;
	return info;
}

static int force_kernel_signal(int sig, enum signal_force_mode mode)
{
	struct siginfo_core info = {};

	info.si_signo = sig;
	info.si_code = SI_FROM_KERNEL;
	return signal_force_on_task(&info, current, mode);
}

int signal_force_info(struct siginfo_core *info)
{
	return signal_force_on_task(info, current, FORCE_USE_CURRENT);
}

void force_sig(int sig)
{
	(void)force_kernel_signal(sig, FORCE_USE_CURRENT);
}

void signal_force_fatal(int sig)
{
	(void)force_kernel_signal(sig, FORCE_DEFAULT);
}

void signal_force_exit(int sig)
{
	(void)force_kernel_signal(sig, FORCE_EXIT);
}

void signal_force_segv(int failed_sig)
{
	(void)force_kernel_signal(SIGSEGV, failed_sig == SIGSEGV ? FORCE_DEFAULT : FORCE_USE_CURRENT);
}

int signal_force_fault_on(int sig, int code, uintptr_t addr, struct task_struct *task)
{
	struct siginfo_core info = fault_record(sig, code, addr);

	return signal_force_on_task(&info, task, FORCE_USE_CURRENT);
}

int signal_force_fault(int sig, int code, uintptr_t addr)
{
	return signal_force_fault_on(sig, code, addr, current);
}

int force_sig_fault(int sig, int code, uintptr_t addr)
{
	return signal_force_fault(sig, code, addr);
}

int signal_force_fault_trapno(int sig, int code, uintptr_t addr, int trapno)
{
	struct siginfo_core info = fault_record(sig, code, addr);

	info.fault.trapno = trapno;
	return signal_force_info(&info);
}

int signal_force_mceerr(int code, uintptr_t addr, u16 lsb)
{
	WARN_ON(code != 4 && code != 5);
	struct siginfo_core info = fault_record(SIGBUS, code, addr);
	info.fault.addr_lsb = lsb;
	return signal_force_info(&info);
}

int signal_force_bnderr(uintptr_t addr, uintptr_t lower, uintptr_t upper)
{
	struct siginfo_core info = fault_record(SIGSEGV, 3, addr);

	info.fault.bnd.lower = (u32)lower;
	info.fault.bnd.upper = (u32)upper;
	return signal_force_info(&info);
}

int signal_force_pkuerr(uintptr_t addr, u32 pkey)
{
	struct siginfo_core info = fault_record(SIGSEGV, 4, addr);

	info.fault.pku.pkey = pkey;
	return signal_force_info(&info);
}

int signal_force_ptrace_errno(int errno_value, uintptr_t addr)
{
	struct siginfo_core info = fault_record(SIGTRAP, 4, addr);

	info.si_errno = errno_value;
	return signal_force_info(&info);
}

int signal_force_seccomp(int syscall, int reason, uintptr_t call_addr, bool coredump)
{
	struct siginfo_core info = {};

	info.si_signo = SIGSYS;
	info.si_code = 1;
	info.si_errno = reason;
	info.sys.call_addr = (u32)call_addr;
	info.sys.syscall = syscall;
	info.sys.arch = SIGINFO_AUDIT_ARCH_I386;
	return signal_force_on_task(&info, current, coredump ? FORCE_EXIT : FORCE_USE_CURRENT);
}

int send_fault_signal(int sig, int code, uintptr_t addr, struct task_struct *task)
{
	struct siginfo_core info = fault_record(sig, code, addr);

	return send_sig_info(sig, &info, task);
}

int send_sig_mceerr(int code, uintptr_t addr, u16 lsb, struct task_struct *task)
{
	WARN_ON(code != 4 && code != 5);
	struct siginfo_core info = fault_record(SIGBUS, code, addr);
	info.fault.addr_lsb = lsb;
	return send_sig_info(SIGBUS, &info, task);
}

int send_fault_trapno_signal(int sig, int code, uintptr_t addr, int trapno, struct task_struct *task)
{
	struct siginfo_core info = fault_record(sig, code, addr);

	info.fault.trapno = trapno;
	return send_sig_info(sig, &info, task);
}
