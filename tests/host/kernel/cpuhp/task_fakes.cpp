// Fakes for the PID and task-work host tests: the current task is one the test owns, wake-ups
// and kicks are counted, the capability tests answer what the test sets.
#include "task_fakes.h"

#include <zantor/capability.h>
#include <zantor/pid_namespace.h>
#include <zantor/sched.h>

struct task_struct *fake_current;
int fake_wakeups_interruptible;
int fake_kicks;
bool fake_capable = true;

struct task_struct *get_current(void)
{
	return fake_current;
}

bool task_wake_in_state(struct task_struct *, unsigned int state)
{
	if (state == STATE_INTERRUPTIBLE)
		fake_wakeups_interruptible++;
	return false;
}

bool wake_up_process(struct task_struct *)
{
	return true;
}

void native_smp_send_reschedule(unsigned int)
{
	fake_kicks++;
}

// PID records drop their namespace reference at their last put; the tests' namespaces are
// static and never released.
void put_pid_ns(struct pid_namespace *ns)
{
	(void)ns;
}

bool capable(int)
{
	return fake_capable;
}

bool ns_capable(struct user_namespace *, int)
{
	return fake_capable;
}
