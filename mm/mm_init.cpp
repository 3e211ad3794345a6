// Start-up of the memory core: the zones and memory map from the boot-time block allocator,
// the hand-over of free memory to the buddy lists, the per-CPU page sets, the watermarks, the
// late summary and the release of the kernel image's start-up memory.
#include <asm/pgtable.h>
#include <zantor/cpumask.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/memblock.h>
#include <zantor/mm.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/string.h>
#include <zantor/vmalloc.h>
#include <zantor/vmstat.h>

#include "../init/start_calls.h"
#include "mm_page.h"

extern "C" char _text[], _etext[], _sdata[], _edata[], __start_rodata[], __end_rodata[], __init_begin[],
	__init_end[], __bss_start[], __bss_stop[];

unsigned long nr_kernel_pages_get(void)
{
	unsigned long pages = (unsigned long)atomic_long_read(&_totalram_pages);
	if (pages)
		return pages;
	// Before the hand-over: the RAM below the low-memory end.
	unsigned long low_end = ((uintptr_t)high_memory - MM_DIRECT_MAP_BASE) >> PAGE_SHIFT;
	for (unsigned long i = 0; i < memblock_memory.cnt; i++) {
		const struct memblock_region *r = &memblock_memory.regions[i];
		unsigned long s = (r->base + PAGE_SIZE - 1) >> PAGE_SHIFT;
		unsigned long e = (unsigned long)(((u64)r->base + r->size) >> PAGE_SHIFT);
		if (e > low_end)
			e = low_end;
		if (s < e)
			pages += e - s;
	}
	return pages;
}

u64 handover_cycles_spent;
unsigned long handover_pages;

static inline u64 handover_cycles(void)
{
	u32 lo, hi;
	__asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

void __init mm_core_init(void)
{
	unsigned long low_end = ((uintptr_t)high_memory - MM_DIRECT_MAP_BASE) >> PAGE_SHIFT;
	struct zone_layout layout;
	zone_layout_compute(low_end, required_kernelcore, required_movablecore, &layout);
	zones_setup(&layout);
	if (memmap_alloc_init(low_end, &layout))
		panic("Failed to allocate memory map\n");
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
		pcp_boot_set_attach(&contig_page_data.node_zones[z]);
	page_alloc_cpuhp_register();

	mem_auto_init_report();
	u64 start = handover_cycles();
	handover_pages = memblock_free_all();
	handover_cycles_spent = handover_cycles() - start;
	// Built after the hand-over: before it every zone would count no pages and mobility
	// grouping would be switched off.
	zonelists_build_all();

	slab_allocator_init();
	vmalloc_setup();
}

void __init setup_per_cpu_pagesets(void)
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		if (zone->present)
			zone_pcp_init(zone);
	}
}

// Watermarks, statistic thresholds and reserves once the memory is handed over.
static int __init zone_watermarks_init(void)
{
	min_free_kbytes_compute();
	zone_watermarks_update();
	vmstat_thresholds_refresh();
	lowmem_reserve_update();
	return 0;
}
postcore_initcall(zone_watermarks_init);

void __init vm_stat_init(void)
{
	vmstat_init();
}

static unsigned long kbytes_between(const char *start, const char *end)
{
	return (unsigned long)(end - start) >> 10;
}

void __init page_alloc_init_late(void)
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		if (zone->present)
			zone_contiguity_check(zone);
	}
	committed_batch_compute(0);

	unsigned long present = 0;
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
		present += contig_page_data.node_zones[z].present;
	unsigned long managed = (unsigned long)atomic_long_read(&_totalram_pages);
	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
		"%luK reserved, %luK cma-reserved)\n",
		managed << (PAGE_SHIFT - 10), present << (PAGE_SHIFT - 10), kbytes_between(_text, _etext),
		kbytes_between(_sdata, _edata), kbytes_between(__start_rodata, __end_rodata),
		kbytes_between(__init_begin, __init_end), kbytes_between(__bss_start, __bss_stop),
		(present - managed) << (PAGE_SHIFT - 10), 0UL);
}

// Runs after the last initcall: never __init itself, the code it frees is its neighbours'.
void kernel_image_pages_free_init(void)
{
	(void)reserved_area_free(__init_begin, __init_end, 0xCC, "unused kernel image (initmem)");
}

void *large_system_hash_alloc(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			      int flags, unsigned int *hash_shift, unsigned int *hash_mask, unsigned long low_limit,
			      unsigned long high_limit)
{
	if (!numentries) {
		u64 bytes = (u64)nr_kernel_pages_get() << PAGE_SHIFT;
		numentries = scale >= 0 && scale < 64 ? (unsigned long)(bytes >> scale) : 0;
		if (!numentries)
			numentries = 1;
	}
	unsigned long entries = 1;
	while (entries < numentries && entries < (1UL << 30))
		entries <<= 1;
	if (entries < low_limit)
		entries = low_limit;
	if (high_limit && entries > high_limit)
		entries = high_limit;
	if (!entries)
		entries = 1;

	void *table = nullptr;
	unsigned long size = 0;
	for (;;) {
		unsigned long log2 = 31 - (unsigned long)__builtin_clzl(entries);
		if (__builtin_mul_overflow(bucketsize, entries, &size)) {
			entries >>= 1;
			continue;
		}
		if (flags & HASH_EARLY)
			table = memblock_alloc(size, 64);
		else
			table = alloc_pages_exact(size, GFP_KERNEL | ((flags & HASH_ZERO) ? __GFP_ZERO : 0));
		if (table || entries <= 1 || entries >> 1 < low_limit) {
			if (hash_shift)
				*hash_shift = (unsigned int)log2;
			break;
		}
		entries >>= 1;
	}
	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);
	if (hash_mask)
		*hash_mask = (unsigned int)(entries - 1);
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size && order < 31)
		order++;
	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, (long)entries, (int)order, size,
		"linear");
	return table;
}
