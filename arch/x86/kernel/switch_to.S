/*
 * The register-level task switch, the first return of a new task and the register-preserving
 * call of the CPU-mitigation routine. switch_kernel_stack (prev in %eax, next in %edx) leaves a
 * switched_out_frame on prev's stack and resumes next from its own, ending in
 * switch_thread_state, whose return lands in next's context.
 */
#include "switch_offsets.h"

/* Capability bit of return-stack filling on context switch (word 7, bit 19). */
#define FEATURE_RSB_CTXSW (7 * 32 + 19)
#define RSB_FILL_CALLS 32

	.text
	.globl switch_kernel_stack
	.globl switch_to_stack
	.type switch_kernel_stack, @function
switch_kernel_stack:
switch_to_stack:
	pushl	%ebp
	pushl	%ebx
	pushl	%edi
	pushl	%esi
	pushfl
	movl	%esp, TASK_SAVED_SP(%eax)
	movl	TASK_SAVED_SP(%edx), %esp
	movl	TASK_STACK_CANARY(%edx), %ebx
	movl	%ebx, %fs:cpu_stack_canary
	/*
	 * The jump over the return-stack refill becomes padding on CPUs that ask for the refill:
	 * the calls push return addresses that nothing pops, so the return predictions prev left
	 * behind are gone, and their 128 bytes are dropped at the end.
	 */
661:	jmp	.Lrsb_fill_done
662:
	.pushsection .altinstructions, "a"
	.long	661b - .
	.long	6641f - .
	.word	FEATURE_RSB_CTXSW
	.word	0
	.byte	662b - 661b
	.byte	6642f - 6641f
	.popsection
	.pushsection .altinstr_replacement, "ax"
6641:
6642:
	.popsection
	.rept	RSB_FILL_CALLS
	call	1f
	int3
1:
	.endr
	addl	$(RSB_FILL_CALLS * 4), %esp
.Lrsb_fill_done:
	popfl
	popl	%esi
	popl	%edi
	popl	%ebx
	popl	%ebp
	jmp	switch_thread_state
	.size switch_kernel_stack, . - switch_kernel_stack

/*
 * A new task's first switch-in returns here with prev in %eax, the thread function (or 0) in
 * %ebx and its argument in %edi; %esp points at the task's register frame. fork_return comes
 * back only for a return to user mode, with interrupts off, through the common exception tail.
 */
	.globl fork_return_stub
	.type fork_return_stub, @function
fork_return_stub:
	movl	%esp, %edx
	movl	%ebx, %ecx
	pushl	%edi
	call	fork_return
	addl	$4, %esp
	jmp	exception_return
	.size fork_return_stub, . - fork_return_stub

/*
 * Calls the CPU-mitigation routine (mitigation_routine) with every register preserved, so that
 * code patching can drop a call to it anywhere. The C calling convention saves the rest.
 */
	.globl mitigation_call_thunk
	.type mitigation_call_thunk, @function
mitigation_call_thunk:
	pushl	%eax
	pushl	%ecx
	pushl	%edx
	call	*mitigation_routine
	popl	%edx
	popl	%ecx
	popl	%eax
	ret
	.size mitigation_call_thunk, . - mitigation_call_thunk

	.section .note.GNU-stack, "", @progbits
