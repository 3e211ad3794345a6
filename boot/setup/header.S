/*
 * The first bytes of the boot image: the boot-protocol header that loaders read and patch, and
 * the real-mode entry behind it. The entry sets up a stack and the segments, checks that the
 * whole setup area was loaded, clears the zero-initialised area and calls setup_main().
 *
 * Bytes 0x000-0x1F0 stay zero here: the image builder writes the DOS and PE headers there and
 * fills in the fields that depend on the finished image (sector count, sizes, offsets).
 */
#include <generated/version.h>

#define CAN_USE_HEAP	0x80
#define STACK_SIZE	0x400
#define SETUP_SIGNATURE	0x5a5aaa55

	.code16

	.section ".bstext", "a"
	.fill	0x1f1, 1, 0

	.section ".header", "a"
	.globl	hdr
hdr:
setup_sector_count:	.byte	0		/* filled in by the image builder */
root_readonly:		.word	1
protected_paragraphs:	.long	0		/* filled in by the image builder */
legacy_ram_size:	.word	0
video_mode_request:	.word	0xffff
root_device:		.word	0
boot_signature:		.word	0xaa55

	/* Offset 0x200: loaders jump here. A short jump over the rest of the header. */
	.globl	_start
_start:
	.byte	0xeb
	.byte	start_of_setup - 1f
1:
header_magic:		.ascii	"HdrS"
protocol_version:	.word	0x020f
realmode_switch_hook:	.long	0
start_sys_segment:	.word	0x1000
version_string_offset:	.word	kernel_version - 0x200
loader_type:		.byte	0
load_flags:		.byte	0x01		/* protected-mode part loaded high */
setup_copy_size:	.word	0x8000
protected_entry:	.long	0x100000
ramdisk_address:	.long	0
ramdisk_length:		.long	0
legacy_bootsect_hook:	.long	0
	/* A 512-byte heap right after the zero-initialised area; the stack goes above it. */
setup_heap_end:		.word	_end + STACK_SIZE - 0x200
loader_version_ext:	.byte	0
loader_type_ext:	.byte	0
command_line_address:	.long	0
ramdisk_max_address:	.long	0x7fffffff
load_alignment:		.long	0x200000
may_relocate:		.byte	1
min_alignment_log2:	.byte	13
ext_load_flags:		.word	0x0004		/* 32-bit EFI hand-over entry */
command_line_max:	.long	0x7ff
platform_subarch:	.long	0
platform_subarch_data:	.quad	0
payload_start:		.long	0		/* filled in by the image builder */
payload_size:		.long	0		/* filled in by the image builder */
setup_data:		.quad	0
preferred_address:	.quad	0x1000000
init_window_size:	.long	0		/* filled in by the image builder */
efi_handover_offset:	.long	0		/* filled in by the image builder */
image_info_offset:	.long	0		/* filled in by the image builder */

	.if (_start - hdr) != (0x200 - 0x1f1)
	.error "setup_jump must be at 0x200"
	.endif
	.if (. - hdr) != (0x26c - 0x1f1)
	.error "the boot header must end at 0x26c"
	.endif

	.section ".rodata.version", "a"
	.globl	kernel_version
kernel_version:
	.asciz	ZANTOR_SHORT_BANNER

	/*
	 * Offset 0x26C. This code and its message sit right behind the header, in the part that a
	 * loader which read too few sectors still loaded.
	 */
	.section ".entrytext", "ax"
start_of_setup:
	movw	%ds, %ax
	movw	%ax, %es
	cld

	/*
	 * A loader that already gave us SS = DS chose the stack; keep it. Otherwise the stack
	 * goes above the heap: the loader's heap end when it gave one, else our end of data.
	 */
	movw	%ss, %dx
	cmpw	%ax, %dx
	movw	%sp, %dx
	je	2f

	movw	$_end, %dx
	testb	$CAN_USE_HEAP, load_flags
	jz	1f
	movw	setup_heap_end, %dx
1:	addw	$STACK_SIZE, %dx
	jnc	2f
	xorw	%dx, %dx		/* wrapped: the stack top is the end of the segment */
2:
	andw	$~3, %dx
	jnz	3f
	movw	$0xfffc, %dx
3:
	movw	%ax, %ss
	movzwl	%dx, %esp		/* the C code addresses the stack through %esp */
	sti

	/* Some loaders enter at CS:IP = (seg + 0x20):0; make CS equal DS. */
	pushw	%ds
	pushw	$4f
	lretw
4:
	cmpl	$SETUP_SIGNATURE, setup_sig
	jne	setup_bad

	movw	$__bss_start, %di
	movw	$_end + 3, %cx
	xorl	%eax, %eax
	subw	%di, %cx
	shrw	$2, %cx
	rep
	stosl

	calll	setup_main
	/* setup_main never returns */

	.globl	die
	.type	die, @function
die:
	hlt
	jmp	die
	.size	die, . - die

setup_bad:
	movw	$setup_bad_msg, %si
5:	lodsb
	testb	%al, %al
	jz	die
	movb	$0x0e, %ah		/* teletype output, page 0, attribute 7 */
	movw	$0x0007, %bx
	int	$0x10
	jmp	5b

setup_bad_msg:
	.asciz	"\007No setup signature found...\r\n"

	.section .note.GNU-stack, "", @progbits
