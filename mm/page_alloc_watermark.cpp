// Watermarks, lowmem reserves, the reserve total and the zonelist: how much of each zone must
// stay free, for whom, and the order in which an allocation walks the zones.
#include <zantor/div64.h>
#include <zantor/kernel.h>
#include <zantor/math.h>
#include <zantor/mmzone.h>
#include <zantor/printk.h>

#include "mm_page.h"

int min_free_kbytes = 1024;
// The value the user wrote to "min_free_kbytes"; -1 until then.
int user_min_free_kbytes = -1;
int watermark_scale_factor = 10;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = { 256, 32, 0 };
unsigned long totalreserve_pages;
static DEFINE_SPINLOCK(zone_watermarks_lock);

constexpr unsigned long MOBILITY_MIN_PAGES = pageblock_nr_pages * MIGRATE_TYPES;

unsigned long zone_pages_above_high(int highest_zoneidx)
{
	unsigned long sum = 0;
	for (const struct zone_ref *z = contig_page_data.zonelist; z->zone; z++) {
		if (z->zone_idx > highest_zoneidx)
			continue;
		unsigned long managed = zone_managed_pages(z->zone), high = wmark_pages(z->zone, WMARK_HIGH);
		if (managed > high)
			sum += managed - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void) { return zone_pages_above_high(ZONE_NORMAL); }

bool zone_dma_has_managed(void) { return zone_managed_pages(&contig_page_data.node_zones[ZONE_DMA]) > 0; }

const struct zone_ref *zonelist_next_eligible(const struct zone_ref *z, int highest_zoneidx)
{
	// The terminator's index 0 always stops the walk.
	while (z->zone_idx > highest_zoneidx)
		z++;
	return z;
}

void totalreserve_update(void)
{
	unsigned long reserve_pages = 0;
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &contig_page_data.node_zones[i];
		long max = 0;
		for (unsigned int j = i; j < MAX_NR_ZONES; j++)
			if (zone->lowmem_reserve[j] > max)
				max = zone->lowmem_reserve[j];
		unsigned long m = (unsigned long)max + wmark_pages(zone, WMARK_HIGH);
		unsigned long managed = zone_managed_pages(zone);
		reserve_pages += m < managed ? m : managed;
	}
	contig_page_data.totalreserve_pages = reserve_pages;
	totalreserve_pages = reserve_pages;
}

void lowmem_reserve_update(void)
{
	for (unsigned int i = 0; i < MAX_NR_ZONES - 1; i++) {
		struct zone *zone = &contig_page_data.node_zones[i];
		int ratio = sysctl_lowmem_reserve_ratio[i];
		bool clear = ratio <= 0 || !zone_managed_pages(zone);
		unsigned long managed_pages = 0;
		for (unsigned int j = i + 1; j < MAX_NR_ZONES; j++) {
			managed_pages += zone_managed_pages(&contig_page_data.node_zones[j]);
			zone->lowmem_reserve[j] = clear ? 0 : (long)(managed_pages / (unsigned long)ratio);
		}
	}
	totalreserve_update();
}

void zone_watermarks_update(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++)
		if (i != ZONE_MOVABLE)
			lowmem_pages += zone_managed_pages(&contig_page_data.node_zones[i]);

	unsigned long flags;
	spin_lock_irqsave(&zone_watermarks_lock, flags);
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &contig_page_data.node_zones[i];
		unsigned long managed = zone_managed_pages(zone);
		// No low memory at all leaves every share at 0 rather than dividing by it.
		u64 share = lowmem_pages ? div_u64((u64)pages_min * managed, (u32)lowmem_pages) : 0;
		unsigned long flags2;
		spin_lock_irqsave(&zone->lock, flags2);
		if (i == ZONE_MOVABLE) {
			unsigned long min = managed / 1024;
			zone->watermark[WMARK_MIN] = min < 32 ? 32 : min > 128 ? 128 : min;
		} else {
			zone->watermark[WMARK_MIN] = (unsigned long)share;
		}
		unsigned long distance = (unsigned long)share / 4;
		unsigned long scaled = mult_frac_ul(managed, (unsigned long)watermark_scale_factor, 10000);
		if (scaled > distance)
			distance = scaled;
		zone->boost = 0;
		zone->watermark[WMARK_LOW] = zone->watermark[WMARK_MIN] + distance;
		zone->watermark[WMARK_HIGH] = zone->watermark[WMARK_MIN] + 2 * distance;
		zone->watermark[WMARK_PROMO] = zone->watermark[WMARK_MIN] + 3 * distance;
		spin_unlock_irqrestore(&zone->lock, flags2);
	}
	spin_unlock_irqrestore(&zone_watermarks_lock, flags);
	totalreserve_update();
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++)
		if (contig_page_data.node_zones[i].pageset)
			pcp_limits_update(&contig_page_data.node_zones[i], 0);
}

void min_free_kbytes_compute(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min = (int)int_sqrt(lowmem_kbytes * 16);
	if (new_min > user_min_free_kbytes)
		min_free_kbytes = new_min < 128 ? 128 : new_min > 262144 ? 262144 : new_min;
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n", new_min,
			user_min_free_kbytes);
}

void adjust_managed_page_count(struct page_frame *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed);
	atomic_long_add(count, &_totalram_pages);
	lowmem_reserve_update();
}

void zonelists_build_all(void)
{
	struct mem_node *node = &contig_page_data;
	unsigned int n = 0;
	for (int i = MAX_NR_ZONES - 1; i >= 0; i--) {
		struct zone *zone = &node->node_zones[i];
		zone->node = node;
		if (!zone->present)
			continue;
		node->zonelist[n].zone = zone;
		node->zonelist[n].zone_idx = i;
		n++;
	}
	node->zonelist[n].zone = nullptr;
	node->zonelist[n].zone_idx = 0;
	node->nr_zones = (int)n;

	unsigned long total = zone_pages_above_high(ZONE_MOVABLE);
	page_group_by_mobility_disabled = total < MOBILITY_MIN_PAGES;
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1U,
		page_group_by_mobility_disabled ? "off" : "on", (long)total);
}

struct page_frame *pageblock_range_first_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	if (start_pfn >= max_mapnr || end_pfn - 1 >= max_mapnr)
		return nullptr;
	struct page_frame *start = pfn_to_page(start_pfn), *last = pfn_to_page(end_pfn - 1);
	if (page_zone(start) != zone || page_zone(last) != zone)
		return nullptr;
	return start;
}
