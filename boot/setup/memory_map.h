// Rules the setup applies to the firmware's memory reports: the E801 size arithmetic and the
// check that the kernel's decompression window lies in usable RAM, clear of the initial RAM
// disk. Pure functions, shared by the setup code and its host tests.
#pragma once

#include <zantor/boot_params.h>
#include <zantor/types.h>

constexpr u16 E801_BELOW_16M_FULL = 0x3c00;   // KiB from 1 MiB to 16 MiB

// INT 15h AX=E801h reply: AX/BX, or CX/DX when either of those is nonzero, give the KiB between
// 1 and 16 MiB and the 64 KiB blocks above. Returns false when nothing is to be stored.
static inline bool e801_ext_memory_kib(u16 ax, u16 bx, u16 cx, u16 dx, u32 *kib)
{
	if (cx || dx) {
		ax = cx;
		bx = dx;
	}
	if (ax < E801_BELOW_16M_FULL) {
		*kib = ax;
		return true;
	}
	if (ax == E801_BELOW_16M_FULL) {
		*kib = E801_BELOW_16M_FULL + (static_cast<u32>(bx) << 6);
		return true;
	}
	return false;
}

constexpr u32 E820_SMAP = 0x534d4150;   // "SMAP"

// One INT 15h AX=E820h call as the collection loop sees it.
struct e820_reply {
	u32 eax;            // E820_SMAP when the BIOS understood the call
	u32 continuation;   // EBX: 0 after the last entry
	bool carry;         // set: no entry, the list ends here
};

// Collects the firmware's map into list (room for E820_MAX_ENTRIES) and returns the count.
// call(continuation, &entry) makes one BIOS call into a zeroed entry (some BIOSes fill only
// part of it). A reply with a wrong signature discards the
// whole list: the BIOS did not answer the call we made.
template <typename Call>
unsigned int e820_collect(Call call, struct e820_entry *list)
{
	unsigned int count = 0;
	u32 continuation = 0;

	do {
		struct e820_entry buf = {};
		struct e820_reply r = call(continuation, &buf);

		continuation = r.continuation;
		if (r.carry)
			break;
		if (r.eax != E820_SMAP)
			return 0;
		list[count++] = buf;
	} while (continuation && count < E820_MAX_ENTRIES);
	return count;
}

enum decompression_window_verdict {
	WINDOW_OK,
	WINDOW_NO_MEMORY,
	WINDOW_RAMDISK_OVERLAP,
};

// Where the decompressor writes the kernel image: the protected part's address rounded up to
// the load alignment, and never below 16 MiB. The sum is kept in 64 bits: loader-given values
// must not wrap.
static inline u64 decompression_window_start(u32 protected_entry, u32 load_alignment)
{
	u64 start = protected_entry;

	if (load_alignment > 1) {
		u64 mask = static_cast<u64>(load_alignment) - 1;
		start = (start + mask) & ~mask;
	}
	return start > KERNEL_PHYS_BASE ? start : KERNEL_PHYS_BASE;
}

// True when [start, start + size) lies inside the entry's range, with no sum able to wrap.
static inline bool e820_entry_contains(const struct e820_entry *e, u64 start, u64 size)
{
	return start >= e->addr && start - e->addr <= e->size && size <= e->size - (start - e->addr);
}

static inline enum decompression_window_verdict
check_window(const struct e820_entry *map, unsigned int count, u64 start, u32 size,
	     u32 ramdisk_address, u32 ramdisk_length)
{
	bool inside = false;

	for (unsigned int i = 0; i < count && !inside; i++)
		inside = map[i].type == E820_TYPE_RAM && e820_entry_contains(&map[i], start, size);
	if (!inside)
		return WINDOW_NO_MEMORY;

	u64 rd_start = ramdisk_address;
	u64 rd_end = rd_start + ramdisk_length;
	if (ramdisk_length && rd_start < start + size && start < rd_end)
		return WINDOW_RAMDISK_OVERLAP;
	return WINDOW_OK;
}
