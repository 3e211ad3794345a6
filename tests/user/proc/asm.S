/* The process rows' pieces that must be exact instructions: the flat entry, the signal
   restorer, clone and vfork children, and the register probes of the entry rows. */
	.section .text.entry, "ax"
	.globl flat_entry
flat_entry:
	jmp	_start

	.text
	.globl rt_restorer, classic_restorer
rt_restorer:
	movl	$173, %eax
	int	$0x80
	ud2
classic_restorer:
	popl	%eax
	movl	$119, %eax
	int	$0x80
	ud2

/* long clone_run(flags, stack_top, ptid, tls, ctid, fn, arg) */
	.globl clone_run
clone_run:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	movl	24(%esp), %ecx
	andl	$-16, %ecx
	subl	$16, %ecx
	movl	40(%esp), %eax
	movl	%eax, (%ecx)
	movl	44(%esp), %eax
	movl	%eax, 4(%ecx)
	movl	20(%esp), %ebx
	movl	28(%esp), %edx
	movl	32(%esp), %esi
	movl	36(%esp), %edi
	movl	$120, %eax
	int	$0x80
	testl	%eax, %eax
	jnz	1f
	xorl	%ebp, %ebp
	popl	%eax
	call	*%eax
	movl	%eax, %ebx
	movl	$1, %eax
	int	$0x80
	ud2
1:	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret

/* long vfork_exit(int code): a vfork child sets vfork_child_ran and _exits with code. */
	.globl vfork_exit
vfork_exit:
	pushl	%ebx
	movl	8(%esp), %ebx
	movl	$190, %eax
	int	$0x80
	testl	%eax, %eax
	jnz	1f
	movl	$1, vfork_child_ran
	movl	$1, %eax
	int	$0x80
	ud2
1:	popl	%ebx
	ret

/* int regs_probe_int80(long nr): 1 when EBX, ECX, EDX, ESI, EDI, EBP keep their patterns across
   int $0x80 with EAX = nr; the call's result goes to probe_result. */
	.globl regs_probe_int80
regs_probe_int80:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	movl	20(%esp), %eax
	call	2f
	int	$0x80
	jmp	3f

/* The same through SYSENTER (the vDSO's entry). */
	.globl regs_probe_sysenter
regs_probe_sysenter:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	movl	20(%esp), %eax
	call	2f
	call	*vsyscall_entry
	jmp	3f

2:	movl	$0x11111111, %ebx
	movl	$0x22222222, %ecx
	movl	$0x33333333, %edx
	movl	$0x44444444, %esi
	movl	$0x55555555, %edi
	movl	$0x66666666, %ebp
	ret
3:	movl	%eax, probe_result
	xorl	%eax, %eax
	cmpl	$0x11111111, %ebx
	jne	4f
	cmpl	$0x22222222, %ecx
	jne	4f
	cmpl	$0x33333333, %edx
	jne	4f
	cmpl	$0x44444444, %esi
	jne	4f
	cmpl	$0x55555555, %edi
	jne	4f
	cmpl	$0x66666666, %ebp
	jne	4f
	movl	$1, %eax
4:	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret

/* long sysenter_bad_ebp(void): SYSENTER (a umask) with EBP at the kernel's start. The kernel
   answers through IRET; the landing pad's first pop faults, and the SIGSEGV handler resumes
   at sysenter_resume with the stack saved here. */
	.globl sysenter_bad_ebp, sysenter_resume
sysenter_bad_ebp:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	movl	%esp, resume_esp
	movl	$60, %eax
	movl	$0777, %ebx
	movl	$0xc0000000, %ebp
	sysenter
	ud2
sysenter_resume:
	movl	resume_esp, %esp
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret

	.section .note.GNU-stack, "", @progbits

/* Fault probes: each stores where to resume, then faults; the handler resumes there. */
	.text
	.globl probe_ud2, probe_ud2_at, probe_int3, probe_div0, probe_null_read
probe_ud2:
	movl	$1f, fault_resume
probe_ud2_at:
	ud2
1:	ret
probe_int3:
	movl	$1f, fault_resume
	int3
1:	ret
probe_div0:
	movl	$1f, fault_resume
	movl	$1, %eax
	xorl	%edx, %edx
	xorl	%ecx, %ecx
	divl	%ecx
1:	ret
probe_null_read:
	movl	$1f, fault_resume
	movl	0, %eax
1:	ret

/* A handler that keeps its entry ESP, EDX and ECX and the words above the return address. */
	.globl capture_handler
capture_handler:
	movl	%esp, cap_esp
	movl	%edx, cap_edx
	movl	%ecx, cap_ecx
	movl	8(%esp), %eax
	movl	%eax, cap_arg2
	movl	12(%esp), %eax
	movl	%eax, cap_arg3
	ret
	.section .note.GNU-stack, "", @progbits

/* rt_sigreturn with the stack pointer just below the kernel's start: the frame it would read
   crosses 0xC0000000. */
	.text
	.globl sigreturn_across_limit
sigreturn_across_limit:
	movl	$0xbffffff8, %esp
	movl	$173, %eax
	int	$0x80
	ud2
	.section .note.GNU-stack, "", @progbits
