// The boot task until the scheduler creates tasks: the one context that runs start-up, PID 0,
// named "swapper", with the credentials of root.
#include <zantor/cred.h>
#include <zantor/sched.h>

static const struct cred init_cred = { 0, 0, 0, 0 };

struct task_struct init_task = { 0, "swapper", &init_cred, 0 };

struct task_struct *get_current(void)
{
	return &init_task;
}

const struct cred *current_cred(void)
{
	return init_task.cred;
}

bool has_capability_noaudit(struct task_struct *task, int cap)
{
	(void)cap;
	return task->cred->euid == 0;
}
