// Start-up calls of the kernel virtual areas until they are built (empty): no area is placed yet.
#include <zantor/vmalloc.h>

void vmalloc_setup(void)
{
}
