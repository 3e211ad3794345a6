/*
 * Kernel entry and return: the 16-byte exception stubs, the common frame build that turns the
 * CPU's frame into a pt_regs (kernel-mode entries get a synthesised sp/ss so that every frame has
 * all 17 words), the move from the per-CPU entry stack to the task stack for entries from user
 * mode, exception_return, the return to user mode through the entry stack, and the two system-call
 * entries (int $0x80 and SYSENTER).
 */
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/smap.h>
#include <asm/extable.h>


/* TSS sp1 (the running task's stack top) lies this far above the top of the CPU's entry stack. */
#define TSS_SP1_ABOVE_ENTRY_TOP	0x200c
/* The 16-bit stack segment: GDT entry 26, whose base the return to a 16-bit stack sets. */
#define STACK16_SELECTOR	0xd0
#define STACK16_GDT_OFFSET	(26 * 8)
#define SEGMENT_TI_BIT		4
#define EFLAGS_FIXED		0x2
#define EFLAGS_TF		0x100
#define EFLAGS_IF		0x200
#define EFLAGS_NT		0x4000
#define EFLAGS_AC		0x40000
#define EFLAGS_VM		0x20000
#define ENOSYS_RESULT		-38

/*
 * From user mode the CPU put its frame at the top of this CPU's entry stack (TSS sp0), so the
 * finished 17-word frame ends exactly at that top, with TSS sp1 0x200c above it. Copy the frame
 * to the task stack first and move ESP only then: an NMI during the copy uses the entry stack
 * below ESP and cannot overwrite what is being copied. Kernel-mode entries stay where they are.
 */
.macro ENTRY_STACK_TO_TASK_STACK
	testl	$SEGMENT_RPL_BITS, PT_CS(%esp)
	jz	.Lon_task_stack_\@
	movl	PT_REGS_SIZE + TSS_SP1_ABOVE_ENTRY_TOP(%esp), %edi
	subl	$PT_REGS_SIZE, %edi
	movl	%esp, %esi
	movl	$PT_REGS_SIZE / 4, %ecx
	rep movsl
	leal	-PT_REGS_SIZE(%edi), %esp
.Lon_task_stack_\@:
.endm

/*
 * An exception taken while the return to a 16-bit stack ran on the stack16 segment: go back to
 * the flat kernel stack at the same linear address (base from GDT entry 26, bytes 4 and 7).
 */
.macro STACK16_TO_FLAT
	pushl	%eax
	movl	%ss, %eax
	cmpw	$STACK16_SELECTOR, %ax
	popl	%eax
	jne	.Lflat_\@
	pushl	%eax
	pushl	%ecx
	subl	$8, %esp
	sgdt	(%esp)
	movl	2(%esp), %eax
	addl	$8, %esp
	xorl	%ecx, %ecx
	movb	STACK16_GDT_OFFSET + 7(%eax), %ch
	movb	STACK16_GDT_OFFSET + 4(%eax), %cl
	shll	$16, %ecx
	addl	%esp, %ecx
	pushl	$KERNEL_DS
	pushl	%ecx
	lss	(%esp), %esp
	popl	%ecx
	popl	%eax
.Lflat_\@:
.endm

/*
 * The rest of a pt_regs frame below fs: es, ds, the given ax value, then the argument
 * registers; DS and ES become the flat user data segment.
 */
.macro GPRS_SAVE ax
	pushl	%es
	pushl	%ds
	pushl	\ax
	pushl	%ebp
	pushl	%edi
	pushl	%esi
	pushl	%edx
	pushl	%ecx
	pushl	%ebx
	movl	$USER_DS, %edx
	movl	%edx, %ds
	movl	%edx, %es
.endm

/*
 * System-call frame: the hardware frame (ip .. ss) and orig_ax are pushed; gs 0, fs, es, ds,
 * -ENOSYS as ax, then the argument registers. FS becomes the per-CPU segment, DS and ES the flat
 * user data segment.
 */
.macro SYSCALL_FRAME_BUILD
	pushl	$0
	pushl	%fs
	movl	$KERNEL_PERCPU, %eax
	movl	%eax, %fs
	/* Some CPUs leave garbage in the high half of the pushed selector. */
	andl	$0x0000ffff, 4*4(%esp)
	GPRS_SAVE $ENOSYS_RESULT
.endm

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
	STACK16_TO_FLAT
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
1:	GPRS_SAVE %eax
	ENTRY_STACK_TO_TASK_STACK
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
	testl	$SEGMENT_RPL_BITS, PT_CS(%esp)
	jnz	.Lexception_to_user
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
	iret

	/*
	 * Every return to user mode runs the exit work, also after a handler that did not (its
	 * own run leaves nothing to do here).
	 */
.Lexception_to_user:
	cli
	movl	%esp, %eax
	call	exception_user_exit
	jmp	user_return_via_entry_stack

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
 * The return to user mode (interrupts off, the frame on the task stack): the frame moves to the
 * top of this CPU's entry stack, then the registers come back and IRET leaves. A selector that
 * no longer loads is completed with the null selector; a faulting IRET enters the "iret
 * exception" path through exc_iret_error with the user frame it could not load.
 */
	.globl user_return_via_entry_stack
