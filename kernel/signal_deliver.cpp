// Signal delivery and job control: the loop the way back to user mode runs to pick the next
// signal and apply its disposition, group stops with the parent's CLD_STOPPED and CLD_CONTINUED
// notices, the parent's notice at exit, and the signal side of a task's exit.
//
// No tracer exists yet: every task is untraced, so the tracer stops and traps are never taken.
// No core-dump writer exists yet: core-class signals kill without a dump (as under the default
// core limit of 0), so exit codes never carry the core bit.
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <zantor/bug.h>
#include <zantor/cred.h>
#include <zantor/list.h>
#include <zantor/pid.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/spinlock.h>
#include <zantor/task_work.h>
#include <zantor/time_conv.h>
#include <zantor/uaccess.h>
#include <zantor/uidgid.h>

static void thread_flag_clear(struct task_struct *task, unsigned long flag)
{
	__atomic_fetch_and(&task->thread_flags, ~flag, __ATOMIC_SEQ_CST);
}

static bool group_has_other_threads(const struct task_struct *task)
{
	const struct list_head *head = &task->signal_rec->thread_list;

	return !(head->next == &task->group_link && head->prev == &task->group_link);
}

// ---------------------------------------------------------------------------------------------
// Group stops (the bookkeeping of requests and counts is in signal_deliver_jobs.cpp).

void group_stop_join(struct task_struct *child)
{
	struct task_struct *curr = current;
	struct signal_record *sigrec = curr->signal_rec;
	u32 mask = curr->job_state & JS_STOP_SIGNAL;

	if (sigrec->group_stop_count) {
		sigrec->group_stop_count++;
		mask |= JS_STOP_CONSUME;
	} else if (!(sigrec->group_flags & SR_STOP_STOPPED)) {
		return;
	}
	(void)job_state_set_pending(child, mask | JS_STOP_PENDING);
}

bool group_stop_enter(int signr)
{
	struct task_struct *curr = current;
	struct signal_record *sigrec = curr->signal_rec;
	struct sighand_table *sighand = curr->sighand;

	if (!(curr->job_state & JS_STOP_PENDING)) {
		if (!(curr->job_state & JS_STOP_DEQUEUED) || (sigrec->group_flags & SR_GROUP_EXIT) ||
		    sigrec->exec_task)
			return false;
		// A SIGCONT since the dequeue would have cleared JS_STOP_DEQUEUED: the stop stands.
		if (!(sigrec->group_flags & SR_STOP_STOPPED))
			sigrec->group_exit_status = signr;
		sigrec->group_stop_count = 0;
		u32 request = (u32)signr | JS_STOP_PENDING | JS_STOP_CONSUME;
		if (job_state_set_pending(curr, request))
			sigrec->group_stop_count++;
		struct task_struct *t;
		list_for_each_entry(t, &sigrec->thread_list, group_link) {
			if (t == curr)
				continue;
			if (!(READ_ONCE(t->state) & STATE_STOPPED) && job_state_set_pending(t, request)) {
				sigrec->group_stop_count++;
				signal_wake_up(t, false);
			}
		}
	}

	int notify = group_stop_participate(curr) ? CLD_STOPPED : 0;
	curr->job_state |= JS_STOPPED;
	// The state changes under both locks, so that a SIGCONT or SIGKILL wake-up either sees the
	// stopped state or this task sees the pending signal before it sleeps.
	raw_spin_lock(&curr->pi_lock);
	WRITE_ONCE(curr->state, STATE_WAKEKILL | STATE_STOPPED);
	raw_spin_unlock(&curr->pi_lock);
	spin_unlock_irq(&sighand->sighand_lock);

	if (notify) {
		_raw_read_lock(&task_tree_lock);
		parent_notify_stop(curr, false, notify);
		_raw_read_unlock(&task_tree_lock);
	}
	schedule();
	return true;
}

// ---------------------------------------------------------------------------------------------
// Parent notifications.

static u32 task_uid_seen_by(struct task_struct *subject, struct task_struct *viewer)
{
	rcu_read_lock();
	const struct cred *cred = READ_ONCE(subject->objective_cred);
	u32 uid = from_kuid_munged(READ_ONCE(viewer->objective_cred)->user_ns, cred->uid);
	rcu_read_unlock();
	return uid;
}

