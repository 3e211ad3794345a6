// Physical addresses: paging is off while the boot image runs, so they are pointers as they are.
#include "boot.h"

void *boot_phys_ptr(u32 phys)
{
	return (void *)(uintptr_t)phys;
}
