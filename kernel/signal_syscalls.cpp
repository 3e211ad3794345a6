// The signal system calls: sending (kill, tkill, tgkill, the queueinfo pair), handler changes,
// blocked and pending sets, the waits (suspend, pause, timed wait) and the alternate stack,
// with the frame helpers the x86 signal code uses for the alternate stack and temporary masks.
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>
#include <zantor/cred.h>
#include <zantor/delay.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/ktime.h>
#include <zantor/pid.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/syscalls.h>
#include <zantor/time.h>
#include <zantor/time_conv.h>
#include <zantor/uaccess.h>
#include <zantor/uidgid.h>
#include <zantor/user_namespace.h>

#include "signal_checks.h"

extern struct task_struct init_task;

static int current_tgid_vnr(void)
{
	return __task_pid_nr_ns(current, PIDTYPE_TGID, task_active_pid_ns(current));
}

static int current_tid_vnr(void)
{
	return __task_pid_nr_ns(current, PIDTYPE_PID, task_active_pid_ns(current));
}

static struct siginfo_core kill_record(int sig, int code)
{
	struct siginfo_core info = {};

	info.si_signo = sig;
	info.si_code = code;
	info.kill.pid = current_tgid_vnr();
	info.kill.uid = from_kuid_munged(current_user_ns(), current_uid());
	return info;
}

// ---------------------------------------------------------------------------------------------
// Sending.

static int kill_every_process(int sig, struct siginfo_core *info)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	struct task_struct *task;
	int result = 0, count = 0;

	list_for_each_entry(task, &init_task.all_tasks_link, all_tasks_link) {
		if (__task_pid_nr_ns(task, PIDTYPE_PID, ns) <= 1)
			continue;
		if (task->signal_rec == current->signal_rec)
			continue;
		int err = signal_send_guarded(sig, info, task, SIGTYPE_ALL);
		count++;
		if (err != -EPERM)
			result = err;
	}
	return count ? result : -ESRCH;
}

long sys_kill(int pid, int sig)
{
	struct siginfo_core info = kill_record(sig, SI_USER);
	int ret;

	if (pid > 0) {
		rcu_read_lock();
		struct pid *target = find_vpid(pid);
		ret = target ? signal_send_to_pid(sig, &info, target) : -ESRCH;
		rcu_read_unlock();
		return ret;
	}
	if (pid == INT32_MIN)
		return -ESRCH;
	// Membership of process groups and the task list is read under RCU until the task-tree
	// lock exists.
	rcu_read_lock();
	if (pid == 0) {
		struct pid *pgrp = get_task_pid(current, PIDTYPE_PGID);

		ret = signal_send_to_group_pid(sig, &info, pgrp);
		put_pid(pgrp);
	} else if (pid < -1)
		ret = signal_send_to_group_pid(sig, &info, find_vpid(-pid));
	else
		ret = kill_every_process(sig, &info);
	rcu_read_unlock();
	return ret;
}

long sys_tkill(int pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	struct siginfo_core info = kill_record(sig, SI_FROM_TKILL);
	return signal_send_to_thread(0, pid, sig, &info);
}

long sys_tgkill(int tgid, int pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	struct siginfo_core info = kill_record(sig, SI_FROM_TKILL);
	return signal_send_to_thread(tgid, pid, sig, &info);
}

// A process may not pose as the kernel, or as kill or tgkill, towards anyone but itself.
static int queueinfo_read(struct siginfo_core *info, int sig, user_ptr<const struct kernel_siginfo> uinfo,
			  int pid)
{
	int err = siginfo_from_user_as(info, uinfo, sig);

	if (err)
		return err;
	if (sigqueue_code_forged(info->si_code) && pid != current_tid_vnr())
		return -EPERM;
	return 0;
}

long sys_rt_sigqueueinfo(int pid, int sig, user_ptr<const struct kernel_siginfo> uinfo)
{
	struct siginfo_core info;
	int ret = queueinfo_read(&info, sig, uinfo, pid);

	if (ret)
		return ret;
	rcu_read_lock();
	struct pid *target = find_vpid(pid);
	ret = target ? signal_send_to_pid(sig, &info, target) : -ESRCH;
	rcu_read_unlock();
	return ret;
}

long sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, user_ptr<const struct kernel_siginfo> uinfo)
{
	struct siginfo_core info;
	int ret = queueinfo_read(&info, sig, uinfo, pid);

	if (ret)
		return ret;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return signal_send_to_thread(tgid, pid, sig, &info);
}

// ---------------------------------------------------------------------------------------------
// Handlers.

