/*
 * The real-mode setup, linked at offset 0 of its segment. The boot header comes first at 0x1F1,
 * the entry code right behind it at 0x26C; code and data follow, and the setup signature is the
 * last word of the part a loader loads. The zero-initialised area, heap and stack lie beyond it,
 * in the same 64 KiB segment.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.bstext		: { *(.bstext) }
	. = 0x1f1;
	.header		: { *(.header) }
	.entrytext	: { *(.entrytext) }
	.text		: { *(.text .text.*) *(.text32) }
	.rodata		: { *(.rodata.version) *(.rodata .rodata.*) }
	.data		: { *(.data .data.*) }
	.signature	: {
		setup_sig = .;
		LONG(0x5a5aaa55)
	}

	. = ALIGN(16);
	.bss		: {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
	}
	. = ALIGN(16);
	_end = .;

	/DISCARD/	: {
		*(.note*) *(.comment) *(.eh_frame*)
	}

	ASSERT(hdr == 0x1f1, "the boot header must start at 0x1F1")
	ASSERT(_start == 0x200, "setup_jump must be at 0x200")
	ASSERT(setup_sig + 4 <= 0x4000, "the setup code exceeds 32 sectors")
	/* The heap, 1 KiB of stack and headroom for a loader's own stack above it. */
	ASSERT(_end + 0x600 <= 0x8000, "the setup's data exceeds its 32 KiB")
}
