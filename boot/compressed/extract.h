// The decompressor main routine and the kernel unpacking it drives.
#pragma once

#include "boot.h"

// Returned by unpack_kernel_image when the inflate step failed and the callback returned.
constexpr u32 UNPACK_FAILED = 0xFFFFFFFF;

// The kernel image's entry, called by the head with two stack arguments; returns the physical
// address of the kernel entry. Never returns on error.
extern "C" u32 extract_kernel(struct boot_params *bp, u32 output);

// Inflates the payload to output, places the ELF segments and applies the relocation table.
// Returns the entry offset from output. Inflate-step failures go to error and, should it return,
// yield UNPACK_FAILED; ELF and relocation failures halt. virt_addr is unused on this
// architecture.
[[nodiscard]] u32 unpack_kernel_image(u32 output, u32 virt_addr, void (*error)(const char *message));

// Randomised placement: may move *output and sets *virt_addr.
void choose_load_address(u32 input, u32 input_len, u32 *output, u32 needed, u32 *virt_addr);

// Fields of boot_params that survive a stale block (stale_marker set): offset and length.
struct kept_field {
	u16 offset;
	u16 length;
};
constexpr u32 KEPT_FIELD_COUNT = 20;
extern const struct kept_field kept_field_table[KEPT_FIELD_COUNT];
// Zeroes everything outside kept_field_table when the loader left a stale block.
void sanitize_boot_params(struct boot_params *bp);