int signal_action_change(int sig, const struct sigaction_record *act, struct sigaction_record *oact)
{
	struct task_struct *task = current;
	unsigned long flags;

	if (!sig_valid(sig) || (act && sig_kernel_only(sig)))
		return -EINVAL;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);
	if (!sighand)
		return -EINVAL;
	struct sigaction_record *slot = sighand_slot(sighand, sig);
	if (slot->flags & SA_LOCKED_DEFAULT) {
		task_sighand_unlock(sighand, flags);
		return -EINVAL;
	}
	if (oact) {
		*oact = *slot;
		oact->flags &= SA_ACCEPTED_MASK;
	}
	if (act) {
		struct sigaction_record next = *act;

		next.flags &= SA_ACCEPTED_MASK;
		sigset_del_mask(&next.mask, SIGMASK_KERNEL_ONLY);
		*slot = next;
		if (next.handler == HANDLER_IGNORE ||
		    (next.handler == HANDLER_DEFAULT && sig_kernel_ignore(sig))) {
			kernel_sigset_t mask;
			struct task_struct *t;

			sigset_empty(&mask);
			sigset_add(&mask, sig);
			queue_flush_mask(task, &mask, &task->signal_rec->shared_pending);
			list_for_each_entry(t, &task->signal_rec->thread_list, group_link)
				queue_flush_mask(t, &mask, &t->private_pending);
		}
		// Parked periodic timers of a signal that stops being ignored re-queue here once
		// POSIX timers exist.
	}
	task_sighand_unlock(sighand, flags);
	return 0;
}

long sys_rt_sigaction(int sig, user_ptr<const struct sigaction_record> act,
		      user_ptr<struct sigaction_record> oact, size_t sigsetsize)
{
	struct sigaction_record new_sa, old_sa;

	if (!sigsetsize_ok(sigsetsize))
		return -EINVAL;
	if (act && copy_from_user(&new_sa, act, sizeof(new_sa)))
		return -EFAULT;
	if (signal_action_change(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr))
		return -EINVAL;
	if (oact && copy_to_user(oact, &old_sa, sizeof(old_sa)))
		return -EFAULT;
	return 0;
}

long sys_sigaction(int sig, user_ptr<const struct old_sigaction> act,
		   user_ptr<struct old_sigaction> oact)
{
	struct sigaction_record new_sa = {}, old_sa;
	struct old_sigaction user_sa;

	if (act) {
		if (copy_from_user(&user_sa, act, sizeof(user_sa)))
			return -EFAULT;
		new_sa.handler = user_sa.handler;
		new_sa.restorer = user_sa.restorer;
		new_sa.flags = user_sa.flags;
		sigset_init_word0(&new_sa.mask, user_sa.mask);
	}
	if (signal_action_change(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr))
		return -EINVAL;
	if (oact) {
		user_sa = { old_sa.handler, old_sa.mask.sig[0], old_sa.flags, old_sa.restorer };
		if (copy_to_user(oact, &user_sa, sizeof(user_sa)))
			return -EFAULT;
	}
	return 0;
}

long sys_signal(int sig, unsigned long handler)
{
	struct sigaction_record new_sa = {}, old_sa;

	new_sa.handler = handler;
	new_sa.flags = SAF_RESETHAND | SAF_NODEFER;
	if (signal_action_change(sig, &new_sa, &old_sa))
		return -EINVAL;
	return (long)old_sa.handler;
}

// ---------------------------------------------------------------------------------------------
// Blocked and pending sets.

long sys_rt_sigprocmask(int how, user_ptr<const kernel_sigset_t> nset, user_ptr<kernel_sigset_t> oset,
			size_t sigsetsize)
{
	kernel_sigset_t old_set = current->blocked_set, new_set;

	if (!sigsetsize_ok(sigsetsize))
		return -EINVAL;
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof(new_set)))
			return -EFAULT;
		sigset_del_mask(&new_set, SIGMASK_KERNEL_ONLY);
		int err = sigprocmask(how, &new_set, nullptr);
		if (err)
			return err;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

long sys_sigprocmask(int how, user_ptr<const old_sigset_t> nset, user_ptr<old_sigset_t> oset)
{
	old_sigset_t old_word = current->blocked_set.sig[0];

	if (nset) {
		old_sigset_t word;
		kernel_sigset_t new_set = current->blocked_set;

		if (copy_from_user(&word, nset, sizeof(word)))
			return -EFAULT;
		if (!sigprocmask_word_apply(how, &new_set.sig[0], word))
			return -EINVAL;
		signal_set_blocked(&new_set);
	}
	if (oset && copy_to_user(oset, &old_word, sizeof(old_word)))
		return -EFAULT;
	return 0;
}

long sys_sgetmask(void)
{
	return (long)current->blocked_set.sig[0];
}

