// Allocation for the interrupt layer's records: zeroed blocks from the general allocator, or
// from a boot pool while start-up runs before it (see kernel/irq/irq_alloc.cpp).
#pragma once

#include <zantor/types.h>

[[nodiscard]] void *irq_zalloc(size_t size);
void irq_free(const void *ptr);
// Set by the architecture's start-up before the first descriptor is created.
extern bool irq_boot_pool_enabled;
