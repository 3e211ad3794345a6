// Host stand-in for the text writers: writes land in test buffers, are counted and logged, and
// the cross-CPU serialisation is a counter.
#include <asm/alternative.h>
#include <asm/text-patching.h>

#include "poke_fake.h"

extern "C" char _text[];
char _text[16];

int text_fake_early_writes;
int text_fake_syncs;
std::vector<text_fake_write> text_fake_live_writes;

void *text_write_early(void *addr, const void *bytes, size_t len)
{
	text_fake_early_writes++;
	__builtin_memcpy(addr, bytes, len);
	return addr;
}

void text_serialize(void)
{
}

void *kernel_text_write(void *addr, const void *bytes, size_t len)
{
	const u8 *b = (const u8 *)bytes;
	text_fake_live_writes.push_back({ (u8 *)addr, std::vector<u8>(b, b + len) });
	__builtin_memcpy(addr, bytes, len);
	return addr;
}

void *kernel_text_write_nolock(void *addr, const void *bytes, size_t len)
{
	return kernel_text_write(addr, bytes, len);
}

void text_sync_all_cpus(void)
{
	text_fake_syncs++;
}

void text_fake_reset(void)
{
	text_fake_early_writes = 0;
	text_fake_syncs = 0;
	text_fake_live_writes.clear();
}
