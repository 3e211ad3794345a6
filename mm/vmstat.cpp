// Memory counters: the per-CPU difference rules, thresholds and folds, fragmentation indexes,
// and the periodic fold work with its hot-plug states.
#include <zantor/bitops.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/printk.h>
#include <zantor/vmstat.h>
#include <zantor/workqueue.h>

#include "mm_page.h"

const char *const vmstat_text[NR_VMSTAT_ITEMS] = {
	"nr_free_pages", "nr_free_pages_blocks", "nr_zone_inactive_anon", "nr_zone_active_anon",
	"nr_zone_inactive_file", "nr_zone_active_file", "nr_zone_unevictable", "nr_zone_write_pending",
	"nr_mlock", "nr_free_cma",
	"nr_inactive_anon", "nr_active_anon", "nr_inactive_file", "nr_active_file", "nr_unevictable",
	"nr_slab_reclaimable", "nr_slab_unreclaimable", "nr_isolated_anon", "nr_isolated_file", "workingset_nodes",
	"workingset_refault_anon", "workingset_refault_file", "workingset_activate_anon",
	"workingset_activate_file", "workingset_restore_anon", "workingset_restore_file", "workingset_nodereclaim",
	"nr_anon_pages", "nr_mapped", "nr_file_pages", "nr_dirty", "nr_writeback", "nr_shmem", "nr_shmem_hugepages",
	"nr_shmem_pmdmapped", "nr_file_hugepages", "nr_file_pmdmapped", "nr_anon_transparent_hugepages",
	"nr_vmscan_write", "nr_vmscan_immediate_reclaim", "nr_dirtied", "nr_written", "nr_throttled_written",
	"nr_kernel_misc_reclaimable", "nr_foll_pin_acquired", "nr_foll_pin_released", "nr_kernel_stack",
	"nr_page_table_pages", "nr_sec_page_table_pages", "nr_iommu_pages", "nr_swapcached", "pgdemote_kswapd",
	"pgdemote_direct", "pgdemote_khugepaged", "pgdemote_proactive", "nr_balloon_pages", "nr_kernel_file_pages",
	"nr_dirty_threshold", "nr_dirty_background_threshold", "nr_memmap_pages", "nr_memmap_boot_pages",
	"pgpgin", "pgpgout", "pswpin", "pswpout", "pgalloc_dma", "pgalloc_normal", "pgalloc_movable",
	"allocstall_dma", "allocstall_normal", "allocstall_movable", "pgskip_dma", "pgskip_normal",
	"pgskip_movable", "pgfree", "pgactivate", "pgdeactivate", "pglazyfree", "pgfault", "pgmajfault",
	"pglazyfreed", "pgrefill", "pgreuse", "pgsteal_kswapd", "pgsteal_direct", "pgsteal_khugepaged",
	"pgsteal_proactive", "pgscan_kswapd", "pgscan_direct", "pgscan_khugepaged", "pgscan_proactive",
	"pgscan_direct_throttle", "pgscan_anon", "pgscan_file", "pgsteal_anon", "pgsteal_file", "pginodesteal",
	"slabs_scanned", "kswapd_inodesteal", "kswapd_low_wmark_hit_quickly", "kswapd_high_wmark_hit_quickly",
	"pageoutrun", "pgrotated", "drop_pagecache", "drop_slab", "oom_kill", "pgmigrate_success", "pgmigrate_fail",
	"thp_migration_success", "thp_migration_fail", "thp_migration_split", "compact_migrate_scanned",
	"compact_free_scanned", "compact_isolated", "compact_stall", "compact_fail", "compact_success",
	"compact_daemon_wake", "compact_daemon_migrate_scanned", "compact_daemon_free_scanned",
	"unevictable_pgs_culled", "unevictable_pgs_scanned", "unevictable_pgs_rescued", "unevictable_pgs_mlocked",
	"unevictable_pgs_munlocked", "unevictable_pgs_cleared", "unevictable_pgs_stranded", "balloon_inflate",
	"balloon_deflate", "balloon_migrate", "swap_ra", "swap_ra_hit", "swpin_zero", "swpout_zero",
	"direct_map_level2_splits", "direct_map_level3_splits", "direct_map_level2_collapses",
	"direct_map_level3_collapses",
};

DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
int sysctl_stat_interval = HZ;

// Boot records: threshold 0, so every update reaches the counters at once.
static struct zone_stat_diffs boot_zone_diffs[NR_CPUS];
static struct zone_stat_diffs zone_diff_records[MAX_NR_ZONES][NR_CPUS];
static struct node_stat_diffs node_diff_records[NR_CPUS];

struct zone_stat_diffs *zone_stat_diffs_of(const struct zone *zone, unsigned int cpu)
{
	if (!zone->stat_diffs)
		return &boot_zone_diffs[cpu];
	return (struct zone_stat_diffs *)zone->stat_diffs + cpu;
}

struct node_stat_diffs *node_stat_diffs_of(unsigned int cpu) { return &node_diff_records[cpu]; }

void zone_stat_diffs_attach(struct zone *zone)
{
	struct zone_stat_diffs *records = zone_diff_records[zone_idx(zone)];
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		records[cpu] = {};
	zone->stat_diffs = records;
}

void zone_stat_diffs_detach(struct zone *zone)
{
	if (!zone->stat_diffs)
		return;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		zone_stat_drain(zone, zone_stat_diffs_of(zone, cpu));
	zone->stat_diffs = nullptr;
}

static void zone_stat_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->vm_stat[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}

static void node_stat_add(long x, struct mem_node *node, enum node_stat_item item)
{
	atomic_long_add(x, &node->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

// Slab counters arrive in bytes and are kept in pages.
static long node_delta_pages(enum node_stat_item item, long delta)
{
	if (item == NR_SLAB_RECLAIMABLE || item == NR_SLAB_UNRECLAIMABLE)
		return delta >> PAGE_SHIFT;
	return delta;
}

// Rule P: fold the whole difference once it passes the threshold.
static long stat_rule_p(s8 *diff, s8 threshold, long delta)
{
	long x = *diff + delta;
	long t = threshold;
	if (x > t || x < -t) {
		*diff = 0;
		return x;
	}
	*diff = (s8)x;
	return 0;
}

// Rule Q: past the threshold fold with half a threshold of overstep in the direction of travel.
static long stat_rule_q(s8 *diff, s8 threshold, int dir)
{
	long v = *diff + dir;
	long overstep = threshold / 2;
	if (dir > 0 && v > threshold) {
		*diff = (s8)-overstep;
		return v + overstep;
	}
	if (dir < 0 && v < -threshold) {
		*diff = (s8)overstep;
		return v - overstep;
	}
	*diff = (s8)v;
	return 0;
}

// Rule R: a compare-exchange loop on the difference, safe from any context on this CPU.
static long stat_rule_r(s8 *diff, const s8 *threshold, long delta, int overstep)
{
	s8 old = READ_ONCE(*diff), n;
	long z;
	do {
		long t = READ_ONCE(*threshold);
		long v = old + delta;
		z = 0;
		if (v > t || v < -t) {
			long s = overstep * (t / 2);
			z = v + s;
			v = -s;
		}
		n = (s8)v;
	} while (!__atomic_compare_exchange_n(diff, &old, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	return z;
}

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	struct zone_stat_diffs *d = zone_stat_diffs_of(zone, raw_smp_processor_id());
	long x = stat_rule_p(&d->diff[item], d->threshold, delta);
	if (x)
		zone_stat_add(x, zone, item);
}

void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct zone_stat_diffs *d = zone_stat_diffs_of(zone, raw_smp_processor_id());
	long x = stat_rule_q(&d->diff[item], d->threshold, 1);
	if (x)
		zone_stat_add(x, zone, item);
}

void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct zone_stat_diffs *d = zone_stat_diffs_of(zone, raw_smp_processor_id());
	long x = stat_rule_q(&d->diff[item], d->threshold, -1);
	if (x)
		zone_stat_add(x, zone, item);
}

void __inc_zone_page_state(struct page_frame *page, enum zone_stat_item item) { __inc_zone_state(page_zone(page), item); }
void __dec_zone_page_state(struct page_frame *page, enum zone_stat_item item) { __dec_zone_state(page_zone(page), item); }

static void zone_state_mod_any(struct zone *zone, enum zone_stat_item item, long delta, int overstep)
{
	struct zone_stat_diffs *d = zone_stat_diffs_of(zone, raw_smp_processor_id());
	long z = stat_rule_r(&d->diff[item], &d->threshold, delta, overstep);
	if (z)
		zone_stat_add(z, zone, item);
}

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	zone_state_mod_any(zone, item, delta, 0);
}
void inc_zone_page_state(struct page_frame *page, enum zone_stat_item item) { zone_state_mod_any(page_zone(page), item, 1, 1); }
void dec_zone_page_state(struct page_frame *page, enum zone_stat_item item) { zone_state_mod_any(page_zone(page), item, -1, -1); }