void parent_notify_stop(struct task_struct *task, bool for_tracer, int why)
{
	struct task_struct *subject, *recipient;

	if (for_tracer) {
		subject = task;
		recipient = task->notify_parent;
	} else {
		subject = task->leader;
		recipient = subject->natural_parent;
	}
	if (!recipient)
		return;

	struct siginfo_core info = {};
	info.si_signo = SIGCHLD;
	info.si_errno = 0;
	info.si_code = why;
	info.chld.pid = __task_pid_nr_ns(subject, PIDTYPE_PID, task_active_pid_ns(recipient));
	info.chld.uid = task_uid_seen_by(subject, recipient);
	info.chld.utime = (long)ns_to_user_ticks(subject->user_time);
	info.chld.stime = (long)ns_to_user_ticks(subject->system_time);
	switch (why) {
	case CLD_CONTINUED:
		info.chld.status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.chld.status = subject->signal_rec->group_exit_status & 0x7f;
		break;
	case CLD_TRAPPED:
		info.chld.status = subject->exit_status & 0x7f;
		break;
	default:
		WARN(1, "parent_notify_stop: unexpected reason %d", why);
		break;
	}

	struct sighand_table *sighand = recipient->sighand;
	unsigned long flags;
	spin_lock_irqsave(&sighand->sighand_lock, flags);
	const struct sigaction_record *slot = sighand_slot(sighand, SIGCHLD);
	if (slot->handler != HANDLER_IGNORE && !(slot->flags & SAF_NOCLDSTOP))
		(void)signal_queue_locked(SIGCHLD, &info, recipient, SIGTYPE_GROUP);
	parent_wait_wake(task, recipient);
	spin_unlock_irqrestore(&sighand->sighand_lock, flags);
}

void pidfd_notify_exit(struct task_struct *task)
{
	// PID files do not exist yet: nobody polls a PID, so there is nothing to wake.
	WARN_ON_ONCE(!task->exit_state);
}

bool parent_notify_exit(struct task_struct *task, int sig)
{
	struct task_struct *parent = task->notify_parent;
	bool autoreap = false;

	WARN_ON_ONCE(sig == -1);
	WARN_ON_ONCE(READ_ONCE(task->state) & (STATE_STOPPED | STATE_TRACED));
	pidfd_notify_exit(task);
	if (!parent)
		return true;
	// A parent that has run a new program since does not know the old exit signal.
	if (sig != SIGCHLD && task->parent_exec_seq != READ_ONCE(parent->self_exec_seq))
		sig = SIGCHLD;

	struct siginfo_core info = {};
	info.si_signo = sig;
	info.si_errno = 0;
	info.chld.pid = __task_pid_nr_ns(task, PIDTYPE_PID, task_active_pid_ns(parent));
	info.chld.uid = task_uid_seen_by(task, parent);
	struct group_usage *usage = &task->signal_rec->usage;
	info.chld.utime = (long)ns_to_user_ticks(task->user_time + usage->utime);
	info.chld.stime = (long)ns_to_user_ticks(task->system_time + usage->stime);
	int code = task->exit_status;
	if (code & 0x80) {
		info.si_code = CLD_DUMPED;
		info.chld.status = code & 0x7f;
	} else if (code & 0x7f) {
		info.si_code = CLD_KILLED;
		info.chld.status = code & 0x7f;
	} else {
		info.si_code = CLD_EXITED;
		info.chld.status = code >> 8;
	}

	struct sighand_table *psig = parent->sighand;
	unsigned long flags;
	spin_lock_irqsave(&psig->sighand_lock, flags);
	const struct sigaction_record *slot = sighand_slot(psig, SIGCHLD);
	if (!task->ptrace_flags && sig == SIGCHLD &&
	    (slot->handler == HANDLER_IGNORE || (slot->flags & SAF_NOCLDWAIT))) {
		autoreap = true;
		if (slot->handler == HANDLER_IGNORE)
			sig = 0;
	}
	if (sig > 0 && sig <= SIGNAL_MAX)
		(void)signal_queue_core(sig, &info, parent, SIGTYPE_GROUP, false);
	parent_wait_wake(task, parent);
	spin_unlock_irqrestore(&psig->sighand_lock, flags);
	return autoreap;
}

// ---------------------------------------------------------------------------------------------
// Exit.

