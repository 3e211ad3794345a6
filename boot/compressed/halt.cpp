// The terminal path of the boot image: the processor stops here for good.
#include "boot.h"

void boot_halt()
{
	for (;;)
		asm volatile("cli; hlt" : : : "memory");
}
