// Host stand-ins of what the kernel-mapping code takes from the image and the processor: the
// master page directory, the end of the direct map, and the TLB primitives (recorded, not run).
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

#include "kmap_shim.h"

u32 master_page_directory[PTRS_PER_PGD] __attribute__((aligned(4096)));
void *high_memory;
long tlb_single_page_flush_ceiling = 33;

static std::vector<u32> dropped;
static unsigned int range_flushes;

const std::vector<u32> &shim_tlb_dropped() { return dropped; }
unsigned int shim_tlb_range_flushes() { return range_flushes; }
void shim_tlb_clear()
{
	dropped.clear();
	range_flushes = 0;
}

void flush_tlb_local(void) {}
void flush_tlb_global(void) {}
void __flush_tlb_all(void) {}
void flush_tlb_one_user(u32 addr) { dropped.push_back(addr); }
void tlb_drop_kernel_page(u32 addr) { dropped.push_back(addr); }
void tlb_flush_kernel_range(u32, u32) { range_flushes++; }
void tlb_flush_everywhere(void) { range_flushes++; }
