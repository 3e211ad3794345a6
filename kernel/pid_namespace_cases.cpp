// Start-up cases of PID namespaces (test image): a new namespace below the caller's numbers its
// first record 1 inside and another number outside, again 1 after a first allocation that
// failed at the outer level; only the caller's active namespace can have a child; 32 levels
// nest and the 33rd is refused.
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/pid_namespace.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/user_namespace.h>

#include "boottest/boottest.h"

static const char *pid_numbers_wrong(struct pid *pid, struct pid_namespace *ns, int inner)
{
	if (pid->level != ns->level)
		return "the record's level is not the namespace's";
	if (pid->level_numbers[ns->level].ns != ns || pid->level_numbers[ns->level].nr != inner)
		return "wrong number inside";
	if (pid->level_numbers[0].ns != &init_pid_ns || pid->level_numbers[0].nr <= 1)
		return "the outer number is not another one";
	return nullptr;
}

static void case_ns_pid_numbering(const char *name)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *ns = pid_ns_copy(NS_KIND_PID, current_user_ns(), active);
	int tids[2] = { 1, active->pid_max };
	const char *wrong = nullptr;
	struct pid *first, *second, *failed;

	if (IS_ERR(ns))
		return boottest_fail(name, "creation: %ld", PTR_ERR(ns));
	if (ns->level != active->level + 1 || ns->parent != active)
		wrong = "not a child of the caller's namespace";
	else if (pid_ns_copy(0, current_user_ns(), ns) != ns)
		wrong = "without the flag the namespace is not shared";
	if (!wrong) {
		put_pid_ns(ns);   // the shared reference just taken
		struct pid_namespace *grandchild = pid_ns_copy(NS_KIND_PID, current_user_ns(), ns);

		if (!IS_ERR(grandchild)) {
			put_pid_ns(grandchild);
			wrong = "a child of a namespace the caller is not in";
		} else if (PTR_ERR(grandchild) != -EINVAL) {
			wrong = "a child of a foreign namespace: not -EINVAL";
		}
	}
	if (wrong) {
		put_pid_ns(ns);
		return boottest_fail(name, "%s", wrong);
	}

	// The inner number 1 is taken, the outer one refused: nothing stays reserved.
	failed = pid_alloc(ns, tids, 2);
	if (!IS_ERR(failed)) {
		pid_free(failed);
		put_pid_ns(ns);
		return boottest_fail(name, "an impossible outer number was accepted");
	}
	first = pid_alloc(ns, nullptr, 0);
	if (IS_ERR(first)) {
		put_pid_ns(ns);
		return boottest_fail(name, "first allocation: %ld", PTR_ERR(first));
	}
	wrong = pid_numbers_wrong(first, ns, 1);
	second = wrong ? nullptr : pid_alloc(ns, nullptr, 0);
	if (IS_ERR(second)) {
		wrong = "second allocation failed";
		second = nullptr;
	} else if (second) {
		wrong = pid_numbers_wrong(second, ns, 2);
	}
	if (second)
		pid_free(second);
	pid_free(first);
	// The records are freed into the namespace's cache after a grace period: wait for that
	// before the namespace goes.
	rcu_barrier();
	put_pid_ns(ns);
	if (wrong)
		return boottest_fail(name, "%s", wrong);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_pid_numbering, "proc/ns-pid-numbering", case_ns_pid_numbering, BOOTTEST_GROUP);

// The nesting limit, in a kernel thread of its own that steps into each new namespace by
// taking a record allocated there as its own PID (numbers only: it is attached to nothing).
struct ns_nesting_run {
	struct completion_event done;
	int depth;
	long err;
};

