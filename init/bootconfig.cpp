// The boot-configuration block that a loader may append to the initial RAM disk. This kernel
// never reads it; it only cuts a valid block off so that the RAM disk unpacks cleanly.
#include <zantor/printk.h>
#include <zantor/string.h>
#include <zantor/types.h>

#include "init_args.h"

static constexpr char BOOTCONFIG_MAGIC[] = "#BOOTCONFIG\n";
constexpr size_t BOOTCONFIG_MAGIC_LEN = 12;
constexpr u32 BOOTCONFIG_SIZE_MAX = 32767;
// The smallest RAM disk worth searching: the size and checksum words and the magic.
constexpr unsigned long BOOTCONFIG_MIN_INITRD = 20;
static_assert(sizeof(BOOTCONFIG_MAGIC) == BOOTCONFIG_MAGIC_LEN + 1);

static u32 le32_read(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// The magic ends 0 to 3 bytes before the end (padding to 4 bytes); the last position first.
static const u8 *bootconfig_magic_find(unsigned long start, unsigned long end)
{
	for (unsigned long pad = 0; pad < 4; pad++) {
		unsigned long magic = end - pad - BOOTCONFIG_MAGIC_LEN;
		if (magic < start)
			break;
		if (memcmp((const void *)magic, BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC_LEN) == 0)
			return (const u8 *)magic;
	}
	return nullptr;
}

void boot_config_trailer_strip(void)
{
	unsigned long start = initrd_start, end = initrd_end;

	if (!end || end < start || end - start < BOOTCONFIG_MIN_INITRD)
		return;
	const u8 *magic = bootconfig_magic_find(start, end);
	if (!magic)
		return;
	if ((uintptr_t)magic - start < 8)
		return;
	const u8 *words = magic - 8;
	u32 size = le32_read(words);
	u32 csum = le32_read(words + 4);

	if (size > BOOTCONFIG_SIZE_MAX) {
		pr_err("bootconfig size %u is greater than max size %d\n", size, (int)BOOTCONFIG_SIZE_MAX);
		return;
	}
	if (size > (uintptr_t)words - start) {
		pr_err("bootconfig size %u is greater than initrd size %lu\n", size, end - start);
		return;
	}
	const u8 *data = words - size;
	u32 sum = 0;
	for (u32 i = 0; i < size; i++)
		sum += data[i];
	if (sum != csum) {
		pr_err("bootconfig checksum failed\n");
		return;
	}
	initrd_end = (uintptr_t)data;
}
