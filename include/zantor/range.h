// Caller-owned arrays of 64-bit address ranges [start, end): appending, merging, cutting out,
// compacting and sorting. An entry whose end is 0 is an empty slot.
#pragma once

#include <zantor/types.h>

struct address_range {
	u64 start;
	u64 end;  // exclusive; 0 marks an empty slot
};
static_assert(sizeof(struct address_range) == 16);

// Stores [start, end) in slot nr; returns the new count (nr unchanged when the array is full or
// the range is empty).
int range_add(struct address_range *range, int az, int nr, u64 start, u64 end);
// Merges [start, end) with every stored range it overlaps or touches, then appends the union.
int range_add_merge(struct address_range *range, int az, int nr, u64 start, u64 end);
// Orders two address_range records by start: -1, 0 or 1.
int range_compare_start(const void *a, const void *b);

// Removes [start, end) from every entry of the list.
void subtract_range(struct address_range *range, int az, u64 start, u64 end);
// Moves the non-empty entries to the front, sorts them and returns their number.
int range_list_compact(struct address_range *range, int az);
void range_list_sort(struct address_range *range, int nr_range);
