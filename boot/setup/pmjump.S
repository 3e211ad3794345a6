/*
 * protected_mode_jump(entry, boot_params): the last step of the setup. Sets CR0.PE, reloads
 * every segment with the flat selectors of the setup's descriptor table and jumps to the
 * protected-mode part with the linear address of boot_params in %esi and %ebx, %ecx, %edx,
 * %ebp and %edi zero. Register convention: %eax = entry, %edx = boot_params (linear).
 * The caller has loaded the descriptor table and disabled interrupts.
 */
#define BOOT_CS		0x10
#define BOOT_DS		0x18
#define BOOT_TSS	0x20

	.code16
	.section ".text.pmjump", "ax"
	.globl	protected_mode_jump
	.type	protected_mode_jump, @function
protected_mode_jump:
	movl	%edx, %esi

	/* The far jump below needs the linear address of in_pm32: patch it in. */
	xorl	%ebx, %ebx
	movw	%cs, %bx
	shll	$4, %ebx
	addl	%ebx, 2f
	jmp	1f			/* flush the prefetch queue of older processors */
1:
	movw	$BOOT_DS, %cx
	movw	$BOOT_TSS, %di

	movl	%cr0, %edx
	orb	$1, %dl			/* PE */
	movl	%edx, %cr0

	.byte	0x66, 0xea		/* ljmpl $BOOT_CS, $in_pm32 */
2:	.long	.Lin_pm32
	.word	BOOT_CS
	.size	protected_mode_jump, . - protected_mode_jump

	.code32
	.section ".text32", "ax"
.Lin_pm32:
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss
	addl	%ebx, %esp		/* the stack pointer becomes linear */

	ltr	%di

	xorl	%ecx, %ecx
	xorl	%edx, %edx
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi

	lldt	%cx			/* an empty local table */

	jmpl	*%eax

	.section .note.GNU-stack, "", @progbits
