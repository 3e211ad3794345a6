// Late start-up services of the memory core: the batch of the committed-memory counter and the
// contiguity flag of zones.
#include <zantor/cpumask.h>
#include <zantor/mm.h>

s32 committed_pages_batch;

void committed_batch_compute(int overcommit_policy)
{
	unsigned int cpus = num_present_cpus();
	if (!cpus)
		cpus = 1;
	s32 floor = (s32)(2 * cpus) > 32 ? (s32)(2 * cpus) : 32;
	unsigned long per = (unsigned long)atomic_long_read(&_totalram_pages) / cpus;
	unsigned long size = overcommit_policy == 2 ? per / 256 : per / 4;
	committed_pages_batch = (s32)size > floor ? (s32)size : floor;
}

void zone_contiguity_check(struct zone *zone)
{
	unsigned long pfn = zone->start_pfn, end = zone->start_pfn + zone->spanned;
	while (pfn < end) {
		unsigned long piece_end = (pfn + pageblock_nr_pages) & ~(pageblock_nr_pages - 1);
		if (piece_end > end)
			piece_end = end;
		if (!pageblock_range_first_page(pfn, piece_end, zone))
			return;
		pfn = piece_end;
	}
	zone->contiguous = 1;
}
