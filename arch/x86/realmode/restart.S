/*
 * Real-mode restart: copied to physical RM_BASE and entered there in protected mode through the
 * identity mapping of the initial page table, with the restart type in EAX (0: BIOS restart).
 * Paging off, 16-bit protected mode, real mode, then the BIOS reset vector F000:FFF0.
 */
#define RM_BASE 0x1000
#define RM(sym) ((sym) - realmode_restart_start + RM_BASE)

	.section .rodata, "a"
	.balign 16
	.globl realmode_restart_start, realmode_restart_end
	.code32
realmode_restart_start:
	movl	%cr0, %edx
	andl	$0x7fffffff, %edx	/* PG off: we run at our physical address */
	movl	%edx, %cr0
	xorl	%edx, %edx
	movl	%edx, %cr3		/* no stale translations */
	lgdtl	RM(rm_gdt_desc)
	ljmpl	$0x08, $RM(rm_pm16)

	.code16
rm_pm16:
	movw	$0x10, %dx
	movw	%dx, %ds
	movw	%dx, %es
	movw	%dx, %fs
	movw	%dx, %gs
	movw	%dx, %ss
	lidtl	RM(rm_idt_desc)		/* the real-mode vector table at 0 */
	movl	%cr0, %edx
	andl	$0x7ffffffe, %edx	/* PE off */
	movl	%edx, %cr0
	ljmpw	$0, $RM(rm_real)
rm_real:
	xorw	%dx, %dx
	movw	%dx, %ds
	movw	%dx, %es
	movw	%dx, %fs
	movw	%dx, %gs
	movw	%dx, %ss
	movw	$RM_BASE, %sp
	ljmpw	$0xf000, $0xfff0

	.balign 8
rm_gdt:
	.quad	0
	.quad	0x00009b000000ffff	/* 0x08: 16-bit code, base 0, limit 64 KiB */
	.quad	0x000093000000ffff	/* 0x10: 16-bit data, base 0, limit 64 KiB */
rm_gdt_desc:
	.word	0x17
	.long	RM(rm_gdt)
rm_idt_desc:
	.word	0x3ff
	.long	0
realmode_restart_end:
	.code32
