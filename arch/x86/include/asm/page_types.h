// Page-table entry bits beyond the basic ones, the cache modes the rest of the kernel speaks of,
// and the two protection masks that filter every kernel entry.
#pragma once

#include <zantor/types.h>

constexpr u32 _PAGE_PWT = 1u << 3;
constexpr u32 _PAGE_PCD = 1u << 4;
constexpr u32 _PAGE_PAT = 1u << 7;          // in a 4 KiB entry; the same bit is PSE in a directory entry
constexpr u32 _PAGE_SAVED_DIRTY = 1u << 10;
constexpr u32 _PAGE_PROTNONE = 1u << 8;     // in a not-present entry, where global means nothing
constexpr u32 _PAGE_CACHE_MASK = _PAGE_PWT | _PAGE_PCD | _PAGE_PAT;

// Kernel read-write: present, writable, accessed, dirty, global.
constexpr u32 PAGE_KERNEL_PROT = 0x163;
constexpr u32 PAGE_KERNEL_RO_PROT = 0x161;

enum page_cache_mode : unsigned int {
	PCM_WB = 0,
	PCM_WC = 1,
	PCM_UC_MINUS = 2,
	PCM_UC = 3,
	PCM_WT = 4,
	PCM_WP = 5,
	PCM_NUM = 8,
};

// Every entry bit the processor supports here (global only with the global-page feature), and
// the copy that kernel mappings use; both are set once before the direct map is built.
extern u32 __supported_pte_mask;
extern u32 __default_kernel_pte_mask;

// Page-table bits of a cache mode (0 for WB) and back.
u32 cachemode2protval(enum page_cache_mode mode);
enum page_cache_mode pgprot2cachemode(u32 prot);
// Rewrites one of the eight attribute slots (index 0-7); slot 0 must stay WB.
void cachemode_table_update(unsigned int index, enum page_cache_mode mode);
// The WP mode round-trips through the tables.
bool cachemode_wp_capable(void);
// Back to the power-on defaults (host tests).
void cachemode_tables_reset(void);