long sys_ssetmask(int newmask)
{
	long old = (long)current->blocked_set.sig[0];
	kernel_sigset_t set;

	sigset_init_word0(&set, (unsigned long)newmask);
	signal_set_blocked(&set);
	return old;
}

long sys_rt_sigpending(user_ptr<kernel_sigset_t> uset, size_t sigsetsize)
{
	kernel_sigset_t set;

	if (sigsetsize > sizeof(set))
		return -EINVAL;
	signal_pending_visible(&set);
	if (copy_to_user(uset, &set, sigsetsize))
		return -EFAULT;
	return 0;
}

long sys_sigpending(user_ptr<old_sigset_t> uset)
{
	kernel_sigset_t set;

	signal_pending_visible(&set);
	if (copy_to_user(uset, &set.sig[0], sizeof(old_sigset_t)))
		return -EFAULT;
	return 0;
}

// ---------------------------------------------------------------------------------------------
// Waiting.

static bool wake_reason_pending(void)
{
	return READ_ONCE(current->thread_flags) & (THREAD_SIGNAL_PENDING | THREAD_NOTIFY_SIGNAL);
}

static void sleep_until_signal(void)
{
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (wake_reason_pending())
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
}

static long signal_suspend_wait(const kernel_sigset_t *set)
{
	current->saved_blocked_set = current->blocked_set;
	signal_set_blocked(set);
	sleep_until_signal();
	current->restore_saved_blocked = 1;
	return -ERESTARTNOHAND;
}

int signal_mask_from_user_save(user_ptr<const kernel_sigset_t> uset, size_t size)
{
	kernel_sigset_t set;

	if (!uset)
		return 0;
	if (!sigsetsize_ok(size))
		return -EINVAL;
	if (copy_from_user(&set, uset, sizeof(set)))
		return -EFAULT;
	current->restore_saved_blocked = 1;
	current->saved_blocked_set = current->blocked_set;
	signal_set_blocked(&set);
	return 0;
}

long sys_rt_sigsuspend(user_ptr<const kernel_sigset_t> unewset, size_t sigsetsize)
{
	kernel_sigset_t set;

	if (!sigsetsize_ok(sigsetsize))
		return -EINVAL;
	if (copy_from_user(&set, unewset, sizeof(set)))
		return -EFAULT;
	return signal_suspend_wait(&set);
}

long sys_sigsuspend(int, int, old_sigset_t mask)
{
	kernel_sigset_t set;

	sigset_init_word0(&set, mask);
	return signal_suspend_wait(&set);
}

long sys_pause(void)
{
	sleep_until_signal();
	return -ERESTARTNOHAND;
}

// ts null: wait for ever.
static long signal_timed_wait(const kernel_sigset_t *which, struct siginfo_core *info,
			      const struct timespec64 *ts)
{
	struct task_struct *task = current;
	ktime_t timeout = SIGTIMEDWAIT_NO_LIMIT;
	kernel_sigset_t waited, mask;
	unsigned long flags;
	int sig, type, slept = 0;

	if (ts) {
		int err = sigtimedwait_timeout_ns(ts->tv_sec, ts->tv_nsec, &timeout);
		if (err)
			return err;
	}
	waited = *which;
	sigset_del_mask(&waited, SIGMASK_KERNEL_ONLY);
	sigset_not(&mask, &waited);

	struct sighand_table *sighand = task_sighand_lock(task, &flags);
	if (!sighand)
		return -EINTR;
	sig = dequeue_signal(&mask, info, &type);
	if (!sig && timeout) {
		kernel_sigset_t unblocked;

		task->wait_blocked_set = task->blocked_set;
		sigset_andnot(&unblocked, &task->blocked_set, &waited);
		task->blocked_set = unblocked;
		recalc_sigpending();
		task_sighand_unlock(sighand, flags);

		set_current_state(STATE_INTERRUPTIBLE);
		if (timeout == SIGTIMEDWAIT_NO_LIMIT) {
			if (!wake_reason_pending())
				schedule();
			__set_current_state(STATE_RUNNING);
			slept = -EINTR;
		} else {
			slept = schedule_hrtimeout_range(&timeout, task->timer_slack, HRTIMER_REL);
		}

		sighand = task_sighand_lock(task, &flags);
		kernel_sigset_t restored = task->wait_blocked_set;
		sigset_empty(&task->wait_blocked_set);
		if (sighand) {
			task_blocked_set_locked(task, &restored);
			sig = dequeue_signal(&mask, info, &type);
		} else {
			task->blocked_set = restored;
		}
	}
	if (sighand)
		task_sighand_unlock(sighand, flags);
	if (sig)
		return sig;
	return slept ? -EINTR : -EAGAIN;
}

