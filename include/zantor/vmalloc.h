// Kernel virtual areas: vmalloc, vmap and the start-up list of areas placed before the
// allocator of areas exists.
#pragma once

#include <zantor/types.h>

// Takes over the areas placed at start-up; called once the page and slab allocators work.
void vmalloc_setup(void);
