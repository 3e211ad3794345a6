// Range lists: appending and merging 64-bit address ranges in a caller-owned array.
#include <zantor/range.h>

int range_add(struct address_range *range, int az, int nr, u64 start, u64 end)
{
	if (nr >= az || start >= end)
		return nr;
	range[nr].start = start;
	range[nr].end = end;
	return nr + 1;
}

int range_add_merge(struct address_range *range, int az, int nr, u64 start, u64 end)
{
	if (start >= end)
		return nr;

	for (int i = 0; i < nr; i++) {
		if (!range[i].end)
			continue;
		u64 common_start = range[i].start > start ? range[i].start : start;
		u64 common_end = range[i].end < end ? range[i].end : end;
		// Touching ranges (one's end is the other's start) merge too.
		if (common_start > common_end)
			continue;

		if (range[i].start < start)
			start = range[i].start;
		if (range[i].end > end)
			end = range[i].end;

		for (int j = i; j < nr - 1; j++)
			range[j] = range[j + 1];
		range[nr - 1].start = 0;
		range[nr - 1].end = 0;
		nr--;
		i--;  // slot i now holds the next range
	}
	return range_add(range, az, nr, start, end);
}

int range_compare_start(const void *a, const void *b)
{
	const struct address_range *r1 = (const struct address_range *)a;
	const struct address_range *r2 = (const struct address_range *)b;

	if (r1->start < r2->start)
		return -1;
	if (r1->start > r2->start)
		return 1;
	return 0;
}
