// Start-up cases of limits, priorities and process ids (test image; joined with the creation
// core): the first task's limits from the thread ceiling, the limit rules of prlimit_apply,
// setpriority and getpriority on the running task, and its ids as the id calls report them.
#include <zantor/errno.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/slab.h>
#include <zantor/string.h>
#include <zantor/syscalls.h>

#include "boottest/boottest.h"

// The task whose limits the case changes: the running task when it has a group record, else a
// bare record pair of its own holding the first task's limits (only what prlimit_apply reads).
struct limits_fixture {
	struct task_struct *task;
	struct task_struct *own_task;
	struct signal_record *own_sig;
};

static bool limits_fixture_get(struct limits_fixture *f)
{
	*f = {};
	if (current->signal_rec) {
		f->task = current;
		return true;
	}
	f->own_task = (struct task_struct *)kmalloc(sizeof(*f->own_task), GFP_KERNEL);
	f->own_sig = (struct signal_record *)kmalloc(sizeof(*f->own_sig), GFP_KERNEL);
	if (!f->own_task || !f->own_sig) {
		kfree(f->own_task);
		kfree(f->own_sig);
		return false;
	}
	memset(f->own_task, 0, sizeof(*f->own_task));
	memset(f->own_sig, 0, sizeof(*f->own_sig));
	spin_lock_init(&f->own_task->task_self_lock);
	f->own_task->leader = f->own_task;
	f->own_task->signal_rec = f->own_sig;
	rlimit_initial_table(f->own_sig->limits, 64);
	f->task = f->own_task;
	return true;
}

static void limits_fixture_put(struct limits_fixture *f)
{
	kfree(f->own_task);
	kfree(f->own_sig);
}

static void case_ns_limits(const char *name)
{
	struct resource_limit saved, now;
	struct resource_limit bad = { 10, 5 };
	struct resource_limit too_many_files = { 1024, NR_OPEN_DEFAULT + 1 };
	struct resource_limit lowered = { 0, 100 };
	struct resource_limit unlimited_core = { 0, LIMIT_UNLIMITED };
	struct limits_fixture f;
	const char *wrong = nullptr;

	// The first task's process and pending-signal limits: half the thread ceiling.
	u32 half = (u32)READ_ONCE(threads_max) / 2;
	if (task_rlimit(&init_task, RLIMIT_NPROC) != half || task_rlimit_max(&init_task, RLIMIT_NPROC) != half ||
	    task_rlimit(&init_task, RLIMIT_SIGPENDING) != half ||
	    task_rlimit_max(&init_task, RLIMIT_SIGPENDING) != half)
		return boottest_fail(name, "process and pending-signal limits %u and %u, threads-max %d",
				     task_rlimit(&init_task, RLIMIT_NPROC),
				     task_rlimit(&init_task, RLIMIT_SIGPENDING), threads_max);
	if (!limits_fixture_get(&f))
		return boottest_fail(name, "no memory for the fixture");
	struct task_struct *t = f.task;
	if (prlimit_apply(t, RESOURCE_LIMIT_COUNT, nullptr, &now) != -EINVAL)
		wrong = "resource 16 accepted";
	else if (prlimit_apply(t, RLIMIT_CORE, nullptr, &saved))
		wrong = "reading the core limit failed";
	else if (prlimit_apply(t, RLIMIT_CORE, &bad, nullptr) != -EINVAL)
		wrong = "soft above hard accepted";
	else if (prlimit_apply(t, RLIMIT_NOFILE, &too_many_files, nullptr) != -EPERM)
		wrong = "an open-files hard limit above the file-table ceiling accepted";
	else if (prlimit_apply(t, RLIMIT_CORE, &lowered, &now) || now.soft != saved.soft ||
		 now.hard != saved.hard)
		wrong = "lowering the hard limit failed or reported the wrong old value";
	else if (task_rlimit(t, RLIMIT_CORE) != 0 || task_rlimit_max(t, RLIMIT_CORE) != 100)
		wrong = "the lowered limit is not in the table";
	// Raising the hard limit back needs CAP_RESOURCE_OVERRIDE, which the boot credentials hold.
	else if (prlimit_apply(t, RLIMIT_CORE, &unlimited_core, nullptr))
		wrong = "raising the hard limit as root failed";
	if (!wrong)
		(void)prlimit_apply(t, RLIMIT_CORE, &saved, nullptr);
	limits_fixture_put(&f);
	if (wrong)
		return boottest_fail(name, "%s", wrong);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_limits, "proc/ns-limits", case_ns_limits, BOOTTEST_GROUP);

static void case_ns_priority(const char *name)
{
	int nice = current->nice_prio - 120;
	long before = sys_getpriority(0, 0);
	const char *wrong = nullptr;

	if (before != 20 - nice)
		return boottest_fail(name, "getpriority %ld for nice %d", before, nice);
	if (sys_getpriority(3, 0) != -EINVAL || sys_setpriority(3, 0, 0) != -EINVAL)
		wrong = "an unknown which accepted";
	else if (sys_getpriority(0, 0x7ffffff0) != -ESRCH || sys_setpriority(0, 0x7ffffff0, 0) != -ESRCH)
		wrong = "a missing process found";
	else if (sys_setpriority(0, 0, 5) || sys_getpriority(0, 0) != 15)
		wrong = "nice 5 not reported as 15";
	else if (sys_setpriority(0, 0, 100) || sys_getpriority(0, 0) != 1)
		wrong = "nice above 19 not clamped to 19";
	(void)sys_setpriority(0, 0, nice);
	if (!wrong && sys_getpriority(0, 0) != before)
		wrong = "the nice value was not restored";
	if (wrong)
		return boottest_fail(name, "%s", wrong);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_priority, "proc/ns-priority", case_ns_priority, BOOTTEST_GROUP);

static void case_ns_ids_calls(const char *name)
{
	if (sys_getpid() != current->tgid || sys_gettid() != current->pid)
		return boottest_fail(name, "getpid %ld gettid %ld for %d/%d", sys_getpid(), sys_gettid(),
				     current->tgid, current->pid);
	if (sys_getpgid(0) != sys_getpgrp() || sys_getpgid(0x7ffffff0) != -ESRCH ||
	    sys_getsid(0x7ffffff0) != -ESRCH)
		return boottest_fail(name, "process-group reads");
	if (sys_setpgid(0, -1) != -EINVAL)
		return boottest_fail(name, "a negative process group accepted");
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_ids_calls, "proc/ns-ids-calls", case_ns_ids_calls, BOOTTEST_GROUP);
