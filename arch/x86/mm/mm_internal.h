// Internal interfaces of the x86 memory code shared between its files and its tests.
#pragma once

#include <asm/page_types.h>
#include <zantor/types.h>

// The ioremap core: null for a zero or wrapping size, for RAM the kernel owns, or when no area
// or page table is left.
void *ioremap_caller_map(phys_addr_t addr, unsigned long size, enum page_cache_mode mode, const void *caller);
// A granted memory type that differs from the request in a way the caller cannot accept.
bool ioremap_mode_refused(enum page_cache_mode req, enum page_cache_mode got);
// Some page of System RAM in [addr, last] is not reserved.
bool ioremap_range_is_ram(phys_addr_t addr, phys_addr_t last);