static int ns_nesting_thread(void *arg)
{
	struct ns_nesting_run *run = (struct ns_nesting_run *)arg;
	struct pid_namespace *nss[PID_NS_MAX_LEVEL + 1];
	struct pid *pids[PID_NS_MAX_LEVEL + 1];
	struct pid *saved = current->own_pid;
	int depth = 0;

	run->err = 0;
	for (unsigned int i = 0; i <= PID_NS_MAX_LEVEL; i++) {
		struct pid_namespace *ns = pid_ns_copy(NS_KIND_PID, current_user_ns(),
						       task_active_pid_ns(current));
		struct pid *pid;

		if (IS_ERR(ns)) {
			run->err = PTR_ERR(ns);
			break;
		}
		pid = pid_alloc(ns, nullptr, 0);
		if (IS_ERR(pid)) {
			run->err = PTR_ERR(pid);
			put_pid_ns(ns);
			break;
		}
		nss[depth] = ns;
		pids[depth] = pid;
		depth++;
		WRITE_ONCE(current->own_pid, pid);
	}
	WRITE_ONCE(current->own_pid, saved);
	for (int i = depth - 1; i >= 0; i--)
		pid_free(pids[i]);
	rcu_barrier();
	for (int i = depth - 1; i >= 0; i--)
		put_pid_ns(nss[i]);
	run->depth = depth;
	complete(&run->done);
	task_dead_schedule();
}

static void case_ns_pid_nesting(const char *name)
{
	struct ns_nesting_run run;
	struct task_struct *p;

	init_completion(&run.done);
	p = task_spawn_ref(ns_nesting_thread, &run, "ns-nesting", 0, true);
	if (IS_ERR(p))
		return boottest_fail(name, "thread: %ld", PTR_ERR(p));
	wait_for_completion(&run.done);
	task_ref_put(p);
	if (run.depth != (int)PID_NS_MAX_LEVEL || run.err != -ENOSPC)
		return boottest_fail(name, "%d levels made, then %ld", run.depth, run.err);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_pid_nesting, "proc/ns-pid-nesting", case_ns_pid_nesting, BOOTTEST_GROUP);

// A child made with CLONE_NEW_PID_NS: number 1 in its namespace and its init there, another
// number outside; a creation refused after its number was taken leaves the next one 1 too.
struct ns_first_child {
	struct completion_event started;
	struct completion_event release;
	unsigned int level;
	int inner_nr;
	int outer_nr;
};

static int ns_first_child_fn(void *arg)
{
	struct ns_first_child *c = (struct ns_first_child *)arg;
	struct pid *pid = current->own_pid;

	c->level = pid->level;
	c->inner_nr = pid->level_numbers[pid->level].nr;
	c->outer_nr = pid->level_numbers[0].nr;
	complete(&c->started);
	wait_for_completion(&c->release);
	task_dead_schedule();
}

static void case_ns_pid_first_task(const char *name)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct ns_first_child c;
	struct task_struct *p;
	const char *wrong = nullptr;

	init_completion(&c.started);
	init_completion(&c.release);
	// Refused inside the tree lock, after the numbers were taken in the new namespace.
	WRITE_ONCE(copy_task_hook_owner, current);
	WRITE_ONCE(copy_task_fail_after_step, 10);
	p = task_spawn_ref(ns_first_child_fn, &c, nullptr, CLONE_NEW_PID_NS | SIGCHLD, false);
	WRITE_ONCE(copy_task_fail_after_step, 0);
	WRITE_ONCE(copy_task_hook_owner, nullptr);
	if (!IS_ERR(p))
		return boottest_fail(name, "the test hook did not refuse the creation");

	p = task_spawn_ref(ns_first_child_fn, &c, nullptr, CLONE_NEW_PID_NS | SIGCHLD, false);
	if (IS_ERR(p))
		return boottest_fail(name, "creation: %ld", PTR_ERR(p));
	wait_for_completion(&c.started);
	struct pid_namespace *ns = p->own_pid->level_numbers[p->own_pid->level].ns;
	if (c.level != active->level + 1 || ns->parent != active)
		wrong = "the child is not one level below the caller";
	else if (c.inner_nr != 1)
		wrong = "the first task is not 1 in its namespace";
	else if (c.outer_nr == 1 || p->pid != c.outer_nr)
		wrong = "the outer number is not another one";
	else if (ns->reaper != p)
		wrong = "the first task is not the namespace's init";
	// This init ends without the exit path: nothing is left for a clean-up to kill.
	WRITE_ONCE(ns->reaper, nullptr);
	complete(&c.release);
	while (READ_ONCE(p->state) != STATE_DEAD)
		schedule_timeout_uninterruptible(1);
	task_ref_put(p);
	if (wrong)
		return boottest_fail(name, "%s (level %u, numbers %d/%d)", wrong, c.level, c.inner_nr,
				     c.outer_nr);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_pid_first_task, "proc/ns-pid-first-task", case_ns_pid_first_task, BOOTTEST_GROUP);
