// The C halves of the exception and interrupt entries and exits that every handler shares. The
// kernel-return half of the exit is the interrupt-return preemption point; returns to user mode
// get their work loop with user entry.
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>

// True when the entry interrupted the idle task in kernel mode: context tracking, once it
// exists, treats that as leaving idle, and the exit then must not reschedule from here.
bool entry_state_enter(const struct pt_regs *regs)
{
	return !user_mode(regs) && task_is_idle(current);
}

// Interrupts are off. A return to kernel code that ran with interrupts on may switch tasks here
// (the preemption model's static call decides); a return into an interrupts-off section never.
void entry_state_exit(const struct pt_regs *regs, bool state)
{
	if (user_mode(regs))
		return;
	if (!(regs->flags & X86_EFLAGS_IF) || state)
		return;
	irqentry_exit_cond_resched();
}
