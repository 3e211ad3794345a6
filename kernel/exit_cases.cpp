// Start-up cases of exit and wait (test image): exit codes through wait4, WNOHANG, two waiters
// of one group, SIGCHLD ignored, a zombie leader with live threads, WNOWAIT, the adoption order
// of orphans; and the expected-report case in which PID 1 exits.
#include <zantor/completion.h>
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>

#include "boottest/boottest.h"

// Thread flags of a second thread in a child's group.
constexpr unsigned long EXIT_CASE_THREAD_FLAGS = CLONE_SHARE_FS | CLONE_SHARE_FILES |
						 CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP;

static int exit_child_code(void *arg)
{
	do_exit(wait_status_exited((int)(uintptr_t)arg));
}

// A child that ends with code 0 once its release completes.
static int exit_child_on_release(void *arg)
{
	wait_for_completion((struct completion_event *)arg);
	do_exit(0);
}

// Waits (a jiffy at a time, at most 10 s) until the task is a zombie.
static bool exit_case_zombie_wait(struct task_struct *p)
{
	for (unsigned long i = 0; i < 10 * HZ; i++) {
		if (READ_ONCE(p->exit_state) == (int)EXIT_STATE_ZOMBIE)
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return false;
}

static bool exit_case_codes(const char *name)
{
	for (int code = 0; code <= 255; code++) {
		int nr = user_thread_spawn(exit_child_code, (void *)(uintptr_t)code, SIGCHLD);
		if (nr < 0) {
			boottest_fail(name, "spawn for code %d: %d", code, nr);
			return false;
		}
		int status = -1;
		long ret = wait4_core(nr, 0, &status, nullptr);
		if (ret != nr || status != code << 8) {
			boottest_fail(name, "code %d: wait4 %ld status %#x", code, ret, status);
			return false;
		}
	}
	return true;
}

static bool exit_case_wnohang(const char *name)
{
	struct completion_event release;
	int status = -1;

	init_completion(&release);
	int nr = user_thread_spawn(exit_child_on_release, &release, SIGCHLD);
	if (nr < 0) {
		boottest_fail(name, "spawn: %d", nr);
		return false;
	}
	long early = wait4_core(nr, WNOHANG, &status, nullptr);
	complete(&release);
	long ret = wait4_core(nr, 0, &status, nullptr);
	if (early != 0 || ret != nr || status != 0) {
		boottest_fail(name, "while running %ld, after %ld (status %#x)", early, ret, status);
		return false;
	}
	return true;
}

// Two threads of one group wait for its only child: one reaps it, the other finds no child.
struct two_waiters_ctx {
	struct completion_event child_release;
	struct completion_event thread_done;
	long thread_result;
	long leader_result;
	int child_nr;
};

static int two_waiters_thread(void *arg)
{
	struct two_waiters_ctx *ctx = (struct two_waiters_ctx *)arg;
	int status;

	complete(&ctx->child_release);
	ctx->thread_result = wait4_core(-1, 0, &status, nullptr);
	complete(&ctx->thread_done);
	do_exit(0);
}

static int two_waiters_leader(void *arg)
{
	struct two_waiters_ctx *ctx = (struct two_waiters_ctx *)arg;
	int status;

	ctx->child_nr = user_thread_spawn(exit_child_on_release, &ctx->child_release, SIGCHLD);
	if (ctx->child_nr < 0)
		do_exit(wait_status_exited(1));
	if (user_thread_spawn(two_waiters_thread, ctx, EXIT_CASE_THREAD_FLAGS) < 0) {
		complete(&ctx->child_release);
		do_exit(wait_status_exited(2));
	}
	ctx->leader_result = wait4_core(-1, 0, &status, nullptr);
	wait_for_completion(&ctx->thread_done);
	do_exit(0);
}

static bool exit_case_two_waiters(const char *name)
{
	struct two_waiters_ctx ctx = {};
	int status = -1;

	init_completion(&ctx.child_release);
	init_completion(&ctx.thread_done);
	int nr = user_thread_spawn(two_waiters_leader, &ctx, SIGCHLD);
	if (nr < 0 || wait4_core(nr, 0, &status, nullptr) != nr || status != 0) {
		boottest_fail(name, "parent %d ended with %#x", nr, status);
		return false;
	}
	long a = ctx.leader_result, b = ctx.thread_result;
	if (!((a == ctx.child_nr && b == -ECHILD) || (b == ctx.child_nr && a == -ECHILD))) {
		boottest_fail(name, "child %d: leader %ld, thread %ld", ctx.child_nr, a, b);
		return false;
	}
	return true;
}

// A parent that ignores SIGCHLD never sees its children as zombies.
struct sigchld_ign_ctx {
	long wait_result;
	int spawned;
};

static int sigchld_ign_parent(void *arg)
{
	struct sigchld_ign_ctx *ctx = (struct sigchld_ign_ctx *)arg;
	int status;

	kernel_sigaction(SIGCHLD, SIG_IGN);
	for (int i = 0; i < 3; i++)
		if (user_thread_spawn(exit_child_code, (void *)(uintptr_t)i, SIGCHLD) > 0)
			ctx->spawned++;
	ctx->wait_result = wait4_core(-1, 0, &status, nullptr);
	do_exit(0);
}

static bool exit_case_sigchld_ignored(const char *name)
{
	struct sigchld_ign_ctx ctx = {};
	int status = -1;

	int nr = user_thread_spawn(sigchld_ign_parent, &ctx, SIGCHLD);
	if (nr < 0 || wait4_core(nr, 0, &status, nullptr) != nr) {
		boottest_fail(name, "parent %d not reaped", nr);
		return false;
	}
	if (ctx.spawned != 3 || ctx.wait_result != -ECHILD) {
		boottest_fail(name, "%d children, wait %ld", ctx.spawned, ctx.wait_result);
		return false;
	}
	return true;
}

// The leader exits before its thread: it is reported only when the thread is gone, with the
// status of the group's last thread.
struct zombie_leader_ctx {
	struct completion_event thread_release;
	struct task_struct *leader;
};

static int zombie_leader_thread(void *arg)
{
	struct zombie_leader_ctx *ctx = (struct zombie_leader_ctx *)arg;

	wait_for_completion(&ctx->thread_release);
	do_exit(wait_status_exited(4));
}

static int zombie_leader_fn(void *arg)
{
	struct zombie_leader_ctx *ctx = (struct zombie_leader_ctx *)arg;

	ctx->leader = current;
	if (user_thread_spawn(zombie_leader_thread, ctx, EXIT_CASE_THREAD_FLAGS) < 0)
		ctx->leader = nullptr;
	do_exit(wait_status_exited(3));
}

static bool exit_case_zombie_leader(const char *name)
{
	struct zombie_leader_ctx ctx = {};
	int status = -1;

	init_completion(&ctx.thread_release);
	int nr = user_thread_spawn(zombie_leader_fn, &ctx, SIGCHLD);
	if (nr < 0) {
		boottest_fail(name, "spawn: %d", nr);
		return false;
	}
	// The leader stays referenced by its running thread's group until that thread ends.
	while (!READ_ONCE(ctx.leader))
		schedule_timeout_uninterruptible(1);
	bool zombie = exit_case_zombie_wait(ctx.leader);
	long early = wait4_core(nr, WNOHANG, &status, nullptr);
	complete(&ctx.thread_release);
	long ret = wait4_core(nr, 0, &status, nullptr);
	if (!zombie || early != 0 || ret != nr || status != 0x400) {
		boottest_fail(name, "zombie %d, early %ld, wait %ld status %#x", zombie, early, ret, status);
		return false;
	}
	return true;
}

static bool exit_case_wnowait(const char *name)
{
	struct wait_result res;
	int status = -1;

	int nr = user_thread_spawn(exit_child_code, (void *)9, SIGCHLD);
	if (nr < 0) {
		boottest_fail(name, "spawn: %d", nr);
		return false;
	}
	long first = waitid_core(P_PID, nr, WEXITED | WNOWAIT, &res, nullptr);
	if (first != nr || res.result_pid != nr || res.result_cause != CLD_EXITED || res.result_status != 9) {
		boottest_fail(name, "waitid %ld: pid %d cause %d status %d", first, res.result_pid,
			      res.result_cause, res.result_status);
		return false;
	}
	long second = wait4_core(nr, 0, &status, nullptr);
	if (second != nr || status != 0x900) {
		boottest_fail(name, "wait4 after WNOWAIT %ld status %#x", second, status);
		return false;
	}
	return true;
}

// Orphans: to a live thread of the parent's group first, else the nearest child subreaper,
// else PID 1.
struct orphan_ctx {
	struct completion_event child_release;
	struct completion_event thread_release;
	struct completion_event parent_release;
	struct task_struct *child;
	struct task_struct *thread;
	struct task_struct *parent;
	long thread_wait;
	int child_nr;
};

static int orphan_child(void *arg)
{
	struct orphan_ctx *ctx = (struct orphan_ctx *)arg;

	ctx->child = current;
	wait_for_completion(&ctx->child_release);
	do_exit(wait_status_exited(6));
}

static int orphan_thread(void *arg)
{
	struct orphan_ctx *ctx = (struct orphan_ctx *)arg;
	int status;

	ctx->thread = current;
	wait_for_completion(&ctx->thread_release);
	complete(&ctx->child_release);
	ctx->thread_wait = wait4_core(-1, 0, &status, nullptr);
	do_exit(0);
}

// The parent: a child, a thread when asked, then it waits for its release and exits.
static int orphan_parent(void *arg)
{
	struct orphan_ctx *ctx = (struct orphan_ctx *)arg;

	ctx->parent = current;
	ctx->child_nr = user_thread_spawn(orphan_child, ctx, SIGCHLD);
	wait_for_completion(&ctx->parent_release);
	do_exit(0);
}

static int orphan_parent_with_thread(void *arg)
{
	struct orphan_ctx *ctx = (struct orphan_ctx *)arg;

	if (user_thread_spawn(orphan_thread, ctx, EXIT_CASE_THREAD_FLAGS) < 0)
		complete(&ctx->thread_release);
	return orphan_parent(arg);
}

static void orphan_ctx_init(struct orphan_ctx *ctx)
{
	*ctx = {};
	init_completion(&ctx->child_release);
	init_completion(&ctx->thread_release);
	init_completion(&ctx->parent_release);
}

// Until both child and parent recorded themselves.
static void orphan_ready_wait(struct orphan_ctx *ctx, bool thread)
{
	while (!READ_ONCE(ctx->child) || !READ_ONCE(ctx->parent) || (thread && !READ_ONCE(ctx->thread)))
		schedule_timeout_uninterruptible(1);
}

static bool orphan_to_thread(const char *name)
{
	struct orphan_ctx ctx;
	int status = -1;

	orphan_ctx_init(&ctx);
	int nr = user_thread_spawn(orphan_parent_with_thread, &ctx, SIGCHLD);
	if (nr < 0) {
		boottest_fail(name, "spawn: %d", nr);
		return false;
	}
	orphan_ready_wait(&ctx, true);
	complete(&ctx.parent_release);
	bool zombie = exit_case_zombie_wait(ctx.parent);
	struct task_struct *adopter = READ_ONCE(ctx.child->natural_parent);
	complete(&ctx.thread_release);
	long ret = wait4_core(nr, 0, &status, nullptr);
	if (!zombie || adopter != ctx.thread || ret != nr || ctx.thread_wait != ctx.child_nr) {
		boottest_fail(name, "adopted by the thread %d, thread reaped %ld of %d", adopter == ctx.thread,
			      ctx.thread_wait, ctx.child_nr);
		return false;
	}
	return true;
}

struct subreaper_ctx {
	struct orphan_ctx orphan;
	struct task_struct *subreaper;
	struct task_struct *adopter;
	long parent_wait, child_wait;
};

static int subreaper_fn(void *arg)
{
	struct subreaper_ctx *sctx = (struct subreaper_ctx *)arg;
	struct orphan_ctx *ctx = &sctx->orphan;
	int status;

	sctx->subreaper = current;
	int nr = user_thread_spawn(orphan_parent, ctx, SIGCHLD);
	orphan_ready_wait(ctx, false);
	// As the subreaper control does: this group is marked, its descendants learn they have one.
	current->signal_rec->is_child_subreaper = 1;
	current->signal_rec->has_child_subreaper = 1;
	ctx->parent->signal_rec->has_child_subreaper = 1;
	complete(&ctx->parent_release);
	sctx->parent_wait = wait4_core(nr, 0, &status, nullptr) == nr;
	sctx->adopter = READ_ONCE(ctx->child->natural_parent);
	complete(&ctx->child_release);
	sctx->child_wait = wait4_core(ctx->child_nr, 0, &status, nullptr) == ctx->child_nr;
	do_exit(0);
}

static bool orphan_to_subreaper(const char *name)
{
	struct subreaper_ctx sctx = {};
	int status = -1;

	orphan_ctx_init(&sctx.orphan);
	int nr = user_thread_spawn(subreaper_fn, &sctx, SIGCHLD);
	if (nr < 0 || wait4_core(nr, 0, &status, nullptr) != nr) {
		boottest_fail(name, "subreaper %d not reaped", nr);
		return false;
	}
	if (sctx.adopter != sctx.subreaper || !sctx.parent_wait || !sctx.child_wait) {
		boottest_fail(name, "adopted by the subreaper %d, reaped parent %ld child %ld",
			      sctx.adopter == sctx.subreaper, sctx.parent_wait, sctx.child_wait);
		return false;
	}
	return true;
}

static bool orphan_to_init(const char *name)
{
	struct orphan_ctx ctx;
	int status = -1;

	orphan_ctx_init(&ctx);
	int nr = user_thread_spawn(orphan_parent, &ctx, SIGCHLD);
	if (nr < 0) {
		boottest_fail(name, "spawn: %d", nr);
		return false;
	}
	orphan_ready_wait(&ctx, false);
	complete(&ctx.parent_release);
	long parent = wait4_core(nr, 0, &status, nullptr);
	struct task_struct *adopter = READ_ONCE(ctx.child->natural_parent);
	complete(&ctx.child_release);
	long child = wait4_core(ctx.child_nr, 0, &status, nullptr);
	if (parent != nr || adopter != current || child != ctx.child_nr || status != 0x600) {
		boottest_fail(name, "parent %ld, adopted by PID 1 %d, child %ld status %#x", parent,
			      adopter == current, child, status);
		return false;
	}
	return true;
}

static bool exit_case_orphans(const char *name)
{
	return orphan_to_thread(name) && orphan_to_subreaper(name) && orphan_to_init(name);
}

static void exit_case_run(const char *name, bool (*fn)(const char *))
{
	if (fn(name))
		boottest_pass(name);
}

static void boottest_proc_exit(const char *)
{
	if (current->tgid != 1 || !current->signal_rec) {
		boottest_fail("proc/exit", "runs in task %d (signal record %p), not PID 1 with one",
			      current->tgid, current->signal_rec);
		return;
	}
	exit_case_run("proc/exit-codes", exit_case_codes);
	exit_case_run("proc/exit-wnohang", exit_case_wnohang);
	exit_case_run("proc/exit-two-waiters", exit_case_two_waiters);
	exit_case_run("proc/exit-sigchld-ignored", exit_case_sigchld_ignored);
	exit_case_run("proc/exit-zombie-leader", exit_case_zombie_leader);
	exit_case_run("proc/exit-wnowait", exit_case_wnowait);
	exit_case_run("proc/exit-orphans", exit_case_orphans);
	int status;
	long left = wait4_core(-1, WNOHANG, &status, nullptr);
	if (left != -ECHILD)
		boottest_fail("proc/exit-none-left", "wait4 %ld", left);
	else
		boottest_pass("proc/exit-none-left");
}
BOOTTEST_CASE(proc_exit, "proc/exit", boottest_proc_exit, BOOTTEST_GROUP);

// PID 1 exits with code 3: the kernel panics with the init message.
static void boottest_init_exit(const char *)
{
	do_exit(wait_status_exited(3));
}
BOOTTEST_CASE(init_exit, "init-exit", boottest_init_exit, 1);
