// The compressed kernel image and the facts the build generated beside it (piggy.S).
#include "boot.h"

extern "C" const u8 payload_data[];
extern "C" const u32 compressed_length, decompressed_length, kernel_memory_size,
	kernel_reloc_limit;

void payload_describe(struct kernel_payload *p)
{
	p->data = payload_data;
	p->compressed_length = compressed_length;
	p->decompressed_length = decompressed_length;
	p->memory_size = kernel_memory_size;
	p->reloc_limit = kernel_reloc_limit;
}
