/* Program entry: the kernel leaves argc, argv and envp on the stack. */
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
	.section .note.GNU-stack, "", @progbits
