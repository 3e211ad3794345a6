// Start-up memory for the dynamic log ring: the boot-time block allocator, 4-byte aligned.
#include <zantor/bootmem.h>

#include "internal.h"

void *log_early_alloc(size_t size)
{
	return bootmem_alloc_aligned(size, 4);
}

void log_early_free(void *ptr, size_t size)
{
	bootmem_free(ptr, size);
}
