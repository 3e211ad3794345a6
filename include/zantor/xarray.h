// XArray entry encoding, shared by the XArray, the radix tree, the ID allocators and the maple tree.
//
// Bit 0 set: an integer value entry. Low bits binary 10: an internal entry (node reference,
// sibling, retry, zero, error). Anything else is an ordinary pointer.
#pragma once

#include <zantor/types.h>
#include <zantor/compiler.h>

inline void *xa_mk_value(unsigned long v) { return (void *)((v << 1) | 1); }
inline unsigned long xa_to_value(const void *entry) { return (uintptr_t)entry >> 1; }
inline bool xa_is_value(const void *entry) { return (uintptr_t)entry & 1; }

inline void *xa_mk_internal(long v) { return (void *)(((uintptr_t)v << 2) | 2); }
inline long xa_to_internal(const void *entry) { return (long)((intptr_t)entry >> 2); }
inline bool xa_is_internal(const void *entry) { return ((uintptr_t)entry & 3) == 2; }

// Retry entry 0x402 and zero entry 0x406.
#define XA_RETRY_ENTRY xa_mk_internal(256)
#define XA_ZERO_ENTRY  xa_mk_internal(257)
inline bool xa_is_zero(const void *entry) { return entry == XA_ZERO_ENTRY; }
inline bool xa_is_retry(const void *entry) { return entry == XA_RETRY_ENTRY; }

// Error entries: internal numbers -4095 .. -1 (words 0xFFFFC006 and above).
inline bool xa_is_err(const void *entry) { return xa_is_internal(entry) && (uintptr_t)entry >= 0xFFFFC006u; }
inline int xa_err(const void *entry) { return xa_is_err(entry) ? (int)xa_to_internal(entry) : 0; }