void __mod_node_page_state(struct mem_node *node, enum node_stat_item item, long delta)
{
	struct node_stat_diffs *d = node_stat_diffs_of(raw_smp_processor_id());
	long x = stat_rule_p(&d->diff[item], d->threshold, node_delta_pages(item, delta));
	if (x)
		node_stat_add(x, node, item);
}

void __inc_node_state(struct mem_node *node, enum node_stat_item item)
{
	struct node_stat_diffs *d = node_stat_diffs_of(raw_smp_processor_id());
	long x = stat_rule_q(&d->diff[item], d->threshold, 1);
	if (x)
		node_stat_add(x, node, item);
}

void __dec_node_state(struct mem_node *node, enum node_stat_item item)
{
	struct node_stat_diffs *d = node_stat_diffs_of(raw_smp_processor_id());
	long x = stat_rule_q(&d->diff[item], d->threshold, -1);
	if (x)
		node_stat_add(x, node, item);
}

void __inc_node_page_state(struct page_frame *page, enum node_stat_item item) { __inc_node_state(page_zone(page)->node, item); }
void __dec_node_page_state(struct page_frame *page, enum node_stat_item item) { __dec_node_state(page_zone(page)->node, item); }

static void node_state_mod_any(struct mem_node *node, enum node_stat_item item, long delta, int overstep)
{
	struct node_stat_diffs *d = node_stat_diffs_of(raw_smp_processor_id());
	long z = stat_rule_r(&d->diff[item], &d->threshold, node_delta_pages(item, delta), overstep);
	if (z)
		node_stat_add(z, node, item);
}

void mod_node_page_state(struct mem_node *node, enum node_stat_item item, long delta)
{
	node_state_mod_any(node, item, delta, 0);
}
void inc_node_page_state(struct page_frame *page, enum node_stat_item item) { node_state_mod_any(page_zone(page)->node, item, 1, 1); }
void dec_node_page_state(struct page_frame *page, enum node_stat_item item) { node_state_mod_any(page_zone(page)->node, item, -1, -1); }

unsigned long zone_page_state_snapshot(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	unsigned int cpu;
	for_each_online_cpu(cpu)
		x += READ_ONCE(zone_stat_diffs_of(zone, cpu)->diff[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

void all_vm_events(unsigned long *events)
{
	for (unsigned int i = 0; i < NR_VM_EVENT_ITEMS; i++)
		events[i] = 0;
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		const struct vm_event_state *s = &per_cpu(vm_event_states, cpu);
		for (unsigned int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			events[i] += s->event[i];
	}
}

void vm_events_fold_dead_cpu(unsigned int cpu)
{
	struct vm_event_state *dead = &per_cpu(vm_event_states, cpu);
	for (unsigned int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, (long)dead->event[i]);
		dead->event[i] = 0;
	}
}

bool vmstat_fold_local(bool do_pagesets)
{
	long zone_total[NR_VM_ZONE_STAT_ITEMS] = {}, node_total[NR_VM_NODE_STAT_ITEMS] = {};
	bool changed = false;
	unsigned int cpu = raw_smp_processor_id();
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		if (!zone->present)
			continue;
		struct zone_stat_diffs *d = zone_stat_diffs_of(zone, cpu);
		for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			long v = __atomic_exchange_n(&d->diff[i], (s8)0, __ATOMIC_RELAXED);
			if (v) {
				atomic_long_add(v, &zone->vm_stat[i]);
				zone_total[i] += v;
			}
		}
		if (do_pagesets && pcp_decay_local(zone))
			changed = true;
	}
	struct node_stat_diffs *nd = node_stat_diffs_of(cpu);
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		long v = __atomic_exchange_n(&nd->diff[i], (s8)0, __ATOMIC_RELAXED);
		if (v) {
			atomic_long_add(v, &contig_page_data.vm_stat[i]);
			node_total[i] += v;
		}
	}
	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (zone_total[i]) {
			atomic_long_add(zone_total[i], &vm_zone_stat[i]);
			changed = true;
		}
	}
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		if (node_total[i]) {
			atomic_long_add(node_total[i], &vm_node_stat[i]);
			changed = true;
		}
	}
	return changed;
}

