// A fake node of 4,096 pages for the page allocator's host tests: DMA [0, 512), Normal
// [512, 4096), an empty Movable zone, every page described but none free yet.
#pragma once

#include <stdlib.h>
#include <string.h>

namespace {

constexpr unsigned long NR_PAGES = 4096;
constexpr unsigned long DMA_END = 512;

struct page_frame fake_map[NR_PAGES];
u32 pb_bits[MAX_NR_ZONES][8];

unsigned char *fake_memory()
{
	static unsigned char *mem = (unsigned char *)aligned_alloc(4096, NR_PAGES * PAGE_SIZE);
	return mem;
}

struct zone *dma() { return &contig_page_data.node_zones[ZONE_DMA]; }
struct zone *normal() { return &contig_page_data.node_zones[ZONE_NORMAL]; }

// The node, its zones and the memory map, with empty free lists.
void fake_node_reset()
{
	memset(&contig_page_data, 0, sizeof(contig_page_data));
	memset(fake_map, 0, sizeof(fake_map));
	memset(pb_bits, 0, sizeof(pb_bits));
	mem_map = fake_map;
	max_mapnr = NR_PAGES;
	page_group_by_mobility_disabled = false;
	mm_host_direct_map_base = (uintptr_t)fake_memory();
	const char *names[] = { "DMA", "Normal", "Movable" };
	unsigned long starts[] = { 0, DMA_END, NR_PAGES }, ends[] = { DMA_END, NR_PAGES, NR_PAGES };
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		zone->node = &contig_page_data;
		zone->name = names[z];
		zone->start_pfn = starts[z];
		zone->spanned = zone->present = ends[z] - starts[z];
		zone->pageblock_bits = pb_bits[z];
		spin_lock_init(&zone->lock);
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
			for (unsigned int t = 0; t < MIGRATE_TYPES; t++)
				INIT_LIST_HEAD(&zone->free_lists[o].free_list[t]);
	}
	for (unsigned long pfn = 0; pfn < NR_PAGES; pfn++) {
		fake_map[pfn].page_type = PAGE_TYPE_NONE;
		page_zone_set(&fake_map[pfn], pfn < DMA_END ? ZONE_DMA : ZONE_NORMAL);
	}
	// Every pageblock starts Movable.
	for (unsigned long pfn = 0; pfn < NR_PAGES; pfn += pageblock_nr_pages)
		pageblock_migratetype_set(&fake_map[pfn], MIGRATE_MOVABLE);
	pageblock_migratetype_set(&fake_map[DMA_END], MIGRATE_MOVABLE);
}

} // namespace
