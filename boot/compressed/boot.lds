/*
 * The protected-mode part of the boot image, linked at 0 and run wherever it lands: the head,
 * the compressed kernel, the rest of the code and read-only data, then exactly 512 bytes of
 * initialised data on a page boundary, then the zero-initialised area.
 */
OUTPUT_FORMAT("elf32-i386", "elf32-i386", "elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(startup_32)

SECTIONS
{
	. = 0;
	.head.text : { *(.head.text) }
	.payload : { *(.payload) }
	.text : { *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.got : { *(.got) }
	.got.plt : { *(.got.plt) }
	.dynamic : { *(.dynamic) }
	.dynsym : { *(.dynsym) }
	.dynstr : { *(.dynstr) }
	.hash : { *(.hash) }
	.gnu.hash : { *(.gnu.hash) }
	.rel.dyn : { *(.rel.dyn) *(.rel.*) }

	. = ALIGN(4096);
	.data : {
		_data = .;
		*(.data .data.*)
		. = _data + 0x200;
		_edata = .;
	}
	.bss : {
		_bss = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4);
		_ebss = .;
	}
	. = ALIGN(4096);
	_end = .;

	/DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) *(.interp) }
}

ASSERT(SIZEOF(.data) == 0x200, "initialised data must be exactly 512 bytes")