void zone_stat_drain(struct zone *zone, struct zone_stat_diffs *diffs)
{
	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		long v = __atomic_exchange_n(&diffs->diff[i], (s8)0, __ATOMIC_RELAXED);
		if (v)
			zone_stat_add(v, zone, (enum zone_stat_item)i);
	}
}

void vmstat_fold_cpu(unsigned int cpu)
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		if (zone->present)
			zone_stat_drain(zone, zone_stat_diffs_of(zone, cpu));
	}
	struct node_stat_diffs *nd = node_stat_diffs_of(cpu);
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		long v = __atomic_exchange_n(&nd->diff[i], (s8)0, __ATOMIC_RELAXED);
		if (v)
			node_stat_add(v, &contig_page_data, (enum node_stat_item)i);
	}
}

int vmstat_threshold_normal(const struct zone *zone)
{
	unsigned long mem = zone_managed_pages(zone) >> (27 - PAGE_SHIFT);
	int t = 2 * fls(num_online_cpus()) * (1 + fls((unsigned int)mem));
	return t < 125 ? t : 125;
}

int vmstat_threshold_pressure(const struct zone *zone)
{
	unsigned int cpus = num_online_cpus() ? num_online_cpus() : 1;
	long t = (long)(zone->watermark[WMARK_LOW] - zone->watermark[WMARK_MIN]) / (long)cpus;
	if (t < 1)
		t = 1;
	return t < 125 ? (int)t : 125;
}

void vmstat_thresholds_refresh(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
		node_stat_diffs_of(cpu)->threshold = 0;
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		// Zones still on the boot records keep threshold 0.
		if (!zone->present || !zone->stat_diffs)
			continue;
		int t = vmstat_threshold_normal(zone);
		for_each_online_cpu(cpu) {
			zone_stat_diffs_of(zone, cpu)->threshold = (s8)t;
			struct node_stat_diffs *nd = node_stat_diffs_of(cpu);
			if (nd->threshold < t)
				nd->threshold = (s8)t;
		}
		unsigned long drift = (unsigned long)num_online_cpus() * (unsigned long)t;
		if (drift > zone->watermark[WMARK_LOW] - zone->watermark[WMARK_MIN])
			zone->drift_mark = zone->watermark[WMARK_HIGH] + drift;
	}
}

void vmstat_threshold_set_node(struct mem_node *node, int (*threshold)(const struct zone *zone))
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &node->node_zones[z];
		if (!zone->drift_mark || !zone->stat_diffs)
			continue;
		int t = threshold(zone);
		unsigned int cpu;
		for_each_online_cpu(cpu)
			zone_stat_diffs_of(zone, cpu)->threshold = (s8)t;
	}
}

struct free_block_counts {
	unsigned long free_pages, free_blocks, suitable;
};

static struct free_block_counts zone_free_block_counts(const struct zone *zone, unsigned int order)
{
	struct free_block_counts c = {};
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
		unsigned long blocks = zone->free_lists[o].block_count;
		c.free_blocks += blocks;
		c.free_pages += blocks << o;
		if (o >= order)
			c.suitable += blocks << (o - order);
	}
	return c;
}