void signals_exit_prepare(struct task_struct *task)
{
	struct sighand_table *sighand = task->sighand;
	struct signal_record *sigrec = task->signal_rec;
	struct list_head dropped;
	bool notify = false;

	INIT_LIST_HEAD(&dropped);
	spin_lock_irq(&sighand->sighand_lock);
	task->task_flags |= TF_EXITING;
	list_splice_init(&task->private_pending.entries, &dropped);
	sigset_empty(&task->private_pending.set);
	if ((READ_ONCE(task->thread_flags) & THREAD_SIGNAL_PENDING) && group_has_other_threads(task) &&
	    !(sigrec->group_flags & SR_GROUP_EXIT)) {
		kernel_sigset_t unblocked;
		sigset_not(&unblocked, &task->blocked_set);
		shared_pending_retarget(task, &unblocked);
		if ((task->job_state & JS_STOP_PENDING) && group_stop_participate(task))
			notify = true;
	}
	spin_unlock_irq(&sighand->sighand_lock);

	struct sigqueue_entry *entry, *next;
	list_for_each_entry_safe(entry, next, &dropped, link) {
		list_del_init(&entry->link);
		sigqueue_release(entry);
	}
	if (notify) {
		_raw_read_lock(&task_tree_lock);
		parent_notify_stop(task, false, CLD_STOPPED);
		_raw_read_unlock(&task_tree_lock);
	}
}

