// Interim allocator: every request fails until the real allocators exist, so callers take their
// failure paths. The duplication helpers over it live in mm/util.cpp.
#include <zantor/slab.h>

void *kmalloc(size_t, gfp_t)
{
	return nullptr;
}

// Nothing can have been allocated, so nothing is freed; null is accepted like any pointer.
void kfree(const void *)
{
}

void *krealloc(const void *, size_t, gfp_t)
{
	return nullptr;
}

void *kvmalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags);
}

void kvfree(const void *ptr)
{
	kfree(ptr);
}
