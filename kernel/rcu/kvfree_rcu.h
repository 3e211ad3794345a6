// Deferred freeing after a grace period: the page-sized pointer block and what the start-up
// cases look at.
#pragma once

#include <zantor/list.h>
#include <zantor/rcupdate.h>
#include <zantor/types.h>

constexpr unsigned int KVFREE_PAGE_SIZE = 4096;
constexpr int KVFREE_CHANNEL_SLAB = 0;     // channel 1: slab and kmalloc pointers
constexpr int KVFREE_CHANNEL_VMALLOC = 1;  // channel 2: vmalloc pointers
constexpr int KVFREE_NR_CHANNELS = 2;

// One page of pointers that share one grace-period snapshot (the newest pointer's).
struct kvfree_rcu_block {
	struct list_head link;
	struct rcu_gp_cookie_pair gp_snap;
	u32 nr_records;
	void *records[];
};
constexpr unsigned int KVFREE_BLOCK_MAX_RECORDS =
	(KVFREE_PAGE_SIZE - sizeof(struct kvfree_rcu_block)) / sizeof(void *);
static_assert(sizeof(struct kvfree_rcu_block) == 20);
static_assert(KVFREE_BLOCK_MAX_RECORDS == 1019);
static_assert(sizeof(struct kvfree_rcu_block) + KVFREE_BLOCK_MAX_RECORDS * sizeof(void *) == KVFREE_PAGE_SIZE);

constexpr unsigned long KVFREE_DRAIN_JIFFIES_MAX = 5000;
constexpr unsigned long KVFREE_DRAIN_JIFFIES_FULL = 1;

// The monitor's delay for this many pending pointers on a CPU.
static inline unsigned long kvfree_rcu_monitor_delay(long pending)
{
	return pending >= (long)KVFREE_BLOCK_MAX_RECORDS ? KVFREE_DRAIN_JIFFIES_FULL : KVFREE_DRAIN_JIFFIES_MAX;
}

// The start-up cases' view of a CPU: blocks on a channel, pointers pending, spare pages.
int kvfree_rcu_nr_blocks(unsigned int cpu, int channel);
long kvfree_rcu_nr_pending(unsigned int cpu);
int kvfree_rcu_nr_spare(unsigned int cpu);
// Frees every spare page of every CPU (as the shrinker does).
void kvfree_rcu_drop_page_cache(void);
// When set, a head-less call gets no page (the cases' injected allocation failure).
extern bool kvfree_rcu_inject_page_failure;
// Pointers freed since boot, and those freed directly after a synchronous wait.
extern unsigned long kvfree_rcu_freed_count;
extern unsigned long kvfree_rcu_sync_freed_count;
