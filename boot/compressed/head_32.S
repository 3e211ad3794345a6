/*
 * The 32-bit entry of the boot image's protected-mode part. It finds where it runs, picks the
 * output address, moves the whole image to the top of the decompression window, continues
 * there, clears its zero-initialised area, calls the decompressor and enters the kernel image.
 * Everything is reached through GOT-relative offsets: the code runs wherever it was loaded.
 * The only stack before the move is scratch_word in the boot parameters.
 */
#define BP_SCRATCH_WORD     0x1E4
#define BP_LOAD_ALIGNMENT   0x230
#define BP_INIT_WINDOW      0x260
#define MIN_OUTPUT          0x1000000
#define BOOT_DS             0x18

	.section .head.text, "ax"
	.code32
	.globl startup_32
	.hidden startup_32
startup_32:
	cld
	cli
	/* The call's return address lands in scratch_word. */
	leal	(BP_SCRATCH_WORD + 4)(%esi), %esp
	call	1f
1:	popl	%ebx
	addl	$_GLOBAL_OFFSET_TABLE_ + [. - 1b], %ebx
	leal	startup_32@GOTOFF(%ebx), %ebp		/* run-time start */

	leal	gdt@GOTOFF(%ebx), %eax
	movl	%eax, 2(%eax)
	lgdt	(%eax)
	movl	$BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss

	/* Output address: start rounded up to load_alignment, at least 16 MiB. */
	movl	BP_LOAD_ALIGNMENT(%esi), %eax
	decl	%eax
	leal	(%ebp, %eax), %edi
	notl	%eax
	andl	%eax, %edi
	cmpl	$MIN_OUTPUT, %edi
	jae	2f
	movl	$MIN_OUTPUT, %edi
2:
	/* The moved image ends at the window's end; %edx = how far it moves. */
	movl	BP_INIT_WINDOW(%esi), %eax
	addl	%edi, %eax
	leal	_end@GOTOFF(%ebx), %ecx
	subl	%ebp, %ecx
	subl	%ecx, %eax
	subl	%ebp, %eax
	movl	%eax, %edx

	leal	boot_stack_top@GOTOFF(%ebx), %esp
	addl	%edx, %esp
	pushl	$0
	popfl
	pushl	%edi				/* output address, above the copied bytes */

	/* Copy code and data top-down: the move is upward, so nothing is overwritten unread. */
	leal	_edata@GOTOFF(%ebx), %ecx
	subl	%ebp, %ecx
	shrl	$2, %ecx
	pushl	%esi
	leal	-4(%ebp, %ecx, 4), %esi
	leal	(%esi, %edx), %edi
	std
	rep movsl
	cld
	popl	%esi
	popl	%ebp				/* %ebp = output address from here on */

	addl	%edx, %ebx			/* GOT of the moved image */
	leal	gdt@GOTOFF(%ebx), %eax
	movl	%eax, 2(%eax)
	lgdt	(%eax)
	leal	relocated@GOTOFF(%ebx), %eax
	jmp	*%eax

	.text
relocated:
	/* Clear the zero-initialised area; nothing live is on the stack inside it. */
	xorl	%eax, %eax
	leal	_bss@GOTOFF(%ebx), %edi
	leal	_ebss@GOTOFF(%ebx), %ecx
	subl	%edi, %ecx
	shrl	$2, %ecx
	rep stosl

	pushl	%ebp				/* output address */
	pushl	%esi				/* boot_params */
	call	extract_kernel
	addl	$8, %esp
	xorl	%ebx, %ebx
	jmp	*%eax

	/*
	 * Initialised data: exactly 512 bytes. The descriptor table's entry 0 doubles as its own
	 * pseudo-descriptor (limit, base patched at run time).
	 */
	.data
	.balign 16
gdt:
	.word	gdt_end - gdt - 1
	.long	0
	.word	0
	.quad	0
	.quad	0x00cf9a000000ffff		/* 0x10: flat 32-bit code */
	.quad	0x00cf92000000ffff		/* 0x18: flat data */
gdt_end:
	.globl boot_text_cols, boot_text_lines, serial_port_base, stub_loglevel
	.hidden boot_text_cols, boot_text_lines, serial_port_base, stub_loglevel
boot_text_cols:
	.long	0
boot_text_lines:
	.long	0
serial_port_base:
	.long	0
stub_loglevel:
	.long	5

	.bss
	.balign 16
boot_stack:
	.skip	4096
boot_stack_top:

	.section .note.GNU-stack, "", @progbits
