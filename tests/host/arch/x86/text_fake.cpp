// Host stand-in for the early text writer: a plain copy into the test's buffer, counted.
#include <asm/alternative.h>
#include <asm/text-patching.h>

#include "text_fake.h"

int text_fake_early_writes;

void *text_write_early(void *addr, const void *bytes, size_t len)
{
	text_fake_early_writes++;
	__builtin_memcpy(addr, bytes, len);
	return addr;
}

void text_serialize(void)
{
}
