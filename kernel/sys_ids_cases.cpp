// Start-up case of the id calls (test image): in a child of its own, the no-change forms of the
// setters, the 16-bit forms, and what a process that left root may no longer do.
#include <zantor/completion.h>
#include <zantor/cred.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/syscalls.h>

#include "boottest/boottest.h"

struct setid_run {
	struct completion_event done;
	const char *wrong;
	long value;
};

static const char *setid_rows(struct setid_run *run)
{
	const struct cred *before = current_cred();
	u32 uid = before->uid, euid = before->euid, suid = before->suid;

	if (uid != 0 || euid != 0)
		return "the child does not start as root";
	if ((run->value = sys_setreuid(-1, -1)) != 0)
		return "setreuid(-1, -1)";
	if (current_cred()->uid != uid || current_cred()->euid != euid || current_cred()->suid != suid)
		return "setreuid(-1, -1) changed an id";
	if ((run->value = sys_setresuid(uid, euid, suid)) != 0)
		return "setresuid to the same ids";
	if ((run->value = sys_setfsuid(-1)) != (long)current_cred()->fsuid)
		return "setfsuid(-1) does not return the fsuid";
	if ((run->value = sys_setreuid16(0xffff, 0xffff)) != 0 || current_cred()->uid != uid)
		return "setreuid16(0xffff, 0xffff)";
	if ((run->value = sys_setgid(-1)) != -EINVAL)
		return "setgid(-1) is not -EINVAL";
	if ((run->value = sys_setresuid(70000, 70000, 70000)) != 0)
		return "setresuid(70000, 70000, 70000)";
	if ((run->value = sys_getuid()) != 70000 || (run->value = sys_geteuid16()) != 65534)
		return "uid 70000 as read by getuid and geteuid16";
	if ((run->value = sys_setuid(0)) != -EPERM)
		return "setuid(0) after leaving root";
	if ((run->value = sys_setpriority(0, 0, -5)) != -EACCES)
		return "lowering nice after leaving root";
	if ((run->value = sys_setfsuid(0)) != 70000 || current_cred()->fsuid != 70000)
		return "setfsuid(0) after leaving root changed the fsuid";
	return nullptr;
}

static int setid_child(void *arg)
{
	struct setid_run *run = (struct setid_run *)arg;

	run->wrong = setid_rows(run);
	complete(&run->done);
	task_dead_schedule();
}

static void case_ns_setid(const char *name)
{
	struct setid_run run = {};
	struct task_struct *p;

	init_completion(&run.done);
	p = task_spawn_ref(setid_child, &run, nullptr, SIGCHLD, false);
	if (IS_ERR(p))
		return boottest_fail(name, "creation: %ld", PTR_ERR(p));
	wait_for_completion(&run.done);
	while (READ_ONCE(p->state) != STATE_DEAD)
		schedule_timeout_uninterruptible(1);
	task_ref_put(p);
	if (run.wrong)
		return boottest_fail(name, "%s: %ld", run.wrong, run.value);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_setid, "proc/ns-setid", case_ns_setid, BOOTTEST_GROUP);
