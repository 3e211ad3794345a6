// ID maps and ID allocators: the IDR maps IDs to pointers (a radix tree whose tag 0 marks free
// slots); the IDA hands out small integer IDs without pointers, as an XArray of 1,024-bit
// chunks (small chunks inline as value entries).
//
// Locking: the IDR takes no lock (callers serialise changes, often under idr_preload); the IDA
// takes its array lock with interrupts saved.
#pragma once

#include <zantor/radix-tree.h>
#include <zantor/xarray.h>

struct idr {
	radix_tree_root idr_rt;
	u32 base_id;   // the ID that index 0 stands for
	u32 next_id;   // where idr_alloc_cyclic resumes
};

constexpr u32 IDR_RT_MARKER = ROOT_IS_IDR | XARRAY_MARK_0;
static_assert(IDR_RT_MARKER == 0x2000004);

#define IDR_INIT_BASE(name, base) { XARRAY_INIT(name.idr_rt, IDR_RT_MARKER), (base), 0 }
#define IDR_INIT(name) IDR_INIT_BASE(name, 0)
#define DEFINE_IDR(name) idr name = IDR_INIT(name)

inline void idr_init_base(idr *idr, u32 base)
{
	xa_init_flags(&idr->idr_rt, IDR_RT_MARKER);
	idr->base_id = base;
	idr->next_id = 0;
}
inline void idr_init(idr *idr) { idr_init_base(idr, 0); }
inline bool idr_is_empty(const idr *idr) { return radix_tree_empty(&idr->idr_rt) && radix_tree_tagged(&idr->idr_rt, IDR_FREE); }

[[nodiscard]] int idr_alloc_u32(idr *idr, void *ptr, u32 *nextid, u32 max, gfp_t gfp);
[[nodiscard]] int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp);
[[nodiscard]] int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp);
void *idr_find(const idr *idr, u32 id);
void *idr_remove(idr *idr, u32 id);
// The old pointer, or ERR_PTR(-ENOENT) when the ID is not allocated.
void *idr_replace(idr *idr, void *ptr, u32 id);
int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data);
void *idr_get_next_ul(idr *idr, u32 *nextid);
void *idr_get_next(idr *idr, int *nextid);
void idr_destroy(idr *idr);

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