static long rt_sigtimedwait_common(user_ptr<const kernel_sigset_t> uthese,
				   user_ptr<struct kernel_siginfo> uinfo, const struct timespec64 *ts)
{
	struct siginfo_core info = {};
	kernel_sigset_t these;

	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	long ret = signal_timed_wait(&these, &info, ts);
	if (ret > 0 && uinfo && siginfo_to_user(uinfo, &info))
		return -EFAULT;
	return ret;
}

long sys_rt_sigtimedwait(user_ptr<const kernel_sigset_t> uthese, user_ptr<struct kernel_siginfo> uinfo,
			 user_ptr<const struct __kernel_timespec> uts, size_t sigsetsize)
{
	struct timespec64 ts;

	if (!sigsetsize_ok(sigsetsize))
		return -EINVAL;
	if (uts && get_timespec64(&ts, uts))
		return -EFAULT;
	return rt_sigtimedwait_common(uthese, uinfo, uts ? &ts : nullptr);
}

long sys_rt_sigtimedwait_time32(user_ptr<const kernel_sigset_t> uthese,
				user_ptr<struct kernel_siginfo> uinfo,
				user_ptr<const struct old_timespec32> uts, size_t sigsetsize)
{
	struct timespec64 ts;

	if (!sigsetsize_ok(sigsetsize))
		return -EINVAL;
	if (uts && get_old_timespec32(&ts, uts))
		return -EFAULT;
	return rt_sigtimedwait_common(uthese, uinfo, uts ? &ts : nullptr);
}

// ---------------------------------------------------------------------------------------------
// The alternate stack.

static struct altstack_state current_altstack(void)
{
	return { current->altstack_sp, current->altstack_size, current->altstack_flags };
}

static unsigned long current_user_sp(void)
{
	return task_pt_regs(current)->sp;
}

bool altstack_in_use(const struct task_struct *task, unsigned long sp)
{
	struct altstack_state cur = { task->altstack_sp, task->altstack_size, task->altstack_flags };

	return altstack_state_in_use(&cur, sp);
}

int altstack_update(const struct kernel_stack_t *ss, struct kernel_stack_t *oss, unsigned long sp,
		    size_t min_size)
{
	struct altstack_state cur = current_altstack(), next;

	if (oss)
		altstack_report(&cur, sp, oss);
	if (!ss)
		return 0;
	int err = altstack_change(&cur, ss, sp, min_size, &next);
	if (err || altstack_same(&cur, &next))
		return err;
	// The largest signal frame of this CPU must fit as well (the minimum is only the ABI's).
	if (next.size && !altstack_size_ok(next.size))
		return -ENOMEM;
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(current, &flags);
	current->altstack_sp = next.sp;
	current->altstack_size = next.size;
	current->altstack_flags = next.flags;
	if (sighand)
		task_sighand_unlock(sighand, flags);
	return 0;
}

long sys_sigaltstack(user_ptr<const struct kernel_stack_t> uss, user_ptr<struct kernel_stack_t> uoss)
{
	struct kernel_stack_t ss, oss;

	if (uss && copy_from_user(&ss, uss, sizeof(ss)))
		return -EFAULT;
	int err = altstack_update(uss ? &ss : nullptr, &oss, current_user_sp(), MINSIGSTKSZ_BYTES);
	if (!err && uoss && copy_to_user(uoss, &oss, sizeof(oss)))
		return -EFAULT;
	return err;
}

int altstack_save(user_ptr<struct kernel_stack_t> uss, unsigned long sp)
{
	struct altstack_state cur = current_altstack();
	struct kernel_stack_t oss;
	int err = 0;

	altstack_report(&cur, sp, &oss);
	err |= __put_user(oss.ss_sp, uss.cast<unsigned long>());
	err |= __put_user(oss.ss_flags, uss.byte_offset(4).cast<int>());
	err |= __put_user(oss.ss_size, uss.byte_offset(8).cast<unsigned long>());
	return err;
}

int altstack_restore(user_ptr<const struct kernel_stack_t> uss)
{
	struct kernel_stack_t ss;

	if (copy_from_user(&ss, uss, sizeof(ss)))
		return -EFAULT;
	(void)altstack_update(&ss, nullptr, current_user_sp(), MINSIGSTKSZ_BYTES);
	return 0;
}

// ---------------------------------------------------------------------------------------------
// Restart.

long restart_return_eintr(struct nanosleep_restart *)
{
	return -EINTR;
}

// Runs the function an interrupted call left in the task's restart record; a record that was
// never filled answers -EINTR rather than jumping nowhere.
long sys_restart_syscall(void)
{
	struct nanosleep_restart *restart = nanosleep_restart_current();

	if (!restart->fn)
		return -EINTR;
	return restart->fn(restart);
}
