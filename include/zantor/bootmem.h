// Boot-time memory: allocations made during start-up before the page and slab allocators run.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// Zeroed memory of size bytes aligned to align (a power of two), or null.
[[nodiscard]] void *bootmem_alloc_aligned(size_t size, size_t align);
// As above; panics with "<tag>: Failed to allocate <size> bytes" when memory is short.
void *bootmem_alloc_or_panic(size_t size, size_t align, const char *tag);
void bootmem_free(void *ptr, size_t size);

// True once the slab allocator can serve allocations; before that, callers keep boot-time
// data where it lies.
bool slab_available(void);
