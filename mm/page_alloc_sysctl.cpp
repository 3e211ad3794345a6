// The page allocator's tuning controls under "vm": their table and the checks and
// recomputations each write makes. The sysctl layer registers the table and parses text.
#include <zantor/errno.h>
#include <zantor/mmzone.h>

#include "mm_page.h"

int defrag_mode;
int percpu_pagelist_high_fraction;

int sysctl_min_free_kbytes_write(const int *values)
{
	if (values[0] < 0)
		return -EINVAL;
	min_free_kbytes = values[0];
	user_min_free_kbytes = values[0];
	zone_watermarks_update();
	return 0;
}

int sysctl_watermark_boost_factor_write(const int *values)
{
	if (values[0] < 0)
		return -EINVAL;
	watermark_boost_factor = (unsigned int)values[0];
	return 0;
}

int sysctl_watermark_scale_factor_write(const int *values)
{
	if (values[0] < 1 || values[0] > 3000)
		return -EINVAL;
	watermark_scale_factor = values[0];
	zone_watermarks_update();
	return 0;
}

int sysctl_defrag_mode_write(const int *values)
{
	if (values[0] < 0 || values[0] > 1)
		return -EINVAL;
	defrag_mode = values[0];
	return 0;
}

// Fractions 1 to 7 would give a CPU more than an eighth of a zone.
int sysctl_percpu_pagelist_high_fraction_write(const int *values)
{
	if (values[0] < 0 || (values[0] > 0 && values[0] < 8))
		return -EINVAL;
	if (values[0] == percpu_pagelist_high_fraction)
		return 0;
	percpu_pagelist_high_fraction = values[0];
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &contig_page_data.node_zones[i];
		if (zone->present && zone->pageset)
			pcp_limits_update(zone, 0);
	}
	return 0;
}

int sysctl_lowmem_reserve_ratio_write(const int *values)
{
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++)
		sysctl_lowmem_reserve_ratio[i] = values[i] < 1 ? 0 : values[i];
	lowmem_reserve_update();
	return 0;
}

const struct page_alloc_sysctl page_alloc_sysctl_table[PAGE_ALLOC_SYSCTLS] = {
	{ "min_free_kbytes", 0644, 1, &min_free_kbytes, sysctl_min_free_kbytes_write },
	{ "watermark_boost_factor", 0644, 1, (int *)&watermark_boost_factor, sysctl_watermark_boost_factor_write },
	{ "watermark_scale_factor", 0644, 1, &watermark_scale_factor, sysctl_watermark_scale_factor_write },
	{ "defrag_mode", 0644, 1, &defrag_mode, sysctl_defrag_mode_write },
	{ "percpu_pagelist_high_fraction", 0644, 1, &percpu_pagelist_high_fraction,
	  sysctl_percpu_pagelist_high_fraction_write },
	{ "lowmem_reserve_ratio", 0644, MAX_NR_ZONES, sysctl_lowmem_reserve_ratio, sysctl_lowmem_reserve_ratio_write },
};
