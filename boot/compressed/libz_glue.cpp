// What the zlib archive needs from its surroundings: its default allocators (over boot_heap,
// so that zutil.o with malloc and its absolute pointer table stays out of the link) and the
// stack-protector failure hook.
#include "console.h"
#include "heap.h"

extern "C" void *zcalloc(void *opaque, unsigned items, unsigned size)
{
	u32 bytes;
	(void)opaque;
	if (__builtin_mul_overflow(items, size, &bytes))
		return nullptr;
	return boot_malloc(bytes);
}

extern "C" void zcfree(void *opaque, void *ptr)
{
	(void)opaque;
	boot_free(ptr);
}

extern "C" [[noreturn]] void __stack_chk_fail_local()
{
	boot_error("Stack smashing detected in the boot image");
}
