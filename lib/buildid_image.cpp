// The kernel image's own build ID, read from its note section at start-up.
#include <zantor/buildid.h>

extern "C" const char __start_notes[], __stop_notes[];

unsigned char vmlinux_build_id[BUILD_ID_SIZE_MAX];
unsigned int vmlinux_build_id_len;

void build_id_init(void)
{
	(void)build_id_from_notes(__start_notes, vmlinux_build_id,
				  (u32)(__stop_notes - __start_notes), &vmlinux_build_id_len);
}
