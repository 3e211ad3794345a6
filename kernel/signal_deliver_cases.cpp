// Start-up cases of signal delivery and job control (test image, "boottest.run=proc-delivery-jobs";
// run in PID 1, which reaps every child they make). The children are user-thread tasks that run
// kernel functions and call the delivery loop themselves where user mode would return.
#include <zantor/completion.h>
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/pid.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/spinlock.h>
#include <zantor/syscalls.h>

#include "boottest/boottest.h"

constexpr unsigned long DELIVERY_THREAD_FLAGS = CLONE_SHARE_FS | CLONE_SHARE_FILES |
						CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP;
// Any address outside the special handler values stands for a user handler here.
constexpr unsigned long DELIVERY_FAKE_HANDLER = 0x08048000;
constexpr unsigned long DELIVERY_WAIT_JIFFIES = 10 * HZ;

// The return-to-user step of a child that never leaves the kernel: run the delivery loop when a
// signal needs attention, else sleep a jiffy. Stops happen inside; fatal signals end the task.
static void delivery_loop_once(void)
{
	struct ksignal ksig;

	if (READ_ONCE(current->thread_flags) & (THREAD_SIGNAL_PENDING | THREAD_NOTIFY_SIGNAL))
		(void)signal_fetch_for_delivery(&ksig);
	else
		schedule_timeout_interruptible(1);
}

[[noreturn]] static int delivery_loop_forever(void *)
{
	for (;;)
		delivery_loop_once();
}

