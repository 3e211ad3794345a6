// Scheduler diagnostics: the one-task dump (name, state letter, identity and flags, then the
// task's stack). The dump of every task by state waits for the global task list.
#include <asm/stacktrace.h>
#include <zantor/printk.h>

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
