// Common declarations of the boot image's protected-mode C++ code: the shared state, the hardware
// accessors that host tests replace with fakes, and the compressed payload.
#pragma once

// Everything here is reached PC-relative (GOTOFF), never through the GOT: the image must carry no
// dynamic relocations. Hidden visibility tells the compiler every symbol is resolved at link time.
#pragma GCC visibility push(hidden)

#include <zantor/types.h>
#include <zantor/compiler.h>
#include <zantor/boot_params.h>

// Words of the 512-byte initialised data block defined by the head: text-screen columns and lines
// (0 = no screen output), early serial port base (0 = no serial output), EFI console level.
extern "C" u32 boot_text_cols, boot_text_lines, serial_port_base, stub_loglevel;

// The boot-parameter block every part of the decompressor works on; set first by extract_kernel.
extern struct boot_params *boot_params_ptr;

// Physical memory is identity-mapped while the boot image runs (paging is off). Every access to a
// physical address that firmware, the loader or the hardware fixes goes through this accessor.
void *boot_phys_ptr(u32 phys);

// Port access through run-time-filled operations: the boot path uses direct port I/O, the EFI
// path may substitute its own. Filled at run time because the image may hold no static pointers.
struct port_ops {
	u8 (*read_byte)(u16 port);
	void (*write_byte)(u8 value, u16 port);
	void (*write_word)(u16 value, u16 port);
};
extern struct port_ops port_ops;

u8 direct_inb(u16 port);
void direct_outb(u8 value, u16 port);
void direct_outw(u16 value, u16 port);
void boot_port_ops_direct();

// Spin hint for polling loops.
void boot_cpu_relax();

// Stops the processor for good: interrupts off, halt forever.
[[noreturn]] void boot_halt();

// The compressed kernel image linked into the boot image and the facts the build recorded about it.
struct kernel_payload {
	const u8 *data;           // the gzip member
	u32 compressed_length;
	u32 decompressed_length;  // kernel ELF followed by its relocation table
	u32 memory_size;          // kernel's first byte to the end of its last zero-initialised area
	u32 reloc_limit;          // offset of the first zero-initialised section: relocation bound
};
void payload_describe(struct kernel_payload *p);
