// Placement of the kernel image. Randomised placement is not built yet: the kernel stays at the
// output address the head chose, as with "nokaslr", without the warning.
#include "extract.h"

void choose_load_address(u32 input, u32 input_len, u32 *output, u32 needed, u32 *virt_addr)
{
	(void)input;
	(void)input_len;
	(void)output;
	(void)needed;
	(void)virt_addr;
}
