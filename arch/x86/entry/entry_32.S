/*
 * Exception entry: the 16-byte stubs of the exception vectors, the common frame build that
 * turns the CPU's frame into a pt_regs, and exception_return, which undoes it. Kernel-mode
 * entries get a synthesised sp/ss so that every frame has all 17 words.
 */
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/smap.h>
#include <asm/extable.h>

	.text

/*
 * Each stub: the CLAC site, CLD, the error code when the CPU pushes none, the handler, and the
 * jump to the common entry.
 */
.macro EXC_STUB name, handler, has_error
	.balign 16
	.globl \name
\name:
	CLAC_SITE
	cld
	.if \has_error == 0
	pushl	$0
	.endif
	pushl	$\handler
	jmp	exception_common_entry
.endm

EXC_STUB exc_divide_error,          trap_divide_error,          0
EXC_STUB exc_debug,                 trap_debug,                 0
EXC_STUB exc_nmi,                   trap_nmi,                   0
EXC_STUB exc_int3,                  trap_breakpoint,            0
EXC_STUB exc_overflow,              trap_overflow,              0
EXC_STUB exc_bounds,                trap_bounds,                0
EXC_STUB exc_invalid_op,            trap_invalid_opcode,        0
EXC_STUB exc_device_not_available,  trap_device_not_available,  0
EXC_STUB exc_coproc_overrun,        trap_coproc_overrun,        0
EXC_STUB exc_invalid_tss,           trap_invalid_tss,           1
EXC_STUB exc_segment_not_present,   trap_segment_not_present,   1
EXC_STUB exc_stack_segment,         trap_stack_segment,         1
EXC_STUB exc_general_protection,    trap_general_protection,    1
EXC_STUB exc_page_fault,            trap_page_fault,            1
EXC_STUB exc_spurious,              trap_spurious_bug,          0
EXC_STUB exc_coprocessor_error,     trap_x87_error,             0
EXC_STUB exc_alignment_check,       trap_alignment_check,       1
EXC_STUB exc_machine_check,         trap_machine_check,         0
EXC_STUB exc_simd_error,            trap_simd_error,            0
EXC_STUB exc_iret_error,            trap_iret_error,            0

/*
 * On entry: handler (in the gs slot), error code (orig_ax), ip, cs, flags [, sp, ss from user].
 */
	.balign 16
	.globl exception_common_entry
exception_common_entry:
	pushl	%fs
	pushl	%eax
	movl	$KERNEL_PERCPU, %eax
	movl	%eax, %fs
	popl	%eax
	/* Some CPUs leave garbage in the high half of the pushed selector. */
	andl	$0x0000ffff, 4*4(%esp)
	testl	$SEGMENT_RPL_BITS, 4*4(%esp)
	jnz	1f
	/*
	 * Kernel mode: the CPU pushed no sp/ss. Push them, then copy the six words flags .. fs
	 * below them; the originals stay above as a gap.
	 */
	orl	$FRAME_FROM_KERNEL, 4*4(%esp)
	pushl	%ss
	pushl	%esp			/* the address of the ss word just pushed */
	addl	$7*4, (%esp)		/* the interrupted stack pointer: above flags */
	.rept 6
	pushl	7*4(%esp)
	.endr
1:	pushl	%es
	pushl	%ds
	pushl	%eax
	pushl	%ebp
	pushl	%edi
	pushl	%esi
	pushl	%edx
	pushl	%ecx
	pushl	%ebx
	movl	$USER_DS, %edx
	movl	%edx, %ds
	movl	%edx, %es
	/* Bit 31 clear: the unwinder reads EBP as the address of this frame. */
	movl	%esp, %ebp
	andl	$0x7fffffff, %ebp
	movl	PT_GS(%esp), %edi	/* handler */
	movl	PT_ORIG_AX(%esp), %edx	/* error code */
	movl	$-1, PT_ORIG_AX(%esp)
	movl	%esp, %eax
	call	*%edi
	jmp	exception_return

/*
 * Back to the interrupted code. A kernel-mode frame returns through a four-word frame (eax, ip,
 * cs, flags) built just below its saved sp, which a handler may have moved.
 */
	.globl exception_return
exception_return:
	testl	$FRAME_FROM_KERNEL, PT_CS(%esp)
	jz	2f
	movl	PT_SP(%esp), %ecx
	subl	$4*4, %ecx
	movl	PT_AX(%esp), %eax
	movl	%eax, (%ecx)
	movl	PT_IP(%esp), %eax
	movl	%eax, 4(%ecx)
	movl	PT_CS(%esp), %eax
	andl	$0x0000ffff, %eax
	movl	%eax, 8(%ecx)
	movl	PT_FLAGS(%esp), %eax
	movl	%eax, 12(%ecx)
	movl	%ecx, PT_ORIG_AX(%esp)	/* orig_ax is dropped: it carries the new stack pointer */
2:	popl	%ebx
	popl	%ecx
	popl	%edx
	popl	%esi
	popl	%edi
	popl	%ebp
	popl	%eax
.Lpop_ds:
	popl	%ds
.Lpop_es:
	popl	%es
.Lpop_fs:
	popl	%fs
.Lpop_done:
	addl	$4, %esp		/* gs */
	testl	$FRAME_FROM_KERNEL, 2*4(%esp)
	jz	3f
	popl	%esp
	popl	%eax
	iret
3:	addl	$4, %esp		/* orig_ax */
	/* Returns to user mode leave through the entry stack once user entry exists. */
	iret

	/* A selector that no longer loads is completed with the null selector. */
	EXTABLE_ENTRY .Lpop_ds, .Lpop_es, EXDATA(EXFIX_POP_IMM_REG, EXREG_DS, 0, 0)
	EXTABLE_ENTRY .Lpop_es, .Lpop_fs, EXDATA(EXFIX_POP_IMM_REG, EXREG_ES, 0, 0)
	EXTABLE_ENTRY .Lpop_fs, .Lpop_done, EXDATA(EXFIX_POP_IMM_REG, EXREG_FS, 0, 0)

/*
 * The double-fault task: the task switch loaded our TSS (flat segments, its own stack, the
 * error code pushed on it). Never returns.
 */
	.globl doublefault_entry
doublefault_entry:
	clts
	pushl	$2
	popfl
	movl	(%esp), %eax		/* error code */
	xorl	%ebp, %ebp
	call	doublefault_task_main
4:	hlt
	jmp	4b

/*
 * SYSENTER_EIP points here once the SYSENTER registers are set. Fast system calls arrive with
 * user entry; until then a SYSENTER is a kernel bug, reported from the entry stack.
 */
	.balign 16
	.globl sysenter_entry
sysenter_entry:
	CLAC_SITE
	pushl	%eax
	movl	$KERNEL_PERCPU, %eax
	movl	%eax, %fs
	popl	%eax
	ud2
