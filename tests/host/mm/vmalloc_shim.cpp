// vmalloc for host programs that build the general allocator: no virtual areas exist on the
// host, so every request fails and nothing is ever freed here.
#include <zantor/vmalloc.h>

void *vmalloc_node_range(unsigned long, unsigned long, unsigned long, unsigned long, gfp_t, u32, unsigned long, int,
			 const void *)
{
	return nullptr;
}

void vfree(const void *) {}

void *vrealloc(const void *, size_t, unsigned long, gfp_t, int)
{
	return nullptr;
}