int group_kill_other_threads(struct task_struct *task)
{
	struct signal_record *sigrec = task->signal_rec;
	struct task_struct *t;
	int count = 0;

	sigrec->group_stop_count = 0;
	job_state_clear_pending(task, JS_REQUEST_MASK);
	list_for_each_entry(t, &sigrec->thread_list, group_link) {
		if (t == task)
			continue;
		job_state_clear_pending(t, JS_REQUEST_MASK);
		count++;
		if (t->exit_state)
			continue;
		sigset_add(&t->private_pending.set, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

bool signal_is_unhandled(struct task_struct *task, int sig)
{
	unsigned long handler = READ_ONCE(sighand_slot(task->sighand, sig)->handler);

	if (task->tgid == 1 && task->pid == 1)
		return true;
	if (handler != HANDLER_DEFAULT && handler != HANDLER_IGNORE)
		return false;
	if (sigset_has(&task->private_pending.set, SIGKILL))
		return false;
	return task->ptrace_flags == 0;
}

// ---------------------------------------------------------------------------------------------
// The fatal-signal report.

void fatal_signal_report(int signr)
{
	struct task_struct *curr = current;
	struct pt_regs *regs = task_pt_regs(curr);
	char bytes[16 * 3 + 1];
	unsigned int len = 0;

	pr_info("%s: potentially unexpected fatal signal %d.\n", curr->comm, signr);
	for (unsigned int i = 0; i < 16; i++) {
		u8 byte;
		if (get_user(&byte, user_ptr<const u8>(regs->ip + i)))
			break;
		static const char hex[] = "0123456789abcdef";
		bytes[len++] = hex[byte >> 4];
		bytes[len++] = hex[byte & 15];
		bytes[len++] = ' ';
	}
	bytes[len] = '\0';
	pr_info("code at %08lx: %s\n", regs->ip, bytes);
	preempt_disable();
	regs_dump_show(regs);
	preempt_enable();
}

// ---------------------------------------------------------------------------------------------
// The delivery loop.

// A fault signal (a kernel record with a positive code) goes first, before signals queued
// earlier, so that its handler sees the faulting instruction. Only unblocked signals count.
static int dequeue_synchronous(struct siginfo_core *info)
{
	struct task_struct *curr = current;
	struct pending_signals *pending = &curr->private_pending;
	u32 sync = (u32)(pending->set.sig[0] & ~curr->blocked_set.sig[0]) & SIGMASK_SYNCHRONOUS;

	if (!sync)
		return 0;
	struct sigqueue_entry *entry, *found = nullptr;
	list_for_each_entry(entry, &pending->entries, link) {
		int sig = entry->info.si_signo;
		if (entry->info.si_code > SI_USER && sig_in_class(sig, sync)) {
			found = entry;
			break;
		}
	}
	if (!found)
		return 0;
	int sig = found->info.si_signo;
	bool more = false;
	for (entry = list_next_entry(found, link); &entry->link != &pending->entries;
	     entry = list_next_entry(entry, link)) {
		if (entry->info.si_signo == sig) {
			more = true;
			break;
		}
	}
	if (!more) {
		sigset_del(&pending->set, sig);
		recalc_sigpending();
	}
	list_del_init(&found->link);
	*info = found->info;
	sigqueue_release(found);
	return sig;
}

bool signal_fetch_for_delivery(struct ksignal *ksig)
{
	struct task_struct *curr = current;
	struct sighand_table *sighand = curr->sighand;
	struct signal_record *sigrec = curr->signal_rec;
	int signr = 0;

	thread_flag_clear(curr, THREAD_NOTIFY_SIGNAL);
	if (READ_ONCE(curr->pending_works))
		task_work_run();
	if (!(READ_ONCE(curr->thread_flags) & THREAD_SIGNAL_PENDING))
		return false;

relock:
	spin_lock_irq(&sighand->sighand_lock);
	if (sigrec->group_flags & (SR_NOTIFY_STOPPED | SR_NOTIFY_CONTINUED)) {
		int why = (sigrec->group_flags & SR_NOTIFY_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
		sigrec->group_flags &= ~(SR_NOTIFY_STOPPED | SR_NOTIFY_CONTINUED);
		spin_unlock_irq(&sighand->sighand_lock);
		_raw_read_lock(&task_tree_lock);
		parent_notify_stop(curr, false, why);
		_raw_read_unlock(&task_tree_lock);
		goto relock;
	}

	for (;;) {
		if ((sigrec->group_flags & SR_GROUP_EXIT) || sigrec->exec_task) {
			signr = SIGKILL;
			sigset_del(&curr->private_pending.set, SIGKILL);
			recalc_sigpending();
			goto fatal;
		}
		if ((curr->job_state & JS_STOP_PENDING) && group_stop_enter(0))
			goto relock;

		signr = dequeue_synchronous(&ksig->info);
		if (!signr) {
			int type;
			signr = dequeue_signal(&curr->blocked_set, &ksig->info, &type);
		}
		if (!signr)
			break;

		struct sigaction_record *ka = sighand_slot(sighand, signr);
		if (ka->handler == HANDLER_IGNORE)
			continue;
		if (ka->handler != HANDLER_DEFAULT) {
			ksig->ka = *ka;
			if (ka->flags & SAF_RESETHAND)
				ka->handler = HANDLER_DEFAULT;
			break;
		}

		if (sig_kernel_ignore(signr))
			continue;
		// An init-like process ignores what it has no handler for; a real-time signal is
		// never kernel-only.
		if ((sigrec->group_flags & SR_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		if (sig_kernel_stop(signr)) {
			if (signr != SIGSTOP) {
				// Terminal stops of an orphaned process group would stop it for good.
				spin_unlock_irq(&sighand->sighand_lock);
				if (current_pgrp_orphaned())
					goto relock;
				spin_lock_irq(&sighand->sighand_lock);
			}
			if (group_stop_enter(signr))
				goto relock;
			continue;
		}
		goto fatal;
	}
	spin_unlock_irq(&sighand->sighand_lock);
	ksig->sig = signr;
	return signr > 0;

fatal:
	spin_unlock_irq(&sighand->sighand_lock);
	curr->task_flags |= TF_KILLED_BY_SIGNAL;
	if (sig_kernel_coredump(signr) && print_fatal_signals)
		fatal_signal_report(signr);
	if (curr->task_flags & TF_USER_WORKER) {
		ksig->sig = signr;
		return true;
	}
	group_exit(signr);
}

void signal_handler_setup_done(bool failed, struct ksignal *ksig, bool stepping)
{
	struct task_struct *curr = current;

	(void)stepping;   // no tracer: single-stepping is never on
	if (failed) {
		signal_force_segv(ksig->sig);
		return;
	}
	curr->restore_saved_blocked = 0;
	kernel_sigset_t blocked;
	sigset_or(&blocked, &curr->blocked_set, &ksig->ka.mask);
	if (!(ksig->ka.flags & SAF_NODEFER))
		sigset_add(&blocked, ksig->sig);
	signal_set_blocked(&blocked);
	if (curr->altstack_flags & SS_DISARM_ON_USE) {
		curr->altstack_sp = 0;
		curr->altstack_size = 0;
		curr->altstack_flags = SS_DISABLE_FLAG;
	}
}
