// Control of the slab allocator's host page source.
#pragma once

// A fresh arena: every page free, counters 0, failures off, cache line 64.
void slab_shim_init();
// After n more page blocks every request fails (-1: never).
void slab_shim_fail_pages_after(long n);
// Requests of a higher order fail (MAX_PAGE_ORDER: none).
void slab_shim_fail_orders_above(unsigned int order);
long slab_shim_stat_bytes(bool reclaimable);
void slab_shim_set_line_size(unsigned int bytes);
unsigned long slab_shim_pages_live();
