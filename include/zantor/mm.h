// The memory core's start-up services that other subsystems call: the boot-time large hash
// tables, the committed-memory batch and the contiguity of zones.
#pragma once

#include <zantor/compiler.h>
#include <zantor/mmzone.h>
#include <zantor/types.h>

constexpr int HASH_EARLY = 0x1; // from the boot-time block allocator (before the hand-over)
constexpr int HASH_ZERO = 0x2;  // zeroed

// A table of buckets of bucketsize bytes: numentries when given, else one per 2^scale bytes of
// low memory, rounded up to a power of two and kept within [low_limit, high_limit] (0: none).
// Stores log2 of the entries and their mask when asked; panics when nothing can be had.
void *large_system_hash_alloc(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			      int flags, unsigned int *hash_shift, unsigned int *hash_mask, unsigned long low_limit,
			      unsigned long high_limit);

// Batch of the per-CPU count of committed pages for an overcommit policy.
extern s32 committed_pages_batch;
void committed_batch_compute(int overcommit_policy);
// Sets zone->contiguous when every pageblock-sized piece of its span lies wholly in it.
void zone_contiguity_check(struct zone *zone);

// Pages of low memory that the hash tables size themselves by.
unsigned long nr_kernel_pages_get(void);

// Time-stamp cycles the start-up hand-over took and the pages it freed (read by a benchmark).
extern u64 handover_cycles_spent;
extern unsigned long handover_pages;
