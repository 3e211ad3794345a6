// Start-up cases of signals to thread groups (test image, "proc/signal-...", run in PID 1):
// SIGKILL to a group whose threads block everything marks the group exiting and puts SIGKILL in
// every thread; a shared signal that the thread which took it blocks is handed on to a thread
// that does not block it. The children are PID 1's; it reaps them.
#include <zantor/completion.h>
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/pid.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>

#include "boottest/boottest.h"

namespace {

constexpr unsigned long GROUP_CASE_THREAD_FLAGS = CLONE_SHARE_FS | CLONE_SHARE_FILES |
						  CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP;
constexpr int GROUP_THREADS = 3;
// A handler address no one calls: these tasks never return to user mode.
constexpr unsigned long GROUP_CASE_HANDLER = 0x1000;

// Waits (a jiffy at a time, at most 10 s) until every counted thread is asleep.
bool wait_count(int *count, int want)
{
	for (unsigned long i = 0; i < 10 * HZ; i++) {
		if (__atomic_load_n(count, __ATOMIC_ACQUIRE) >= want)
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return false;
}

struct task_struct *wait_task_known(struct task_struct **slot)
{
	for (unsigned long i = 0; i < 10 * HZ; i++) {
		struct task_struct *p = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
		if (p)
			return p;
		schedule_timeout_uninterruptible(1);
	}
	return nullptr;
}

bool wait_asleep(struct task_struct *p)
{
	for (unsigned long i = 0; i < 10 * HZ; i++) {
		if (READ_ONCE(p->state) == STATE_INTERRUPTIBLE)
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return false;
}

// ---------------------------------------------------------------------------------------------
// SIGKILL to a group that blocks everything.

struct kill_ctx {
	int started;
	int saw_kill;         // threads that found SIGKILL in their own queue
	int saw_group_exit;   // threads that found the group marked exiting
};

[[noreturn]] void kill_member(struct kill_ctx *ctx)
{
	kernel_sigset_t all;

	// Everything a thread can block: the install drops SIGKILL and SIGSTOP, as sigprocmask does.
	sigset_fill(&all);
	signal_set_blocked(&all);
	__atomic_fetch_add(&ctx->started, 1, __ATOMIC_RELEASE);
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (fatal_signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	if (sigset_has(&current->private_pending.set, SIGKILL))
		__atomic_fetch_add(&ctx->saw_kill, 1, __ATOMIC_RELAXED);
	if (READ_ONCE(current->signal_rec->group_flags) & SR_GROUP_EXIT)
		__atomic_fetch_add(&ctx->saw_group_exit, 1, __ATOMIC_RELAXED);
	do_exit(SIGKILL);
}

int kill_thread_fn(void *arg)
{
	kill_member((struct kill_ctx *)arg);
}

int kill_leader_fn(void *arg)
{
	for (int i = 1; i < GROUP_THREADS; i++)
		if (user_thread_spawn(kill_thread_fn, arg, GROUP_CASE_THREAD_FLAGS) < 0)
			do_exit(wait_status_exited(1));
	kill_member((struct kill_ctx *)arg);
}

const char *case_sigkill_group()
{
	struct kill_ctx ctx = {};
	int status = -1;

	int nr = user_thread_spawn(kill_leader_fn, &ctx, SIGCHLD);
	if (nr < 0)
		return "spawn failed";
	bool ready = wait_count(&ctx.started, GROUP_THREADS);
	rcu_read_lock();
	struct pid *pid = find_vpid(nr);
	int ret = pid ? kill_pid_info(SIGKILL, SIGINFO_NONE, pid) : -ESRCH;
	rcu_read_unlock();
	long reaped = wait4_core(nr, 0, &status, nullptr);
	if (!ready)
		return "the threads did not start";
	if (ret)
		return "kill failed";
	if (reaped != nr || status != SIGKILL)
		return "the group was not killed by SIGKILL";
	if (ctx.saw_kill != GROUP_THREADS)
		return "a thread had no SIGKILL in its queue";
	if (ctx.saw_group_exit != GROUP_THREADS)
		return "a thread did not see SR_GROUP_EXIT";
	return nullptr;
}

// ---------------------------------------------------------------------------------------------
// A shared signal handed on when its taker blocks it.

struct hand_on_ctx {
	struct task_struct *open_thread;      // does not block SIGUSR1
	int blocking_ready;
	int open_woke_pending;                // the open thread woke with its pending flag set
	int done;
	struct completion_event open_exited;
	struct completion_event release;
};

int hand_on_blocking_fn(void *arg)
{
	struct hand_on_ctx *ctx = (struct hand_on_ctx *)arg;
	kernel_sigset_t set = current->blocked_set;

	sigset_add(&set, SIGUSR1);
	signal_set_blocked_mask(&set);
	__atomic_store_n(&ctx->blocking_ready, 1, __ATOMIC_RELEASE);
	wait_for_completion(&ctx->release);
	do_exit(0);
}

int hand_on_open_fn(void *arg)
{
	struct hand_on_ctx *ctx = (struct hand_on_ctx *)arg;

	__atomic_store_n(&ctx->open_thread, current, __ATOMIC_RELEASE);
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (signal_pending(current) || READ_ONCE(ctx->done))
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	WRITE_ONCE(ctx->open_woke_pending, signal_pending(current) ? 1 : 0);
	complete(&ctx->open_exited);
	do_exit(0);
}

int hand_on_leader_fn(void *arg)
{
	struct hand_on_ctx *ctx = (struct hand_on_ctx *)arg;
	int code = 0;

	kernel_sigaction(SIGUSR1, GROUP_CASE_HANDLER);
	if (user_thread_spawn(hand_on_blocking_fn, ctx, GROUP_CASE_THREAD_FLAGS) < 0 ||
	    user_thread_spawn(hand_on_open_fn, ctx, GROUP_CASE_THREAD_FLAGS) < 0)
		do_exit(wait_status_exited(1));
	// The open thread publishes itself before it can exit (it needs done or a signal), so a
	// reference taken here keeps it until the end of the case.
	struct task_struct *open = wait_task_known(&ctx->open_thread);
	if (open)
		task_ref_get(open);
	if (!wait_count(&ctx->blocking_ready, 1) || !open || !wait_asleep(open))
		code = 2;
	// The leader runs, so it takes the shared signal; blocking it then hands it on.
	if (!code && signal_deliver_to_task(SIGUSR1, SIGINFO_KERNEL, current, SIGTYPE_GROUP))
		code = 3;
	if (!code && !sigset_has(&current->signal_rec->shared_pending.set, SIGUSR1))
		code = 4;
	kernel_sigset_t set = current->blocked_set;
	sigset_add(&set, SIGUSR1);
	signal_set_blocked_mask(&set);
	if (!code && !wait_for_completion_timeout(&ctx->open_exited, 10 * HZ))
		code = 5;
	if (!code && !ctx->open_woke_pending)
		code = 6;
	WRITE_ONCE(ctx->done, 1);
	if (open) {
		wake_up_process(open);
		task_ref_put(open);
	}
	complete(&ctx->release);
	flush_signals(current);
	do_exit(wait_status_exited(code));
}

const char *case_shared_hand_on()
{
	struct hand_on_ctx ctx = {};
	int status = -1;

	init_completion(&ctx.open_exited);
	init_completion(&ctx.release);
	int nr = user_thread_spawn(hand_on_leader_fn, &ctx, SIGCHLD);
	if (nr < 0)
		return "spawn failed";
	if (wait4_core(nr, 0, &status, nullptr) != nr)
		return "wait4 failed";
	switch (status >> 8) {
	case 0:
		return nullptr;
	case 1:
		return "threads not spawned";
	case 2:
		return "the threads did not settle";
	case 3:
		return "the shared signal was not sent";
	case 4:
		return "the shared signal is not pending";
	case 5:
		return "the open thread was not woken";
	default:
		return "the open thread woke without its pending flag";
	}
}

void group_case_run(const char *name, const char *(*fn)())
{
	const char *wrong = fn();

	if (wrong)
		boottest_fail(name, "%s", wrong);
	else
		boottest_pass(name);
}

template <const char *(*FN)()>
void group_case(const char *name)
{
	group_case_run(name, FN);
}

} // namespace

BOOTTEST_CASE(signal_sigkill_group, "proc/signal-sigkill-group", group_case<case_sigkill_group>, BOOTTEST_GROUP);
BOOTTEST_CASE(signal_shared_hand_on, "proc/signal-shared-hand-on", group_case<case_shared_hand_on>, BOOTTEST_GROUP);
