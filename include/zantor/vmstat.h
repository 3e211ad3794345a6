// Memory counters: zone and node page counts kept as shared atomic counters plus small per-CPU
// differences that fold in past a threshold, and the per-CPU event counts.
//
// The double-underscore updates need interrupts or preemption off; the others are safe from
// any context (a compare-exchange on this CPU's difference).
#pragma once

#include <zantor/mmzone.h>
#include <zantor/percpu.h>
#include <zantor/types.h>

enum vm_event_item : unsigned int {
	PGPGIN, PGPGOUT, PSWPIN, PSWPOUT, PGALLOC_DMA, PGALLOC_NORMAL, PGALLOC_MOVABLE, ALLOCSTALL_DMA,
	ALLOCSTALL_NORMAL, ALLOCSTALL_MOVABLE, PGSKIP_DMA, PGSKIP_NORMAL, PGSKIP_MOVABLE, PGFREE, PGACTIVATE,
	PGDEACTIVATE, PGLAZYFREE, PGFAULT, PGMAJFAULT, PGLAZYFREED, PGREFILL, PGREUSE, PGSTEAL_KSWAPD,
	PGSTEAL_DIRECT, PGSTEAL_KHUGEPAGED, PGSTEAL_PROACTIVE, PGSCAN_KSWAPD, PGSCAN_DIRECT, PGSCAN_KHUGEPAGED,
	PGSCAN_PROACTIVE, PGSCAN_DIRECT_THROTTLE, PGSCAN_ANON, PGSCAN_FILE, PGSTEAL_ANON, PGSTEAL_FILE,
	PGINODESTEAL, SLABS_SCANNED, KSWAPD_INODESTEAL, KSWAPD_LOW_WMARK_HIT_QUICKLY, KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN, PGROTATED, DROP_PAGECACHE, DROP_SLAB, OOM_KILL, PGMIGRATE_SUCCESS, PGMIGRATE_FAIL,
	THP_MIGRATION_SUCCESS, THP_MIGRATION_FAIL, THP_MIGRATION_SPLIT, COMPACT_MIGRATE_SCANNED,
	COMPACT_FREE_SCANNED, COMPACT_ISOLATED, COMPACT_STALL, COMPACT_FAIL, COMPACT_SUCCESS, COMPACT_DAEMON_WAKE,
	COMPACT_DAEMON_MIGRATE_SCANNED, COMPACT_DAEMON_FREE_SCANNED, UNEVICTABLE_PGS_CULLED,
	UNEVICTABLE_PGS_SCANNED, UNEVICTABLE_PGS_RESCUED, UNEVICTABLE_PGS_MLOCKED, UNEVICTABLE_PGS_MUNLOCKED,
	UNEVICTABLE_PGS_CLEARED, UNEVICTABLE_PGS_STRANDED, BALLOON_INFLATE, BALLOON_DEFLATE, BALLOON_MIGRATE,
	SWAP_RA, SWAP_RA_HIT, SWPIN_ZERO, SWPOUT_ZERO, DIRECT_MAP_LEVEL2_SPLITS, DIRECT_MAP_LEVEL3_SPLITS,
	DIRECT_MAP_LEVEL2_COLLAPSES, DIRECT_MAP_LEVEL3_COLLAPSES,
	NR_VM_EVENT_ITEMS,
};
static_assert(NR_VM_EVENT_ITEMS == 77);

constexpr unsigned int NR_VM_COMPUTED_ITEMS = 4;
constexpr unsigned int NR_VMSTAT_ITEMS =
	(unsigned int)NR_VM_ZONE_STAT_ITEMS + (unsigned int)NR_VM_NODE_STAT_ITEMS + NR_VM_COMPUTED_ITEMS +
	(unsigned int)NR_VM_EVENT_ITEMS;
static_assert(NR_VMSTAT_ITEMS == 138);
// The 138 names in their fixed order: zone, node, computed, event items.
extern const char *const vmstat_text[NR_VMSTAT_ITEMS];

// One CPU's pending differences of one zone, then its threshold.
struct zone_stat_diffs {
	s8 diff[NR_VM_ZONE_STAT_ITEMS];
	s8 threshold;
};
static_assert(sizeof(struct zone_stat_diffs) == 11);
// One CPU's threshold for the node, then its pending differences.
struct node_stat_diffs {
	s8 threshold;
	s8 diff[NR_VM_NODE_STAT_ITEMS];
};
static_assert(sizeof(struct node_stat_diffs) == 48);

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};
DECLARE_PER_CPU(struct vm_event_state, vm_event_states);

extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];

// The CPU's difference records; a zone without per-CPU records uses the boot records, whose
// threshold 0 folds every update at once.
struct zone_stat_diffs *zone_stat_diffs_of(const struct zone *zone, unsigned int cpu);
struct node_stat_diffs *node_stat_diffs_of(unsigned int cpu);
// Points the zone at its per-CPU records (zeroed, threshold 0) or back at the boot ones after
// folding what they hold.
void zone_stat_diffs_attach(struct zone *zone);
void zone_stat_diffs_detach(struct zone *zone);

static inline void __count_vm_events(enum vm_event_item item, long delta)
{
	per_cpu(vm_event_states, raw_smp_processor_id()).event[item] += delta;
}
static inline void count_vm_events(enum vm_event_item item, long delta)
{
	unsigned long flags;
	local_irq_save(flags);
	per_cpu(vm_event_states, raw_smp_processor_id()).event[item] += delta;
	local_irq_restore(flags);
}
static inline void count_vm_event(enum vm_event_item item) { count_vm_events(item, 1); }
// The zone-indexed event of a family that has one item per zone (pgalloc_dma, ...).
static inline enum vm_event_item vm_event_for_zone(enum vm_event_item first, unsigned int zone_idx)
{
	return (enum vm_event_item)(first + zone_idx);
}

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void __inc_zone_state(struct zone *zone, enum zone_stat_item item);
void __dec_zone_state(struct zone *zone, enum zone_stat_item item);
void __inc_zone_page_state(struct page_frame *page, enum zone_stat_item item);
void __dec_zone_page_state(struct page_frame *page, enum zone_stat_item item);
void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void inc_zone_page_state(struct page_frame *page, enum zone_stat_item item);
void dec_zone_page_state(struct page_frame *page, enum zone_stat_item item);

void __mod_node_page_state(struct mem_node *node, enum node_stat_item item, long delta);
void __inc_node_state(struct mem_node *node, enum node_stat_item item);
void __dec_node_state(struct mem_node *node, enum node_stat_item item);
void __inc_node_page_state(struct page_frame *page, enum node_stat_item item);
void __dec_node_page_state(struct page_frame *page, enum node_stat_item item);
void mod_node_page_state(struct mem_node *node, enum node_stat_item item, long delta);
void inc_node_page_state(struct page_frame *page, enum node_stat_item item);
void dec_node_page_state(struct page_frame *page, enum node_stat_item item);

static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = atomic_long_read(&vm_zone_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long global_node_page_state(enum node_stat_item item)
{
	long x = atomic_long_read(&vm_node_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long node_page_state(const struct mem_node *node, enum node_stat_item item)
{
	long x = atomic_long_read(&node->vm_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}
// The counter plus every online CPU's pending difference (negative read as 0).
unsigned long zone_page_state_snapshot(const struct zone *zone, enum zone_stat_item item);

// Zeroes events, then adds every online CPU's.
void all_vm_events(unsigned long *events);
void vm_events_fold_dead_cpu(unsigned int cpu);
// Folds this CPU's differences (and, with page sets, decays its page-set limits); true when
// anything changed or decay work remains.
bool vmstat_fold_local(bool do_pagesets);
void vmstat_fold_cpu(unsigned int cpu);
void zone_stat_drain(struct zone *zone, struct zone_stat_diffs *diffs);

int vmstat_threshold_normal(const struct zone *zone);
int vmstat_threshold_pressure(const struct zone *zone);
void vmstat_thresholds_refresh(void);
void vmstat_threshold_set_node(struct mem_node *node, int (*threshold)(const struct zone *zone));

// Free-list fragmentation of a zone at an order, in thousandths (-1000 when a block fits).
int zone_fragmentation_index(const struct zone *zone, unsigned int order);
int zone_unusable_index(const struct zone *zone, unsigned int order);
int zone_extfrag_percent(const struct zone *zone, unsigned int order);

// Ticks between folds ("stat_interval"): each CPU's fold item and the shepherd that queues them
// run on the system workqueue.
extern int sysctl_stat_interval;
bool vmstat_work_pending(unsigned int cpu);
int vmstat_shepherd_start(void);
// Registers the hot-plug states and starts the shepherd (memory statistics internals).
void vmstat_init(void);