// Waits (a jiffy at a time, bounded) until cond(arg) holds.
static bool delivery_wait_until(bool (*cond)(void *), void *arg)
{
	for (unsigned long i = 0; i < DELIVERY_WAIT_JIFFIES; i++) {
		if (cond(arg))
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return cond(arg);
}

// ---------------------------------------------------------------------------------------------
// A three-thread process stopped and continued: its parent hears one CLD_STOPPED and one
// CLD_CONTINUED. The parent is a process of its own that catches SIGCHLD (a fake handler) and
// counts the records it dequeues.

struct jobs_ctx {
	struct completion_event child_ready;
	struct completion_event parent_ready;
	struct completion_event parent_quiet;
	int child_nr;
	int stopped_notices;
	int continued_notices;
	int other_notices;
	int stop_status;
	int notice_pid;
	bool quit;
	long reap_result;
	int reap_status;
};

static int jobs_child(void *arg)
{
	struct jobs_ctx *ctx = (struct jobs_ctx *)arg;

	int err = 0;

	for (int i = 0; i < 2 && err >= 0; i++)
		err = user_thread_spawn(delivery_loop_forever, nullptr, DELIVERY_THREAD_FLAGS);
	complete(&ctx->child_ready);
	if (err < 0)
		do_exit(wait_status_exited(1));
	delivery_loop_forever(nullptr);
}

static void jobs_parent_take(struct jobs_ctx *ctx)
{
	struct sighand_table *sighand = current->sighand;
	kernel_sigset_t others;
	struct siginfo_core info;
	int type;

	sigset_fill(&others);
	sigset_del(&others, SIGCHLD);
	spin_lock_irq(&sighand->sighand_lock);
	int sig = dequeue_signal(&others, &info, &type);
	spin_unlock_irq(&sighand->sighand_lock);
	if (sig != SIGCHLD)
		return;
	if (info.si_code == CLD_STOPPED) {
		WRITE_ONCE(ctx->stop_status, info.chld.status);
		WRITE_ONCE(ctx->notice_pid, info.chld.pid);
		WRITE_ONCE(ctx->stopped_notices, ctx->stopped_notices + 1);
	} else if (info.si_code == CLD_CONTINUED) {
		WRITE_ONCE(ctx->continued_notices, ctx->continued_notices + 1);
	} else {
		WRITE_ONCE(ctx->other_notices, ctx->other_notices + 1);
	}
}

static int jobs_parent(void *arg)
{
	struct jobs_ctx *ctx = (struct jobs_ctx *)arg;

	kernel_sigaction(SIGCHLD, DELIVERY_FAKE_HANDLER);
	ctx->child_nr = user_thread_spawn(jobs_child, ctx, SIGCHLD);
	if (ctx->child_nr < 0) {
		complete(&ctx->parent_ready);
		do_exit(wait_status_exited(1));
	}
	wait_for_completion(&ctx->child_ready);
	complete(&ctx->parent_ready);
	while (!READ_ONCE(ctx->quit)) {
		if (READ_ONCE(current->thread_flags) & THREAD_SIGNAL_PENDING)
			jobs_parent_take(ctx);
		else
			schedule_timeout_interruptible(1);
	}
	// SIG_DFL for SIGCHLD drops what is pending and ignores the exit notice to come, so the
	// wait below is not cut short by a signal.
	kernel_sigaction(SIGCHLD, HANDLER_DEFAULT);
	flush_signals(current);
	complete(&ctx->parent_quiet);
	ctx->reap_result = wait4_core(ctx->child_nr, 0, &ctx->reap_status, nullptr);
	do_exit(0);
}

static bool jobs_stopped_seen(void *arg)
{
	return READ_ONCE(((struct jobs_ctx *)arg)->stopped_notices) > 0;
}

static bool jobs_continued_seen(void *arg)
{
	return READ_ONCE(((struct jobs_ctx *)arg)->continued_notices) > 0;
}

// Every thread of the group is in the stopped state (or none is, with want_stopped false).
static bool jobs_group_state(int nr, bool want_stopped)
{
	bool ok = true;

	_raw_read_lock(&task_tree_lock);
	struct task_struct *leader = task_by_local_pid(nr);
	if (!leader) {
		ok = false;
	} else {
		struct task_struct *t;
		int count = 0;
		list_for_each_entry(t, &leader->signal_rec->thread_list, group_link) {
			bool stopped = READ_ONCE(t->state) & STATE_STOPPED;
			ok = ok && stopped == want_stopped;
			count++;
		}
		ok = ok && count == 3;
	}
	_raw_read_unlock(&task_tree_lock);
	return ok;
}

static bool delivery_case_group_stop(const char *name)
{
	static struct jobs_ctx ctx;
	int status = 0;

	ctx = {};
	init_completion(&ctx.child_ready);
	init_completion(&ctx.parent_ready);
	init_completion(&ctx.parent_quiet);
	int parent = user_thread_spawn(jobs_parent, &ctx, SIGCHLD);
	if (parent < 0) {
		boottest_fail(name, "spawn: %d", parent);
		return false;
	}
	wait_for_completion(&ctx.parent_ready);
	bool ok = ctx.child_nr > 0;
	const char *why = "child spawn";

	if (ok && (sys_kill(ctx.child_nr, SIGSTOP) || !delivery_wait_until(jobs_stopped_seen, &ctx)))
		ok = false, why = "no CLD_STOPPED";
	if (ok) {
		schedule_timeout_uninterruptible(HZ / 10);
		if (ctx.stopped_notices != 1 || ctx.stop_status != SIGSTOP || ctx.notice_pid != ctx.child_nr)
			ok = false, why = "stop notice";
		else if (!jobs_group_state(ctx.child_nr, true))
			ok = false, why = "a thread is not stopped";
	}
	if (ok && (sys_kill(ctx.child_nr, SIGCONT) || !delivery_wait_until(jobs_continued_seen, &ctx)))
		ok = false, why = "no CLD_CONTINUED";
	if (ok) {
		schedule_timeout_uninterruptible(HZ / 10);
		if (ctx.continued_notices != 1 || ctx.stopped_notices != 1 || ctx.other_notices)
			ok = false, why = "notice counts after continue";
		else if (!jobs_group_state(ctx.child_nr, false))
			ok = false, why = "a thread is still stopped";
	}

	WRITE_ONCE(ctx.quit, true);
	wait_for_completion(&ctx.parent_quiet);
	if (ctx.child_nr > 0)
		(void)sys_kill(ctx.child_nr, SIGKILL);
	long reaped = wait4_core(parent, 0, &status, nullptr);
	if (ok && (reaped != parent || status != 0 || ctx.reap_result != ctx.child_nr ||
		   ctx.reap_status != SIGKILL))
		ok = false, why = "reaping";
	if (!ok)
		boottest_fail(name, "%s: stopped %d (status %d, pid %d/%d) continued %d other %d, reap %ld/%#x, %ld/%#x",
			      why, ctx.stopped_notices, ctx.stop_status, ctx.notice_pid, ctx.child_nr,
			      ctx.continued_notices, ctx.other_notices, ctx.reap_result, ctx.reap_status,
			      reaped, status);
	return ok;
}

// ---------------------------------------------------------------------------------------------
// A process in an orphaned process group (it ran setsid) drops SIGTSTP; SIGSTOP still stops it.

static int orphan_child(void *arg)
{
	long sid = sys_setsid();

	WRITE_ONCE(*(long *)arg, sid);
	delivery_loop_forever(nullptr);
}

static bool orphan_tstp_gone(void *arg)
{
	int nr = *(int *)arg;
	bool gone = false;

	_raw_read_lock(&task_tree_lock);
	struct task_struct *p = task_by_local_pid(nr);
	if (p)
		gone = !sigset_has(&p->private_pending.set, SIGTSTP) &&
		       !sigset_has(&p->signal_rec->shared_pending.set, SIGTSTP);
	_raw_read_unlock(&task_tree_lock);
	return gone;
}

static bool orphan_setsid_done(void *arg)
{
	return READ_ONCE(*(long *)arg) != 0;
}

static bool delivery_case_orphan_tstp(const char *name)
{
	static long sid;
	int status = 0;

	sid = 0;
	int nr = user_thread_spawn(orphan_child, &sid, SIGCHLD);
	if (nr < 0) {
		boottest_fail(name, "spawn: %d", nr);
		return false;
	}
	bool ok = delivery_wait_until(orphan_setsid_done, &sid) && sid == nr;
	const char *why = "setsid";
	if (ok && (sys_kill(nr, SIGTSTP) || !delivery_wait_until(orphan_tstp_gone, &nr)))
		ok = false, why = "SIGTSTP still pending";
	if (ok) {
		schedule_timeout_uninterruptible(HZ / 20);
		long early = wait4_core(nr, WUNTRACED | WNOHANG, &status, nullptr);
		if (early != 0)
			ok = false, why = "stopped by SIGTSTP";
	}
	if (ok && !sys_kill(nr, SIGSTOP)) {
		long ret = wait4_core(nr, WUNTRACED, &status, nullptr);
		if (ret != nr || status != 0x137f)
			ok = false, why = "SIGSTOP did not stop";
	}
	(void)sys_kill(nr, SIGKILL);
	long reaped = wait4_core(nr, 0, &status, nullptr);
	if (ok && (reaped != nr || status != SIGKILL))
		ok = false, why = "reaping";
	if (!ok)
		boottest_fail(name, "%s: setsid %ld, status %#x", why, sid, status);
	return ok;
}

// ---------------------------------------------------------------------------------------------
// Handler slots: the loop hands the frame code a copy of the slot, SA_RESETHAND resets it, the
// handler's mask and the signal itself are blocked after set-up (not with SA_NODEFER), and a
// fault signal goes before a signal queued earlier.

struct handler_ctx {
	const char *why;
	int detail;
};

static int handler_fail(struct handler_ctx *ctx, const char *why, int detail)
{
	ctx->why = why;
	ctx->detail = detail;
	do_exit(wait_status_exited(1));
}

static int handler_child(void *arg)
{
	struct handler_ctx *ctx = (struct handler_ctx *)arg;
	struct sigaction_record act = {};
	struct ksignal ksig;

	act.handler = DELIVERY_FAKE_HANDLER;
	act.flags = SAF_RESETHAND;
	sigset_add(&act.mask, SIGUSR2);
	if (signal_action_change(SIGUSR1, &act, nullptr))
		handler_fail(ctx, "sigaction", 0);
	if (send_sig(SIGUSR1, current, 0))
		handler_fail(ctx, "send", 0);
	if (!signal_fetch_for_delivery(&ksig) || ksig.sig != SIGUSR1)
		handler_fail(ctx, "no handler run", ksig.sig);
	if (ksig.ka.handler != DELIVERY_FAKE_HANDLER || ksig.info.si_code != SI_USER ||
	    ksig.info.si_signo != SIGUSR1)
		handler_fail(ctx, "record", ksig.info.si_code);
	if (sighand_slot(current->sighand, SIGUSR1)->handler != HANDLER_DEFAULT)
		handler_fail(ctx, "SA_RESETHAND kept the handler", 0);
	signal_handler_setup_done(false, &ksig, false);
	if (!sigset_has(&current->blocked_set, SIGUSR1) || !sigset_has(&current->blocked_set, SIGUSR2))
		handler_fail(ctx, "blocked after set-up", (int)current->blocked_set.sig[0]);

	// SA_NODEFER: the signal stays unblocked while its handler runs.
	kernel_sigset_t none = {};
	signal_set_blocked(&none);
	act.flags = SAF_NODEFER;
	sigset_empty(&act.mask);
	if (signal_action_change(SIGUSR2, &act, nullptr) || send_sig(SIGUSR2, current, 0) ||
	    !signal_fetch_for_delivery(&ksig) || ksig.sig != SIGUSR2)
		handler_fail(ctx, "SA_NODEFER delivery", ksig.sig);
	signal_handler_setup_done(false, &ksig, false);
	if (sigset_has(&current->blocked_set, SIGUSR2))
		handler_fail(ctx, "SA_NODEFER blocked the signal", 0);

	// A fault signal after a user one: the fault is taken first, with its record.
	act.flags = 0;
	if (signal_action_change(SIGSEGV, &act, nullptr) || signal_action_change(SIGUSR1, &act, nullptr) ||
	    send_sig(SIGUSR1, current, 0) || send_fault_signal(SIGSEGV, SEGV_MAPERR, 0x1234, current))
		handler_fail(ctx, "queueing", 0);
	if (!signal_fetch_for_delivery(&ksig) || ksig.sig != SIGSEGV || ksig.info.si_code != SEGV_MAPERR ||
	    ksig.info.fault.addr != 0x1234)
		handler_fail(ctx, "fault signal not first", ksig.sig);
	signal_handler_setup_done(false, &ksig, false);
	signal_set_blocked(&none);
	if (!signal_fetch_for_delivery(&ksig) || ksig.sig != SIGUSR1)
		handler_fail(ctx, "queued signal lost", ksig.sig);
	do_exit(0);
}

static bool delivery_case_handler(const char *name)
{
	static struct handler_ctx ctx;
	int status = -1;

	ctx = {};
	int nr = user_thread_spawn(handler_child, &ctx, SIGCHLD);
	if (nr < 0 || wait4_core(nr, 0, &status, nullptr) != nr || status != 0) {
		boottest_fail(name, "child %d status %#x: %s (%d)", nr, status, ctx.why ? ctx.why : "-",
			      ctx.detail);
		return false;
	}
	return true;
}

// ---------------------------------------------------------------------------------------------
// Default actions: a fatal signal ends the whole group with the signal as its status, a
// core-class one without the core bit (no dump is written), an ignore-class one does nothing.

// The second thread is made before the signals come: a pending signal would make the
// creation restart instead.
static int fatal_child(void *arg)
{
	int err = user_thread_spawn(delivery_loop_forever, nullptr, DELIVERY_THREAD_FLAGS);

	complete((struct completion_event *)arg);
	if (err < 0)
		do_exit(wait_status_exited(1));
	delivery_loop_forever(nullptr);
}

static bool delivery_case_fatal(const char *name)
{
	static const int rows[][2] = {
		// signal, expected wait status
		{ SIGTERM, SIGTERM },
		{ SIGSEGV, SIGSEGV },
		{ SIGQUIT, SIGQUIT },
		{ 40, 40 },
	};
	static struct completion_event ready;

	for (const auto &row : rows) {
		int status = -1;
		init_completion(&ready);
		int nr = user_thread_spawn(fatal_child, &ready, SIGCHLD);
		if (nr < 0) {
			boottest_fail(name, "spawn: %d", nr);
			return false;
		}
		wait_for_completion(&ready);
		// An ignore-class signal first: the group carries on and takes the fatal one.
		(void)sys_kill(nr, SIGCHLD);
		(void)sys_kill(nr, row[0]);
		long ret = wait4_core(nr, 0, &status, nullptr);
		if (ret != nr || status != row[1]) {
			boottest_fail(name, "signal %d: wait %ld status %#x", row[0], ret, status);
			return false;
		}
	}
	return true;
}

static void delivery_case_run(const char *name, bool (*fn)(const char *))
{
	if (fn(name))
		boottest_pass(name);
}

static void boottest_proc_delivery_jobs(const char *)
{
	if (current->tgid != 1 || !current->signal_rec) {
		boottest_fail("proc/delivery", "runs in task %d (signal record %p), not in PID 1 as a process",
			      current->tgid, (void *)current->signal_rec);
		return;
	}
	delivery_case_run("proc/delivery-handler", delivery_case_handler);
	delivery_case_run("proc/delivery-fatal", delivery_case_fatal);
	delivery_case_run("proc/delivery-group-stop", delivery_case_group_stop);
	delivery_case_run("proc/delivery-orphan-tstp", delivery_case_orphan_tstp);
}
BOOTTEST_CASE(proc_delivery_jobs, "proc/delivery-jobs", boottest_proc_delivery_jobs, BOOTTEST_GROUP);
