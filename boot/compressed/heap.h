// boot_heap: a 64 KiB bump allocator in the zero-initialised area. Blocks are never reused one by
// one; the whole heap comes back when the last live block is freed.
#pragma once

#include "boot.h"

constexpr u32 BOOT_HEAP_SIZE = 0x10000;

struct boot_heap_state {
	uintptr_t start;  // 0 until the heap is set up
	uintptr_t end;    // 0 = no bound
	uintptr_t next;   // next free byte; 0 until the first allocation
	s32 live;         // allocations not yet freed
};
extern struct boot_heap_state boot_heap_state;
extern u8 boot_heap[BOOT_HEAP_SIZE];

// Points the allocator at boot_heap, bounded to its 64 KiB.
void boot_heap_setup();
// Null when the size has its top bit set or the block would reach the heap end.
[[nodiscard]] void *boot_malloc(u32 size);
void boot_free(void *block);
