/* A flat test program: one image from FLAT_IMAGE_BASE, entry at its first byte, zero-filled
   data included so that the raw binary is the whole memory image. */
ENTRY(flat_entry)
SECTIONS
{
	. = 0x08048000;
	.text : { *(.text.entry) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : ALIGN(4096) { *(.data .data.*) *(.bss .bss.*) *(COMMON) LONG(0) }
	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) *(.gnu.hash) *(.hash) *(.dynsym) *(.dynstr) }
}
