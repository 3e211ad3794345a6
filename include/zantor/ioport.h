// The resource record: a range of I/O ports, memory addresses, interrupts, DMA channels or bus
// numbers, with its type and attribute flags.
#pragma once

#include <zantor/types.h>

constexpr u32 IORESOURCE_IO       = 0x00000100;
constexpr u32 IORESOURCE_MEM      = 0x00000200;
constexpr u32 IORESOURCE_IRQ      = 0x00000400;
constexpr u32 IORESOURCE_DMA      = 0x00000800;
constexpr u32 IORESOURCE_BUS      = 0x00001000;
constexpr u32 IORESOURCE_PREFETCH = 0x00002000;
constexpr u32 IORESOURCE_MEM_64   = 0x00100000;
constexpr u32 IORESOURCE_WINDOW   = 0x00200000;
constexpr u32 IORESOURCE_DISABLED = 0x10000000;
constexpr u32 IORESOURCE_UNSET    = 0x20000000;

// The fields every user reads; the resource tree keeps its links after them.
struct resource {
	u32 start;
	u32 end;      // inclusive
	const char *name;
	u32 flags;
};
static_assert(__builtin_offsetof(struct resource, flags) == 12);