user_return_via_entry_stack:
	/* Nothing may interrupt once the frame sits on the entry stack. */
	cli
	call	entry_stack_top_get		/* EAX, ECX, EDX are in the frame */
	leal	-PT_REGS_SIZE(%eax), %edi
	movl	%esp, %esi
	movl	$PT_REGS_SIZE / 4, %ecx
	rep movsl
	leal	-PT_REGS_SIZE(%edi), %esp
	/*
	 * 16-bit stack fix: IRET to a 16-bit stack segment (an LDT one: TI set) leaves the high half
	 * of the kernel's ESP visible. Return through the stack16 segment, whose base makes the high
	 * half of the offset the user's own: new = (user sp & 0xffff0000) | (ESP & 0xffff).
	 */
	testl	$EFLAGS_VM, PT_FLAGS(%esp)
	jnz	.Lstack16_done
	testl	$SEGMENT_TI_BIT, PT_SS(%esp)
	jz	.Lstack16_done
	movl	PT_SP(%esp), %eax
	andl	$0xffff0000, %eax
	movw	%sp, %ax
	movl	%esp, %edx
	subl	%eax, %edx			/* segment base = ESP - new */
	subl	$8, %esp
	sgdt	(%esp)
	movl	2(%esp), %ecx
	addl	$8, %esp
	shrl	$16, %edx
	movb	%dl, STACK16_GDT_OFFSET + 4(%ecx)
	movb	%dh, STACK16_GDT_OFFSET + 7(%ecx)
	pushl	$STACK16_SELECTOR
	pushl	%eax
	lss	(%esp), %esp
.Lstack16_done:
	popl	%ebx
	popl	%ecx
	popl	%edx
	popl	%esi
	popl	%edi
	popl	%ebp
	popl	%eax
.Luser_pop_ds:
	popl	%ds
.Luser_pop_es:
	popl	%es
.Luser_pop_fs:
	popl	%fs
.Luser_pop_done:
	addl	$8, %esp			/* gs, orig_ax */
.Luser_iret:
	iret

	EXTABLE_ENTRY .Luser_pop_ds, .Luser_pop_es, EXDATA(EXFIX_POP_IMM_REG, EXREG_DS, 0, 0)
	EXTABLE_ENTRY .Luser_pop_es, .Luser_pop_fs, EXDATA(EXFIX_POP_IMM_REG, EXREG_ES, 0, 0)
	EXTABLE_ENTRY .Luser_pop_fs, .Luser_pop_done, EXDATA(EXFIX_POP_IMM_REG, EXREG_FS, 0, 0)
	EXTABLE_ENTRY .Luser_iret, exc_iret_error, EXDATA(EXFIX_RESUME, 0, 0, 0)

/*
 * int $0x80: the number in EAX, arguments in EBX, ECX, EDX, ESI, EDI, EBP. Always returns by
 * IRET with the result in EAX and every other register as it was.
 */
	.balign 16
	.globl int80_syscall_entry
int80_syscall_entry:
	CLAC_SITE
	cld
	pushl	%eax				/* orig_ax: the call number */
	SYSCALL_FRAME_BUILD
	ENTRY_STACK_TO_TASK_STACK
	movl	%esp, %eax
	call	int80_syscall_handler
	jmp	user_return_via_entry_stack

/*
 * SYSENTER (from __kernel_vsyscall, which pushed ECX, EDX, EBP and copied ESP into EBP): the
 * CPU arrives on the entry stack with interrupts off, CS 0x60, SS 0x68. The frame is built on
 * the task stack directly; ip and sp are filled in by the handler. SYSEXIT returns to the
 * vDSO's landing pad unless the handler asks for IRET.
 */
	.balign 16
	.globl sysenter_entry
sysenter_entry:
	movl	TSS_SP1_ABOVE_ENTRY_TOP(%esp), %esp
	pushl	$USER_DS			/* ss */
	pushl	$0				/* sp */
	pushfl					/* the user's flags, IF clear */
	pushl	$USER_CS			/* cs */
	pushl	$0				/* ip */
	pushl	%eax				/* orig_ax */
	CLAC_SITE
	cld
	SYSCALL_FRAME_BUILD
	/* NT, AC and TF must not stay on in the kernel; the frame keeps the user's copy. */
	testl	$(EFLAGS_NT | EFLAGS_AC | EFLAGS_TF), PT_FLAGS(%esp)
	jnz	.Lsysenter_clear_flags
.Lsysenter_flags_done:
	movl	%esp, %eax
	call	sysenter_syscall_handler
	testb	%al, %al
	jz	user_return_via_entry_stack

	/* SYSEXIT: EFLAGS and EAX come from two words below the entry stack's top. */
	call	entry_stack_top_get
	movl	PT_FLAGS(%esp), %ecx
	andl	$~EFLAGS_IF, %ecx
	movl	%ecx, -8(%eax)
	movl	PT_AX(%esp), %ecx
	movl	%ecx, -4(%eax)
	movl	PT_IP(%esp), %edx
	movl	PT_SP(%esp), %ecx
.Lsysexit_fs:
	movw	PT_FS(%esp), %fs
.Lsysexit_fs_done:
	movl	PT_BX(%esp), %ebx
	movl	PT_SI(%esp), %esi
	movl	PT_DI(%esp), %edi
	movl	PT_BP(%esp), %ebp
	leal	-8(%eax), %esp
	popfl
	popl	%eax
	/* STI's shadow keeps interrupts out until SYSEXIT has completed. */
	sti
	sysexit

.Lsysenter_clear_flags:
	pushl	$EFLAGS_FIXED
	popfl
	jmp	.Lsysenter_flags_done

	/* A user FS that no longer loads: null selector instead. */
	EXTABLE_ENTRY .Lsysexit_fs, .Lsysexit_fs_done, EXDATA(EXFIX_CLEAR_FS, 0, 0, 0)
