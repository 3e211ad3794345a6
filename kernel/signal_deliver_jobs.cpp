// Job-control bookkeeping: the stop and trap requests in a thread's job_state and the group's
// stop count, which the delivery loop, signal generation and exit share. The caller holds the
// task's sighand_lock throughout.
#include <zantor/bug.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>

static bool task_exit_started(const struct task_struct *task)
{
	return task->task_flags & TF_EXITING;
}

constexpr u32 JS_PENDING_ALLOWED = JS_STOP_SIGNAL | JS_STOP_PENDING | JS_STOP_CONSUME |
				   JS_REQUEST_MASK | JS_TRAPPING;

bool job_state_set_pending(struct task_struct *task, u32 bits)
{
	if (WARN_ON_ONCE(bits & ~JS_PENDING_ALLOWED))
		return false;
	if (WARN_ON_ONCE((bits & JS_TRAPPING) && !(bits & JS_REQUEST_MASK)))
		return false;
	if (sigset_has(&task->private_pending.set, SIGKILL) || task_exit_started(task))
		return false;
	if (bits & JS_STOP_SIGNAL)
		task->job_state &= ~JS_STOP_SIGNAL;
	task->job_state |= bits;
	return true;
}

void job_state_clear_pending(struct task_struct *task, u32 bits)
{
	bits &= JS_REQUEST_MASK;
	if (bits & JS_STOP_PENDING)
		bits |= JS_STOP_CONSUME | JS_STOP_DEQUEUED;
	task->job_state &= ~bits;
	// No tracer waits on the trapping bit yet: clearing it needs no wake-up.
	if (!(task->job_state & JS_REQUEST_MASK))
		task->job_state &= ~JS_TRAPPING;
}

bool group_stop_participate(struct task_struct *task)
{
	struct signal_record *sigrec = task->signal_rec;
	bool consume = task->job_state & JS_STOP_CONSUME;

	job_state_clear_pending(task, JS_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sigrec->group_stop_count == 0))
		sigrec->group_stop_count--;
	if (!sigrec->group_stop_count && !(sigrec->group_flags & SR_STOP_STOPPED)) {
		sigrec->group_flags = (sigrec->group_flags & ~0x33u) | SR_STOP_STOPPED;
		return true;
	}
	return false;
}
