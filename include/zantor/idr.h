// ID allocators: the IDA hands out small integer IDs without pointers, as an XArray of
// 1,024-bit chunks (small chunks inline as value entries).
#pragma once

#include <zantor/xarray.h>

constexpr unsigned IDA_CHUNK_BITS = 1024;
// Bits of a chunk kept inline in a value entry (the value's 31 bits).
constexpr unsigned IDA_VALUE_BITS = 31;

struct ida_chunk {
	unsigned long bitmap[IDA_CHUNK_BITS / 32];
};
static_assert(sizeof(ida_chunk) == 128, "ida_chunk is 128 bytes");

constexpr u32 IDA_INIT_FLAGS = XARRAY_LOCK_IRQ | XA_FLAGS_ALLOC;
static_assert(IDA_INIT_FLAGS == 0x2000005);

struct ida {
	xarray xa;  // locked with interrupts saved for every operation
};

#define IDA_INIT(name) { XARRAY_INIT(name.xa, IDA_INIT_FLAGS) }
#define DEFINE_IDA(name) ida name = IDA_INIT(name)

inline void ida_init(ida *ida) { xa_init_flags(&ida->xa, IDA_INIT_FLAGS); }
inline bool ida_is_empty(const ida *ida) { return xa_empty(&ida->xa); }

// The lowest free ID in [min, max] (a negative max means 0x7FFFFFFF), -ENOSPC or -ENOMEM.
[[nodiscard]] int ida_alloc_range(ida *ida, int min, int max, gfp_t gfp);
[[nodiscard]] inline int ida_alloc(ida *ida, gfp_t gfp) { return ida_alloc_range(ida, 0, -1, gfp); }
[[nodiscard]] inline int ida_alloc_min(ida *ida, int min, gfp_t gfp) { return ida_alloc_range(ida, min, -1, gfp); }
[[nodiscard]] inline int ida_alloc_max(ida *ida, int max, gfp_t gfp) { return ida_alloc_range(ida, 0, max, gfp); }
void ida_free(ida *ida, int id);
// The lowest allocated ID in [min, max]; -EINVAL or -ENOENT.
[[nodiscard]] int ida_find_first_range(ida *ida, int min, int max);
void ida_destroy(ida *ida);
