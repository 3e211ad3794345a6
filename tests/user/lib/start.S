/* Program entry (the kernel leaves argc, argv and envp on the stack) and the system-call
   trampolines: syscall6 through int $0x80, sysenter6 through the entry a vDSO provides. */
	.text
	.globl _start
_start:
	xorl	%ebp, %ebp
	movl	(%esp), %eax		/* argc */
	leal	4(%esp), %ecx		/* argv */
	leal	8(%esp, %eax, 4), %edx	/* envp */
	andl	$-16, %esp
	subl	$4, %esp
	pushl	%edx
	pushl	%ecx
	pushl	%eax
	call	main
	pushl	%eax
	call	sys_exit
1:	hlt
	jmp	1b

/* A system call with six arguments from the C stack: nr in EAX, the arguments in EBX, ECX,
   EDX, ESI, EDI and EBP, entered by the given instruction. */
	.macro SYSCALL6 name, enter:vararg
	.globl \name
	.type \name, @function
\name:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	movl	20(%esp), %eax
	movl	24(%esp), %ebx
	movl	28(%esp), %ecx
	movl	32(%esp), %edx
	movl	36(%esp), %esi
	movl	40(%esp), %edi
	movl	44(%esp), %ebp
	\enter
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret
	.size \name, . - \name
	.endm

/* long syscall6(long nr, long a, long b, long c, long d, long e, long f) */
	SYSCALL6 syscall6, int $0x80

/* long sysenter6(...): the same call through *vsyscall_entry, which pushes ECX, EDX and EBP
   and enters with EBP = ESP. */
	SYSCALL6 sysenter6, call *vsyscall_entry

	.section .note.GNU-stack, "", @progbits
