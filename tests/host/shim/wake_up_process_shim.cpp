// Task wake-up for host tests without the scheduler: there are no tasks to wake. A member of
// its own, so that tests with the scheduler or their own fake keep theirs.
#include <zantor/sched.h>

bool wake_up_process(struct task_struct *task)
{
	(void)task;
	return false;
}
