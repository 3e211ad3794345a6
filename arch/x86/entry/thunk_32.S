/*
 * The preemption thunks: inline code that drops the last preemption reference calls these
 * without saving the call-clobbered registers itself, so they save EAX, ECX and EDX around
 * preempt_schedule (or its no-trace form).
 */
	.text

.macro PREEMPT_THUNK name, target
	.globl \name
	.type \name, @function
\name:
	pushl	%eax
	pushl	%ecx
	pushl	%edx
	call	\target
	popl	%edx
	popl	%ecx
	popl	%eax
	ret
	.size \name, . - \name
.endm

/* void preempt_schedule(void) and void preempt_schedule_notrace(void) (kernel/sched/core.cpp). */
PREEMPT_THUNK preempt_schedule_thunk, _Z16preempt_schedulev
PREEMPT_THUNK preempt_schedule_notrace_thunk, _Z24preempt_schedule_notracev
