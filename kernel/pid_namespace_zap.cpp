// The end of a PID namespace: the clean-up its exiting init runs (every other task killed and
// reaped) and the reboot call made inside it.
#include <zantor/errno.h>
#include <zantor/idr.h>
#include <zantor/pid_namespace.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/sched/task_state.h>
#include <zantor/signal.h>
#include <zantor/spinlock_api.h>

void pid_ns_zap(struct pid_namespace *ns)
{
	unsigned int waited_for = current->leader == current ? 1 : 2;
	int status;
	int nr;

	pid_allocation_disable(ns);
	// Children that end now are reaped at once.
	if (current->sighand)
		kernel_sigaction(SIGCHLD, SIG_IGN);

	rcu_read_lock();
	_raw_read_lock(&task_tree_lock);
	nr = 2;
	for (;;) {
		struct pid *pid = (struct pid *)idr_get_next(&ns->id_allocator, &nr);
		struct task_struct *task;

		if (!pid)
			break;
		task = pid_task(pid, PIDTYPE_PID);
		if (task && !__fatal_signal_pending(task))
			(void)group_send_sig_info(SIGKILL, SIGINFO_KERNEL, task, PIDTYPE_MAX);
		nr++;
	}
	_raw_read_unlock(&task_tree_lock);
	rcu_read_unlock();

	// Reap until no child is left (those of this namespace were reparented to the caller).
	do {
		__atomic_fetch_and(&current->thread_flags,
				   ~(unsigned long)(THREAD_SIGNAL_PENDING | THREAD_NOTIFY_SIGNAL),
				   __ATOMIC_RELAXED);
	} while (wait4_core(-1, WAIT_ALL_CHILDREN, &status, nullptr) != -ECHILD);

	// Tasks of the namespace reparented elsewhere (threads of other groups) still hold
	// numbers: wait until only the caller's own remain. pid_free wakes the reaper.
	for (;;) {
		set_current_state(STATE_IDLE);
		if (READ_ONCE(ns->allocated_count) == waited_for)
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);

	if (ns->reboot_code && current->signal_rec)
		current->signal_rec->group_exit_status = ns->reboot_code;
}

int pid_ns_reboot(struct pid_namespace *ns, unsigned int command)
{
	constexpr unsigned int RESTART = 0x01234567;
	constexpr unsigned int RESTART2 = 0xA1B2C3D4;
	constexpr unsigned int POWER_OFF = 0x4321FEDC;
	constexpr unsigned int HALT = 0xCDEF0123;

	if (ns == &init_pid_ns)
		return 0;
	switch (command) {
	case RESTART:
	case RESTART2:
		ns->reboot_code = SIGHUP;
		break;
	case POWER_OFF:
	case HALT:
		ns->reboot_code = SIGINT;
		break;
	default:
		return -EINVAL;
	}
	_raw_read_lock(&task_tree_lock);
	if (ns->reaper)
		(void)send_sig(SIGKILL, ns->reaper, 1);
	_raw_read_unlock(&task_tree_lock);
	do_exit(0);
}
