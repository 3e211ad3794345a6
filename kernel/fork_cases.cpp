// Start-up cases of process creation (test image, "boottest.run=proc-fork"): numbers, relations and
// counts of new processes and threads, the refused flag combinations, the restart on a pending
// signal, the thread limit, the user's process limit and requested numbers without the
// capability, the boot task's group and session 0, and the undo path after each step of the
// core. They run in PID 1, which parents the children; each child waits for its release and
// ends itself.
#include <zantor/completion.h>
#include <zantor/cred.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/fs_struct.h>
#include <zantor/pid.h>
#include <zantor/rcupdate.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/syscalls.h>
#include <zantor/sprintf.h>
#include <zantor/ucount.h>

#include "boottest/boottest.h"
#include "sched/sched.h"

struct fork_child {
	struct completion_event release;
};

static int fork_child_fn(void *arg)
{
	struct fork_child *c = (struct fork_child *)arg;

	wait_for_completion(&c->release);
	task_dead_schedule();
}

// A child of the calling task running fork_child_fn, with a reference for the caller.
static struct task_struct *fork_child_start(struct fork_child *c, unsigned long flags)
{
	init_completion(&c->release);
	return task_spawn_ref(fork_child_fn, c, nullptr, flags, false);
}

// Releases the child and waits until it is gone (c lives on the caller's stack): a process is
// reaped, a thread or a task without a group ends by itself.
static void fork_child_end(struct fork_child *c, struct task_struct *p)
{
	bool process = p->signal_rec && p->leader == p;
	int nr = p->pid;

	complete(&c->release);
	if (process) {
		int status = 0;
		(void)task_wait_pid(nr, &status);
	}
	while (READ_ONCE(p->state) != STATE_DEAD)
		schedule_timeout_uninterruptible(1);
	task_ref_put(p);
}

static const char *fork_relations_wrong(struct task_struct *p)
{
	if (p->tgid != p->pid || p->leader != p)
		return "a process leads its own group";
	if (p->natural_parent != current || p->notify_parent != current)
		return "the creator is the parent";
	if (!(p->task_flags & TF_FORKED_NO_EXEC))
		return "TF_FORKED_NO_EXEC not set";
	if (refcount_read(&p->rcu_ref_count) != 2)
		return "rcu_ref_count is not 2";
	if (p->exit_notify_signal != SIGCHLD)
		return "exit signal is not the requested SIGCHLD";
	if (pid_task(p->own_pid, PIDTYPE_PID) != p || pid_task(p->own_pid, PIDTYPE_TGID) != p)
		return "not attached to its PID";
	return nullptr;
}

static void case_fork_numbers(const char *name)
{
	// Another creation (a worker thread) may take a number in between: a few tries.
	for (int attempt = 0; attempt < 5; attempt++) {
		struct fork_child c[3];
		struct task_struct *p[3];
		for (int i = 0; i < 3; i++) {
			p[i] = fork_child_start(&c[i], SIGCHLD);
			if (IS_ERR(p[i])) {
				for (int j = 0; j < i; j++)
					fork_child_end(&c[j], p[j]);
				return boottest_fail(name, "creation: %ld", PTR_ERR(p[i]));
			}
		}
		const char *wrong = nullptr;
		for (int i = 0; i < 3 && !wrong; i++)
			wrong = fork_relations_wrong(p[i]);
		bool consecutive = p[1]->pid == p[0]->pid + 1 && p[2]->pid == p[1]->pid + 1;
		int pids[3] = { p[0]->pid, p[1]->pid, p[2]->pid };
		for (int i = 0; i < 3; i++)
			fork_child_end(&c[i], p[i]);
		if (wrong)
			return boottest_fail(name, "%s", wrong);
		if (consecutive)
			return boottest_pass(name);
		if (attempt == 4)
			return boottest_fail(name, "numbers %d %d %d", pids[0], pids[1], pids[2]);
	}
}

static void case_fork_thread(const char *name)
{
	struct fork_child c;
	struct task_struct *p = fork_child_start(&c, CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP);

	if (IS_ERR(p))
		return boottest_fail(name, "creation: %ld", PTR_ERR(p));
	const char *wrong = nullptr;
	if (p->tgid != current->tgid || p->leader != current->leader)
		wrong = "a thread joins the caller's group";
	else if (p->pid == p->tgid)
		wrong = "a thread has a number of its own";
	else if (p->exit_notify_signal != -1)
		wrong = "a thread's exit signal is -1";
	else if (p->natural_parent != current->natural_parent)
		wrong = "a thread's parent is the caller's parent";
	else if (pid_task(p->own_pid, PIDTYPE_PID) != p)
		wrong = "not attached to its PID";
	fork_child_end(&c, p);
	if (wrong)
		return boottest_fail(name, "%s", wrong);
	boottest_pass(name);
}

