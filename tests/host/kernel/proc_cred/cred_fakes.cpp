// The current task of the credential tests: one task record whose credential pointers the
// tests set, found by the pid lookup under the number 1.
#include <zantor/cred.h>
#include <zantor/pid.h>
#include <zantor/resource.h>
#include <zantor/sched.h>

#include "cred_fakes.h"

alignas(64) struct task_struct cred_test_task;
alignas(64) struct task_struct cred_test_other;

struct task_struct *get_current(void)
{
	return &cred_test_task;
}

const struct cred *current_cred(void)
{
	return cred_test_task.subjective_cred;
}

struct task_struct *task_by_local_pid(int nr)
{
	if (nr == CRED_TEST_SELF_PID)
		return &cred_test_task;
	if (nr == CRED_TEST_OTHER_PID)
		return &cred_test_other;
	return nullptr;
}

// No limits: namespace creation reads the creator's.
u32 task_rlimit(const struct task_struct *task, unsigned int resource)
{
	(void)task;
	(void)resource;
	return 0xffffffffu;
}
