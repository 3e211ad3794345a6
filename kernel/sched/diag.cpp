// Scheduler diagnostics: the one-task dump (name, state letter, identity and flags, then the
// task's stack), the dump of every task by state, the per-CPU dump of what runs, and the
// emergency reset of real-time tasks.
#include <asm/stacktrace.h>
#include <zantor/pid.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>

#include "sched.h"

void sched_show_task(struct task_struct *p)
{
	// A dead task's stack may be on its way back to the page allocator.
	if (!refcount_inc_not_zero(&p->stack_ref_count))
		return;
	_printk(KERN_INFO "task:%-15.15s state:%c", p->comm, task_state_letter(p->state, (u32)p->exit_state));
	if (p->state == STATE_RUNNING)
		_printk(KERN_CONT "  running task    ");
	_printk(KERN_CONT " stack:%-5lu pid:%-5d tgid:%-5d ppid:%-6d task_flags:0x%04x flags:0x%08lx\n",
		0ul, p->pid, p->tgid, 0, p->task_flags, p->thread_flags);
	unsigned long *sp = p == current || READ_ONCE(p->running_flag) ? nullptr
								       : (unsigned long *)p->thread.saved_sp;
	task_stack_print(p, sp, KERN_INFO);
	task_stack_unref(p);
}

// Whether the dump by state shows p: every task for filter 0, else those whose state shares a
// bit with it, except that the uninterruptible filter leaves out idle-type sleepers.
static bool task_state_dump_match(unsigned int state, unsigned int filter)
{
	if (!filter)
		return true;
	if (!(state & filter))
		return false;
	return !(filter == STATE_UNINTERRUPTIBLE && (state & STATE_NOLOAD));
}

// Every thread has a PID of its own, so the walk over the PID numbers visits every thread of
// every process (the per-CPU idle tasks, PID 0, are not among them).
void task_states_dump(unsigned int filter)
{
	rcu_read_lock();
	for (int nr = 1;;) {
		struct pid *pid = find_ge_pid(nr, &init_pid_ns);
		if (!pid)
			break;
		nr = pid_nr(pid) + 1;
		struct task_struct *p = pid_task(pid, PIDTYPE_PID);
		if (p && task_state_dump_match(READ_ONCE(p->state), filter))
			sched_show_task(p);
	}
	rcu_read_unlock();
}

// The interrupted registers or an NMI back-trace of CPU n come with the NMI back-trace
// machinery; until then the dump shows the task that runs there.
void cpu_task_dump(unsigned int cpu)
{
	struct task_struct *curr = READ_ONCE(cpu_rq(cpu)->curr);

	if (curr)
		sched_show_task(curr);
}

// Only the fair and idle classes run tasks until the real-time and deadline classes exist, and
// nice values are not settable yet: no task can need the reset.
void rt_tasks_normalize(void)
{
}