static int fork_vfork_child(void *arg)
{
	// The parent must still be waiting when this sleep ends.
	schedule_timeout_uninterruptible(5);
	WRITE_ONCE(*(int *)arg, 1);
	task_dead_schedule();
}

// A vfork-style creation returns only once the child gave its address space up (at its exit).
static void case_fork_vfork_wait(const char *name)
{
	static int child_done;

	WRITE_ONCE(child_done, 0);
	int nr = user_thread_spawn(fork_vfork_child, &child_done, CLONE_VFORK_WAIT | SIGCHLD);
	if (nr < 0)
		return boottest_fail(name, "creation: %d", nr);
	int done = READ_ONCE(child_done);
	int status = 0;
	long reaped = task_wait_pid(nr, &status);
	if (!done)
		return boottest_fail(name, "the creator went on before the child's release");
	if (reaped != nr)
		return boottest_fail(name, "reaping: %ld", reaped);
	boottest_pass(name);
}

static int fork_never_runs(void *)
{
	task_dead_schedule();
}

static long fork_try(u64 flags, int tid = 0)
{
	struct clone_request req = {};

	req.flags = flags;
	if (tid) {
		req.tid_array[0] = tid;
		req.tid_array_len = 1;
	}
	req.thread_fn = fork_never_runs;
	struct task_struct *p = copy_task(nullptr, 0, -1, &req);
	if (IS_ERR(p))
		return PTR_ERR(p);
	// Not expected: let it run to its end.
	task_first_wake(p);
	return 0;
}

struct fork_flag_row {
	const char *what;
	u64 flags;
};

static void case_fork_flags(const char *name)
{
	static const struct fork_flag_row rows[] = {
		{ "SHARE_SIGHAND without SHARE_VM", CLONE_SHARE_SIGHAND },
		{ "SAME_GROUP without SHARE_SIGHAND", CLONE_SAME_GROUP | CLONE_SHARE_VM },
		{ "NEW_USER_NS with SHARE_FS", CLONE_NEW_USER_NS | CLONE_SHARE_FS },
		{ "NEW_MOUNT_NS with SHARE_FS", CLONE_NEW_MOUNT_NS | CLONE_SHARE_FS },
		{ "SAME_GROUP with NEW_PID_NS",
		  CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM | CLONE_NEW_PID_NS },
	};
	// Records of earlier children may still be on their way out: a few tries.
	bool same = false;
	for (int attempt = 0; attempt < 3 && !same; attempt++) {
		rcu_barrier();
		int before = READ_ONCE(task_records_live);
		for (const struct fork_flag_row &row : rows) {
			long ret = fork_try(row.flags);
			if (ret != -EINVAL)
				return boottest_fail(name, "%s: %ld", row.what, ret);
		}
		rcu_barrier();
		same = READ_ONCE(task_records_live) == before;
	}
	if (!same)
		return boottest_fail(name, "a refused creation allocated a record");
	boottest_pass(name);
}

