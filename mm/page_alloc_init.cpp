// Start-up of the page allocator: the zone layout of low memory (with the Movable zone that
// "kernelcore" and "movablecore" carve), the memory map, and the hand-over of every free
// boot-time block to the buddy lists.
#include <zantor/cmdline.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/kstrtox.h>
#include <zantor/memblock.h>
#include <zantor/mmzone.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/string.h>

#include "mm_page.h"

// Pages asked for by "kernelcore" (low memory kept out of Movable) and "movablecore" (the top
// of low memory made Movable); 0 when not given.
unsigned long required_kernelcore, required_movablecore;
atomic_long_t nr_memmap_boot_pages;

static const char *const zone_names[MAX_NR_ZONES] = { "DMA", "Normal", "Movable" };

unsigned long low_end_pfn_compute(unsigned long ram_end_pfn)
{
	return ram_end_pfn < LOWMEM_LIMIT_PFN ? ram_end_pfn : LOWMEM_LIMIT_PFN;
}

int zone_core_option_parse(const char *arg, unsigned long *pages)
{
	if (!arg)
		return -EINVAL;
	*pages = 0;
	// Mirrored memory does not exist here, and a size that does not parse reads as 0: in both
	// cases there is no Movable zone.
	if (!strcmp(arg, "mirror"))
		return 0;
	char *end;
	u64 bytes = memparse(arg, &end);
	u64 nr = bytes >> PAGE_SHIFT;
	nr = (nr + pageblock_nr_pages - 1) & ~(u64)(pageblock_nr_pages - 1);
	*pages = nr > LOWMEM_LIMIT_PFN ? LOWMEM_LIMIT_PFN : (unsigned long)nr;
	return 0;
}

static int __init kernelcore_option(char *arg) { return zone_core_option_parse(arg, &required_kernelcore); }
early_param("kernelcore", kernelcore_option);
static int __init movablecore_option(char *arg) { return zone_core_option_parse(arg, &required_movablecore); }
early_param("movablecore", movablecore_option);

void zone_layout_compute(unsigned long low_end, unsigned long kernelcore, unsigned long movablecore,
			 struct zone_layout *layout)
{
	unsigned long dma_end = low_end < ZONE_DMA_END_PFN ? low_end : ZONE_DMA_END_PFN;
	unsigned long movable = 0;
	if (kernelcore && kernelcore < low_end)
		movable = low_end - kernelcore;
	if (movablecore > movable)
		movable = movablecore;
	if (movable > low_end / 2)
		movable = low_end / 2;

	unsigned long movable_start = low_end;
	if (movable) {
		// On a pageblock boundary, never inside the DMA zone.
		movable_start = (low_end - movable) & ~(pageblock_nr_pages - 1);
		if (movable_start < dma_end)
			movable_start = dma_end;
	}
	layout->start_pfn[ZONE_DMA] = 0;
	layout->end_pfn[ZONE_DMA] = dma_end;
	layout->start_pfn[ZONE_NORMAL] = dma_end;
	layout->end_pfn[ZONE_NORMAL] = movable_start;
	layout->start_pfn[ZONE_MOVABLE] = movable_start;
	layout->end_pfn[ZONE_MOVABLE] = low_end;
}

// Pages of "memory" inside [start_pfn, end_pfn).
static unsigned long memblock_pages_in(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long pages = 0;
	for (unsigned long i = 0; i < memblock_memory.cnt; i++) {
		const struct memblock_region *r = &memblock_memory.regions[i];
		unsigned long s = (r->base + PAGE_SIZE - 1) >> PAGE_SHIFT;
		unsigned long e = (unsigned long)(((u64)r->base + r->size) >> PAGE_SHIFT);
		if (s < start_pfn)
			s = start_pfn;
		if (e > end_pfn)
			e = end_pfn;
		if (s < e)
			pages += e - s;
	}
	return pages;
}

static void zone_pageblock_flags_setup(struct zone *zone)
{
	zone->pageblock_bits = nullptr;
	unsigned long size = pageblock_bitmap_words(zone->start_pfn, zone->spanned) * sizeof(u32);
	if (!zone->spanned && !(zone->start_pfn & (pageblock_nr_pages - 1)))
		return;
	zone->pageblock_bits = (u32 *)memblock_alloc(size, 64);
	if (!zone->pageblock_bits)
		panic("Failed to allocate %ld bytes for zone %s pageblock flags on node %d\n", (long)size, zone->name, 0);
	// Every pageblock starts Movable: 0x1 in each 4-bit field.
	for (unsigned long w = 0; w < size / sizeof(u32); w++)
		zone->pageblock_bits[w] = 0x11111111;
}

void zones_setup(const struct zone_layout *layout)
{
	struct mem_node *node = &contig_page_data;
	node->node_id = 0;
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &node->node_zones[i];
		zone->node = node;
		zone->name = zone_names[i];
		zone->start_pfn = layout->start_pfn[i];
		zone->spanned = layout->end_pfn[i] - layout->start_pfn[i];
		zone->present = memblock_pages_in(layout->start_pfn[i], layout->end_pfn[i]);
		spin_lock_init(&zone->lock);
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
			for (unsigned int t = 0; t < MIGRATE_TYPES; t++)
				INIT_LIST_HEAD(&zone->free_lists[o].free_list[t]);
			zone->free_lists[o].block_count = 0;
		}
		zone_pageblock_flags_setup(zone);
	}
}

