// What the memory code finds around it in a test process: the boot block and the place of the
// fake physical memory that stands for the direct map.
#include <stdint.h>

#include <zantor/boot_params.h>

extern "C" struct boot_params boot_params;
struct boot_params boot_params;
uintptr_t mm_host_direct_map_base;