int zone_fragmentation_index(const struct zone *zone, unsigned int order)
{
	if (WARN_ON_ONCE(order > MAX_PAGE_ORDER))
		return 0;
	struct free_block_counts c = zone_free_block_counts(zone, order);
	if (!c.free_blocks)
		return 0;
	if (c.suitable)
		return -1000;
	return 1000 - (int)((1000 + (c.free_pages * 1000 >> order)) / c.free_blocks);
}

int zone_unusable_index(const struct zone *zone, unsigned int order)
{
	struct free_block_counts c = zone_free_block_counts(zone, order);
	if (!c.free_pages)
		return 1000;
	return (int)((c.free_pages - (c.suitable << order)) * 1000 / c.free_pages);
}

int zone_extfrag_percent(const struct zone *zone, unsigned int order)
{
	struct free_block_counts c = zone_free_block_counts(zone, order);
	if (!c.free_pages)
		return 0;
	return (int)((c.free_pages - (c.suitable << order)) * 100 / c.free_pages);
}

// Each CPU's fold item runs on that CPU; it is deferrable, so an idle CPU is not woken for it
// (the shepherd looks at the leftovers instead).
static struct delayed_work_item vmstat_work[NR_CPUS];
static struct delayed_work_item vmstat_shepherd;

bool vmstat_work_pending(unsigned int cpu) { return delayed_work_pending(&vmstat_work[cpu]); }

static bool cpu_has_pending_diffs(unsigned int cpu)
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		const struct zone *zone = &contig_page_data.node_zones[z];
		if (!zone->present)
			continue;
		const struct zone_stat_diffs *d = zone_stat_diffs_of(zone, cpu);
		for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			if (d->diff[i])
				return true;
	}
	const struct node_stat_diffs *nd = node_stat_diffs_of(cpu);
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (nd->diff[i])
			return true;
	return false;
}

static void vmstat_update(struct work_item *work)
{
	(void)work;
	// Something changed: look again after an interval while the CPU stays busy.
	if (vmstat_fold_local(true)) {
		unsigned int cpu = raw_smp_processor_id();
		queue_delayed_work_on((int)cpu, system_wq, &vmstat_work[cpu],
				      (unsigned long)sysctl_stat_interval);
	}
}

// One shepherd round: queue the fold item of every CPU that has something to fold, then come
// back after an interval.
static void vmstat_shepherd_fn(struct work_item *work)
{
	(void)work;
	unsigned int cpu;
	cpus_read_lock();
	for_each_online_cpu(cpu)
		if (!delayed_work_pending(&vmstat_work[cpu]) && cpu_has_pending_diffs(cpu))
			queue_delayed_work_on((int)cpu, system_wq, &vmstat_work[cpu], 0);
	cpus_read_unlock();
	queue_delayed_work(system_wq, &vmstat_shepherd, (unsigned long)sysctl_stat_interval);
}

// The system workqueue exists from workqueue_early_init on, after vmstat_init.
int vmstat_shepherd_start(void)
{
	queue_delayed_work(system_wq, &vmstat_shepherd, (unsigned long)sysctl_stat_interval);
	return 0;
}
core_initcall(vmstat_shepherd_start);

static int vmstat_cpu_online(unsigned int cpu)
{
	(void)cpu;
	vmstat_thresholds_refresh();
	return 0;
}

static int vmstat_cpu_down_prep(unsigned int cpu)
{
	cancel_delayed_work_sync(&vmstat_work[cpu]);
	return 0;
}

static int vmstat_cpu_dead(unsigned int cpu)
{
	(void)cpu;
	vmstat_thresholds_refresh();
	return 0;
}

void vmstat_init(void)
{
	if (cpuhp_setup_state_nocalls(CPUHP_MM_VMSTAT_DEAD, "mm/vmstat:dead", nullptr, vmstat_cpu_dead) < 0)
		pr_err("vmstat: failed to register 'dead' hotplug state\n");
	if (cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "mm/vmstat:online", vmstat_cpu_online,
				      vmstat_cpu_down_prep) < 0)
		pr_err("vmstat: failed to register 'online' hotplug state\n");
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		INIT_DEFERRABLE_WORK(&vmstat_work[cpu], vmstat_update);
	INIT_DEFERRABLE_WORK(&vmstat_shepherd, vmstat_shepherd_fn);
	vmstat_thresholds_refresh();
}