int memmap_alloc_init(unsigned long low_end, const struct zone_layout *layout)
{
	// Whole order-10 ranges: merging reads the buddy of any pfn in such a range.
	unsigned long nr = (low_end + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	unsigned long bytes = nr * sizeof(struct page_frame);
	struct page_frame *map = (struct page_frame *)memblock_alloc(bytes, 8);
	if (!map)
		return -ENOMEM;
	for (unsigned long pfn = 0; pfn < nr; pfn++) {
		// The highest non-empty zone that starts at or below pfn; the rounding pages past the
		// end belong to the last zone.
		unsigned int zone = ZONE_DMA;
		for (unsigned int z = MAX_NR_ZONES; z-- > 1;) {
			if (layout->start_pfn[z] < layout->end_pfn[z] && pfn >= layout->start_pfn[z]) {
				zone = z;
				break;
			}
		}
		struct page_frame *page = &map[pfn];
		page->flags = 1U << PG_reserved;
		page_zone_set(page, zone);
		page->page_type = PAGE_TYPE_NONE;
	}
	mem_map = map;
	max_mapnr = low_end;
	atomic_long_add((long)((bytes + PAGE_SIZE - 1) >> PAGE_SHIFT), &nr_memmap_boot_pages);
	return 0;
}

// Frees [start, end) in the largest aligned blocks that stay inside one zone.
static unsigned long free_pfn_range(unsigned long start, unsigned long end)
{
	unsigned long freed = 0;
	while (start < end) {
		unsigned int order = start ? (unsigned int)__builtin_ctzl(start) : MAX_PAGE_ORDER;
		if (order > MAX_PAGE_ORDER)
			order = MAX_PAGE_ORDER;
		struct page_frame *page = pfn_to_page(start);
		const struct zone *zone = page_zone(page);
		unsigned long zone_end = zone->start_pfn + zone->spanned;
		while (start + (1UL << order) > end || start + (1UL << order) > zone_end)
			order--;
		for (unsigned long i = 0; i < (1UL << order); i++)
			page_flag_clear(page + i, PG_reserved);
		if (pages_free_prepare(page, order)) {
			atomic_long_add(1L << order, &page_zone(page)->managed);
			atomic_long_add(1L << order, &_totalram_pages);
			zone_free_pages(page_zone(page), page, start, order, 0);
			freed += 1UL << order;
		}
		start += 1UL << order;
	}
	return freed;
}

unsigned long memblock_free_all(void)
{
	unsigned long limit_pfn = max_mapnr;
	phys_addr_t cur = memblock_get_current_limit();
	if (cur != MEMBLOCK_ALLOC_ANYWHERE && (cur >> PAGE_SHIFT) < limit_pfn)
		limit_pfn = cur >> PAGE_SHIFT;
	unsigned long freed = 0;
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, MEMBLOCK_NONE, &start, &end) {
		unsigned long s = (unsigned long)(((u64)start + PAGE_SIZE - 1) >> PAGE_SHIFT);
		unsigned long e = end >> PAGE_SHIFT;
		// A range ending at the top of the space ends at 2^32.
		if (end == ~(phys_addr_t)0)
			e = (unsigned long)(0x100000000ULL >> PAGE_SHIFT);
		if (e > limit_pfn)
			e = limit_pfn;
		if (s < e)
			freed += free_pfn_range(s, e);
	}
	memblock_handed_over = true;
	return freed;
}

void mem_auto_init_report(void)
{
	page_checks_enabled = init_on_alloc || init_on_free;
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "all(zero)", init_on_alloc ? "on" : "off",
		init_on_free ? "on" : "off");
	if (init_on_free)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
}

static int __init init_on_alloc_option(char *arg) { return arg ? kstrtobool(arg, &init_on_alloc) : -EINVAL; }
early_param("init_on_alloc", init_on_alloc_option);
static int __init init_on_free_option(char *arg) { return arg ? kstrtobool(arg, &init_on_free) : -EINVAL; }
early_param("init_on_free", init_on_free_option);

void free_reserved_page(struct page_frame *page)
{
	page_flag_clear(page, PG_reserved);
	__atomic_store_n(&page->_refcount, 1, __ATOMIC_RELAXED);
	__free_pages(page, 0);
	adjust_managed_page_count(page, 1);
}

unsigned long reserved_area_free(void *start, void *end, int poison, const char *name)
{
	uintptr_t s = ((uintptr_t)start + PAGE_SIZE - 1) & PAGE_MASK;
	uintptr_t e = (uintptr_t)end & PAGE_MASK;
	unsigned long pages = 0;
	for (uintptr_t pos = s; pos < e; pos += PAGE_SIZE, pages++) {
		if (poison >= 0 && poison <= 0xFF)
			memset((void *)pos, poison, PAGE_SIZE);
		free_reserved_page(pfn_to_page(mm_virt_to_phys((void *)pos) >> PAGE_SHIFT));
	}
	if (pages && name)
		pr_info("Freeing %s memory: %ldK\n", name, (long)(pages << (PAGE_SHIFT - 10)));
	return pages;
}
