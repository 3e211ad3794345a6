// Address-range lists: cutting an interval out of every entry, compacting and sorting.
#include <zantor/printk.h>
#include <zantor/range.h>
#include <zantor/sort.h>

void subtract_range(struct address_range *range, int az, u64 start, u64 end)
{
	if (start >= end || az <= 0)
		return;

	for (int j = 0; j < az; j++) {
		struct address_range *e = &range[j];
		if (!e->end)
			continue;

		if (start <= e->start && end >= e->end) {
			e->start = 0;
			e->end = 0;
			continue;
		}
		if (start <= e->start && end < e->end) {
			if (e->start < end)
				e->start = end;
			continue;
		}
		if (start > e->start && end >= e->end) {
			if (start < e->end)
				e->end = start;
			continue;
		}

		// [start, end) lies strictly inside: the upper part needs a free slot of its own.
		int i;
		for (i = 0; i < az; i++)
			if (range[i].end == 0)
				break;
		if (i < az) {
			range[i].start = end;
			range[i].end = e->end;
		} else {
			_printk(KERN_ERR "%s: run out of slot in ranges\n", "subtract_range");
		}
		e->end = start;
	}
}

void range_list_sort(struct address_range *range, int nr_range)
{
	sort(range, (size_t)nr_range, sizeof(struct address_range), range_compare_start, nullptr);
}

int range_list_compact(struct address_range *range, int az)
{
	int k = az - 1;

	for (int i = 0; i < k; i++) {
		if (range[i].end)
			continue;
		int j;
		for (j = k; j > i; j--)
			if (range[j].end)
				break;
		if (j == i)
			break;
		range[i] = range[j];
		range[j].start = 0;
		range[j].end = 0;
		k = j - 1;
	}

	int nr = 0;
	while (nr < az && range[nr].end)
		nr++;
	range_list_sort(range, nr);
	return nr;
}
