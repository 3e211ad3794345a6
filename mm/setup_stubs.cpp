// Start-up calls of the object caches and the kernel virtual areas until they are built (empty):
// the interim caches need no set-up and no area is placed yet.
#include <zantor/slab.h>
#include <zantor/vmalloc.h>

void slab_allocator_init(void)
{
}

void slab_allocator_init_late(void)
{
}

void vmalloc_setup(void)
{
}
