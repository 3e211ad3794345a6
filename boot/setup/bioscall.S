/*
 * intcall(int_no, in, out): the one way the setup code reaches the BIOS. Loads every register,
 * segment register and the flags from *in, raises the interrupt, and stores what the BIOS
 * returned in *out (when out is not null). Register convention: %al = int_no, %edx = in,
 * %ecx = out.
 */
	.code16
	.text
	.globl	intcall
	.type	intcall, @function
intcall:
	/* The interrupt number is an immediate: patch it, then jump to flush the prefetch queue. */
	cmpb	%al, .Lint_no
	je	1f
	movb	%al, .Lint_no
	jmp	1f
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal				/* keeps in and out: %edx at 20(%sp), %ecx at 24(%sp) */

	subw	$44, %sp		/* struct biosregs */
	movw	%dx, %si
	movw	%sp, %di
	movw	$11, %cx
	rep
	movsl

	popal
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popfl

	.byte	0xcd			/* int $imm8 */
.Lint_no:
	.byte	0

	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal

	/* Back to our own segment, with a clean stack pointer and direction flag. */
	cld
	movzwl	%sp, %esp
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es

	movw	%sp, %si
	movw	%sp, %bx
	movw	44+24(%bx), %di		/* out, from the saved %ecx */
	andw	%di, %di
	jz	2f
	movw	$11, %cx
	rep
	movsl
2:
	addw	$44, %sp
	popal
	popw	%gs
	popw	%fs
	popfl
	retl
	.size	intcall, . - intcall

	.section .note.GNU-stack, "", @progbits
