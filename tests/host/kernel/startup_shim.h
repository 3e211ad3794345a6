// Control of the start-up code's host stand-ins.
#pragma once

// Boot-time allocations fail while set.
void shim_bootmem_fail(bool fail);
// Whether the slab allocator counts as available (string parameters are then copied).
void shim_slab_available(bool up);
// The image's fake main text and start-up text (64 bytes each).
extern char shim_fake_text[64];
extern char shim_fake_inittext[64];