static void case_fork_pending_signal(const char *name)
{
	__atomic_fetch_or(&current->thread_flags, (unsigned long)THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	long ret = fork_try(0);
	__atomic_fetch_and(&current->thread_flags, ~(unsigned long)THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	if (ret != -ERESTARTNOINTR)
		return boottest_fail(name, "returned %ld", ret);
	boottest_pass(name);
}

static void case_fork_threads_max(const char *name)
{
	int saved = threads_max;

	WRITE_ONCE(threads_max, READ_ONCE(task_count));
	long ret = fork_try(0);
	WRITE_ONCE(threads_max, saved);
	if (ret != -EAGAIN)
		return boottest_fail(name, "returned %ld", ret);
	boottest_pass(name);
}

// PID 1 (the caller), kthreadd and a new child are in the boot task's group and session 0,
// which a lookup of 0 never finds; the boot task is on none of its lists.
static void case_fork_boot_group(const char *name)
{
	if (sys_getpgid(0) != 0 || sys_getsid(0) != 0 || sys_getpgid(2) != 0 || sys_getsid(2) != 0)
		return boottest_fail(name, "PID 1: group %ld session %ld, kthreadd: group %ld session %ld",
				     sys_getpgid(0), sys_getsid(0), sys_getpgid(2), sys_getsid(2));
	if (find_vpid(0))
		return boottest_fail(name, "a lookup of 0 found a record");
	struct fork_child c;
	struct task_struct *p = fork_child_start(&c, SIGCHLD);
	if (IS_ERR(p))
		return boottest_fail(name, "creation: %ld", PTR_ERR(p));
	const char *wrong = nullptr;
	if (p->group_pids[PIDTYPE_PGID] != &init_struct_pid || p->group_pids[PIDTYPE_SID] != &init_struct_pid)
		wrong = "the child did not inherit group and session 0";
	else if (hlist_unhashed(&p->pid_type_links[PIDTYPE_PGID]) ||
		 hlist_unhashed(&p->pid_type_links[PIDTYPE_SID]))
		wrong = "the child is not on group 0's lists";
	else if (!hlist_unhashed(&init_task.pid_type_links[PIDTYPE_PGID]))
		wrong = "the boot task is on group 0's list";
	fork_child_end(&c, p);
	if (wrong)
		return boottest_fail(name, "%s", wrong);
	if (refcount_read(&init_struct_pid.refs) < 1)
		return boottest_fail(name, "group 0's count fell to %d", (int)refcount_read(&init_struct_pid.refs));
	boottest_pass(name);
}

struct fork_nproc {
	struct fork_child child;
	struct completion_event done;
	long setuid_ret;
	long tid_ret;
	long nproc_ret;
	long count_before;
	long count_after;
};

// In a child: become uid 1000 (which drops every capability), ask for a PID number, then
// create with RLIMIT_NPROC below the user's count.
static int fork_nproc_fn(void *arg)
{
	struct fork_nproc *n = (struct fork_nproc *)arg;

	n->setuid_ret = sys_setresuid(1000, 1000, 1000);
	if (!n->setuid_ret) {
		n->tid_ret = fork_try(0, 299);
		current->signal_rec->limits[RLIMIT_NPROC].soft = 1;
		n->count_before = ucount_rlimit_read(current_cred()->counts, UCOUNT_RLIMIT_NPROC);
		n->nproc_ret = fork_try(0);
		n->count_after = ucount_rlimit_read(current_cred()->counts, UCOUNT_RLIMIT_NPROC);
	}
	complete(&n->done);
	wait_for_completion(&n->child.release);
	task_dead_schedule();
}

static void case_fork_nproc(const char *name)
{
	struct fork_nproc n = {};

	init_completion(&n.done);
	init_completion(&n.child.release);
	struct task_struct *p = task_spawn_ref(fork_nproc_fn, &n, nullptr, SIGCHLD, false);
	if (IS_ERR(p))
		return boottest_fail(name, "creation: %ld", PTR_ERR(p));
	wait_for_completion(&n.done);
	fork_child_end(&n.child, p);
	if (n.setuid_ret)
		return boottest_fail(name, "setresuid 1000: %ld", n.setuid_ret);
	if (n.tid_ret != -EPERM)
		return boottest_fail(name, "requested number without CAP_RESTORE_PROCESSES: %ld", n.tid_ret);
	if (n.nproc_ret != -EAGAIN)
		return boottest_fail(name, "uid 1000 over RLIMIT_NPROC: %ld", n.nproc_ret);
	if (n.count_after != n.count_before)
		return boottest_fail(name, "process count %ld -> %ld", n.count_before, n.count_after);
	boottest_pass(name);
}

struct fork_counts {
	int tasks;
	int records;
	unsigned int pids;
	unsigned long forks;
	int fs_users;
	int sighand_tables;
	int signal_records;
	int fs_records;
	int processes;
	long user_processes;
};

static void fork_counts_read(struct fork_counts *c)
{
	rcu_barrier();
	c->tasks = READ_ONCE(task_count);
	c->records = READ_ONCE(task_records_live);
	c->pids = READ_ONCE(init_pid_ns.allocated_count);
	c->forks = READ_ONCE(forks_total);
	c->fs_users = current->fs ? READ_ONCE(current->fs->users) : -1;
	c->sighand_tables = READ_ONCE(sighand_tables_live);
	c->signal_records = READ_ONCE(signal_records_live);
	c->fs_records = READ_ONCE(fs_records_live);
	c->processes = process_count_sum();
	const struct cred *cred = current->objective_cred;
	c->user_processes = cred && cred->counts ? ucount_rlimit_read(cred->counts, UCOUNT_RLIMIT_NPROC) : -1;
}

static bool fork_counts_equal(const struct fork_counts *a, const struct fork_counts *b)
{
	return a->tasks == b->tasks && a->records == b->records && a->pids == b->pids &&
	       a->forks == b->forks && a->fs_users == b->fs_users &&
	       a->sighand_tables == b->sighand_tables && a->signal_records == b->signal_records &&
	       a->fs_records == b->fs_records && a->processes == b->processes &&
	       a->user_processes == b->user_processes;
}

static void fork_counts_fail(const char *name, const char *what, const struct fork_counts *b,
			     const struct fork_counts *a)
{
	boottest_fail(name,
		      "%s: tasks %d->%d, records %d->%d, pids %#x->%#x, forks %lu->%lu, fs users %d->%d, "
		      "handler tables %d->%d, signal records %d->%d, fs records %d->%d, processes %d->%d, "
		      "user processes %ld->%ld",
		      what, b->tasks, a->tasks, b->records, a->records, b->pids, a->pids, b->forks, a->forks,
		      b->fs_users, a->fs_users, b->sighand_tables, a->sighand_tables, b->signal_records,
		      a->signal_records, b->fs_records, a->fs_records, b->processes, a->processes,
		      b->user_processes, a->user_processes);
}

// The core fails after each of its steps in turn; nothing it made may stay behind.
static void case_fork_undo(const char *name)
{
	for (int step = 1; step <= COPY_TASK_HOOK_STEPS; step++) {
		struct fork_counts before, after;
		long ret = 0;
		bool same = false;
		// Creations by other tasks may move the counts: a few tries per step.
		for (int attempt = 0; attempt < 3 && !same; attempt++) {
			fork_counts_read(&before);
			WRITE_ONCE(copy_task_hook_owner, current);
			WRITE_ONCE(copy_task_fail_after_step, step);
			ret = fork_try(CLONE_SHARE_FS);
			WRITE_ONCE(copy_task_fail_after_step, 0);
			WRITE_ONCE(copy_task_hook_owner, (struct task_struct *)nullptr);
			fork_counts_read(&after);
			same = fork_counts_equal(&before, &after);
		}
		if (ret != -ENOMEM)
			return boottest_fail(name, "step %d: returned %ld", step, ret);
		if (!same) {
			char what[16];
			snprintf(what, sizeof(what), "step %d", step);
			return fork_counts_fail(name, what, &before, &after);
		}
	}
	// And a creation after all that works.
	struct fork_child c;
	struct task_struct *p = fork_child_start(&c, SIGCHLD);
	if (IS_ERR(p))
		return boottest_fail(name, "creation after the failures: %ld", PTR_ERR(p));
	fork_child_end(&c, p);
	boottest_pass(name);
}

// Processes created and reaped give back their handler tables, signal and fs records, and
// their counts in the global and per-user process totals; only the number of creations grows.
static void case_fork_reap_counts(const char *name)
{
	constexpr int CHILDREN = 4;
	struct fork_counts before, after;
	bool same = false;

	// Creations by other tasks may move the counts: a few tries.
	for (int attempt = 0; attempt < 3 && !same; attempt++) {
		struct fork_child c[CHILDREN];
		struct task_struct *p[CHILDREN];
		fork_counts_read(&before);
		for (int i = 0; i < CHILDREN; i++) {
			p[i] = fork_child_start(&c[i], SIGCHLD);
			if (IS_ERR(p[i])) {
				for (int j = 0; j < i; j++)
					fork_child_end(&c[j], p[j]);
				return boottest_fail(name, "creation: %ld", PTR_ERR(p[i]));
			}
		}
		for (int i = 0; i < CHILDREN; i++)
			fork_child_end(&c[i], p[i]);
		// A record's release runs through chained RCU callbacks (stack, task, record).
		for (int i = 0; i < 3; i++)
			rcu_barrier();
		fork_counts_read(&after);
		after.forks -= CHILDREN;
		same = fork_counts_equal(&before, &after);
	}
	if (!same)
		return fork_counts_fail(name, "after reaping", &before, &after);
	boottest_pass(name);
}

static void boottest_proc_fork(const char *)
{
	case_fork_numbers("proc/fork-numbers");
	case_fork_thread("proc/fork-thread");
	case_fork_vfork_wait("proc/fork-vfork-wait");
	case_fork_flags("proc/fork-flags");
	case_fork_pending_signal("proc/fork-pending-signal");
	case_fork_reap_counts("proc/fork-reap-counts");
	case_fork_threads_max("proc/fork-threads-max");
	case_fork_nproc("proc/fork-nproc");
	case_fork_boot_group("proc/fork-boot-group");
	case_fork_undo("proc/fork-undo");
}
BOOTTEST_CASE(proc_fork, "proc/fork", boottest_proc_fork, BOOTTEST_GROUP);
