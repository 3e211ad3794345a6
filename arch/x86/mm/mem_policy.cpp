// Small policies of the x86 memory set-up: which frame ranges the direct map covers, what
// /dev/mem may reach, and the largest swap file.
#include <asm/e820.h>
#include <asm/pgtable.h>
#include <zantor/types.h>

#include "mem_policy.h"

constexpr u32 E820_RAM = 1;
constexpr unsigned int PFN_MAPPED_MAX = E820_MAX_ENTRIES_KERNEL;

struct pfn_range {
	unsigned long start, end;
};
// Written only while the direct map is built.
static struct pfn_range pfn_mapped[PFN_MAPPED_MAX];
static unsigned int nr_pfn_mapped;

void pfn_mapped_add(unsigned long start_pfn, unsigned long end_pfn)
{
	if (start_pfn >= end_pfn)
		return;
	for (unsigned int i = 0; i < nr_pfn_mapped; i++) {
		struct pfn_range *r = &pfn_mapped[i];
		if (start_pfn <= r->end && end_pfn >= r->start) {
			r->start = start_pfn < r->start ? start_pfn : r->start;
			r->end = end_pfn > r->end ? end_pfn : r->end;
			return;
		}
	}
	if (nr_pfn_mapped < PFN_MAPPED_MAX)
		pfn_mapped[nr_pfn_mapped++] = {start_pfn, end_pfn};
}

bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	for (unsigned int i = 0; i < nr_pfn_mapped; i++)
		if (start_pfn >= pfn_mapped[i].start && end_pfn <= pfn_mapped[i].end)
			return true;
	return false;
}

void pfn_mapped_reset(void)
{
	nr_pfn_mapped = 0;
}

static bool page_is_system_ram(unsigned long pfn)
{
	u64 start = (u64)pfn << 12, end = start + 4096;
	for (u32 i = 0; i < e820_work_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_work_table->entries[i];
		if (e->type == E820_RAM && e->addr < end && e->addr + e->size > start)
			return true;
	}
	return false;
}

// No I/O resource claims ranges exclusively until the resource tree exists.
static bool page_is_exclusive_resource(unsigned long pfn)
{
	(void)pfn;
	return false;
}

int devmem_access_policy(unsigned long pfn)
{
	constexpr unsigned long FIRST_MIB_PFNS = 256;
	if (page_is_system_ram(pfn))
		return pfn < FIRST_MIB_PFNS ? DEVMEM_READ_ZERO : DEVMEM_DENY;
	if (page_is_exclusive_resource(pfn))
		return pfn < FIRST_MIB_PFNS ? DEVMEM_ALLOW : DEVMEM_DENY;
	return DEVMEM_ALLOW;
}

unsigned long swapfile_max_pages(unsigned long generic, bool l1tf_bug, unsigned int cache_bits)
{
	if (!l1tf_bug || cache_bits <= 13)
		return generic;
	u64 limit = 1ULL << (cache_bits - 13);
	return limit < generic ? (unsigned long)limit : generic;
}
