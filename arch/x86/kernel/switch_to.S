/*
 * The register-level task switch and the first return of a new task. switch_kernel_stack
 * (prev in %eax, next in %edx) leaves a switched_out_frame on prev's stack and resumes next
 * from its own, ending in switch_thread_state, whose return lands in next's context.
 */
#include "switch_offsets.h"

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
	popfl
	popl	%esi
	popl	%edi
	popl	%ebx
	popl	%ebp
	jmp	switch_thread_state
	.size switch_kernel_stack, . - switch_kernel_stack

/*
 * A new task's first switch-in returns here with prev in %eax, the thread function in %ebx
 * and its argument in %edi; %esp points at the task's register frame.
 */
	.globl fork_return_stub
	.type fork_return_stub, @function
fork_return_stub:
	movl	%esp, %edx
	movl	%ebx, %ecx
	pushl	%edi
	call	fork_return
	/* User return joins with processes; fork_return does not come back before that. */
	ud2
	.size fork_return_stub, . - fork_return_stub

	.section .note.GNU-stack, "", @progbits
