// Per-CPU page lists: a small cache of order-0 to order-3 blocks per CPU and zone in front of
// the buddy lists, refilled and drained in batches, with limits that adapt to the workload.
//
// Lock order: a set's lock, then the zone lock (interrupts off). The take and free paths only
// try the set lock; drains of other CPUs take it normally.
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/irqflags.h>
#include <zantor/kernel.h>
#include <zantor/mutex.h>
#include <zantor/preempt.h>
#include <zantor/vmstat.h>

#include "mm_page.h"

static DEFINE_MUTEX(pcp_limits_mutex);
static DEFINE_MUTEX(pcp_drain_mutex);

static struct pcp_pageset boot_pageset;
static struct pcp_pageset zone_pagesets[MAX_NR_ZONES][NR_CPUS];

static void pcp_pageset_init(struct pcp_pageset *pcp)
{
	*pcp = {};
	spin_lock_init(&pcp->lock);
	for (unsigned int i = 0; i < NR_PCP_LISTS; i++)
		INIT_LIST_HEAD(&pcp->lists[i]);
	pcp->batch = 1;
}

struct pcp_pageset *zone_pcp(const struct zone *zone, unsigned int cpu)
{
	struct pcp_pageset *sets = (struct pcp_pageset *)zone->pageset;
	if (!sets || sets == &boot_pageset)
		return sets;
	return &sets[cpu];
}

void pcp_boot_set_attach(struct zone *zone)
{
	// The boot set's lists stay empty: with high 0 every free drains at once.
	if (!boot_pageset.batch)
		pcp_pageset_init(&boot_pageset);
	zone->pageset = &boot_pageset;
	zone->zone_high_min = 0;
	zone->zone_high_max = 0;
	zone->zone_batch = 1;
}

int zone_batch_size(const struct zone *zone)
{
	unsigned long m = zone_managed_pages(zone) / 1024;
	if (m > 256)
		m = 256;
	int b = (int)(m / 4);
	if (b < 1)
		b = 1;
	int batch = (int)(1U << (31 - __builtin_clz((unsigned int)(b + b / 2)))) - 1;
	return batch < 1 ? 1 : batch;
}

int pcp_high_size(const struct zone *zone, int batch, int cpu_online, int fraction)
{
	unsigned long total = fraction ? zone_managed_pages(zone) / (unsigned long)fraction : wmark_pages(zone, WMARK_LOW);
	unsigned int cpus = num_online_cpus() + (unsigned int)cpu_online;
	if (!cpus)
		cpus = num_online_cpus();
	if (!cpus)
		cpus = 1;
	unsigned long high = total / cpus;
	return high > (unsigned long)batch * 4 ? (int)high : batch * 4;
}

static void pcp_sets_limits_write(struct zone *zone, int high_min, int high_max, int batch)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct pcp_pageset *pcp = zone_pcp(zone, cpu);
		if (!pcp || pcp == &boot_pageset)
			return;
		WRITE_ONCE(pcp->batch, batch);
		WRITE_ONCE(pcp->high_min, high_min);
		WRITE_ONCE(pcp->high_max, high_max);
	}
}

static void pcp_limits_update_locked(struct zone *zone, int cpu_online)
{
	int batch = zone_batch_size(zone), high_min, high_max;
	if (percpu_pagelist_high_fraction) {
		high_min = high_max = pcp_high_size(zone, batch, cpu_online, percpu_pagelist_high_fraction);
	} else {
		high_min = pcp_high_size(zone, batch, cpu_online, 0);
		high_max = pcp_high_size(zone, batch, cpu_online, 8);
	}
	if (zone->zone_high_min == high_min && zone->zone_high_max == high_max && zone->zone_batch == batch)
		return;
	zone->zone_high_min = high_min;
	zone->zone_high_max = high_max;
	zone->zone_batch = batch;
	pcp_sets_limits_write(zone, high_min, high_max, batch);
}

void pcp_limits_update(struct zone *zone, int cpu_online)
{
	mutex_lock(&pcp_limits_mutex);
	pcp_limits_update_locked(zone, cpu_online);
	mutex_unlock(&pcp_limits_mutex);
}

// The zone's per-CPU sets, each starting like the boot set and then given the zone's limits;
// with its per-CPU statistic records.
void zone_pcp_init(struct zone *zone)
{
	struct pcp_pageset *sets = zone_pagesets[zone_idx(zone)];
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		pcp_pageset_init(&sets[cpu]);
	zone_stat_diffs_attach(zone);
	zone->pageset = sets;
	// Stored limits that differ from any computed value force the first write.
	zone->zone_high_min = zone->zone_high_max = -1;
	pcp_limits_update(zone, 0);
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int pcp_alloc_count(struct pcp_pageset *pcp, struct zone *zone, unsigned int order)
{
	int high = clamp_int(pcp->high, pcp->high_min, pcp->high_max);
	pcp->high = high;
	if (high < pcp->batch)
		return 1;
	int b = order ? pcp->batch : pcp->batch << pcp->alloc_factor;
	if (pcp->high_min != pcp->high_max && !(zone->flags & (1UL << ZONE_FLAG_UNDER_HIGH))) {
		high = high + b < pcp->high_max ? high + b : pcp->high_max;
		pcp->high = high;
	}
	if (!order) {
		int room = high - pcp->count - pcp->batch;
		if (room < pcp->batch)
			room = pcp->batch;
		if (b <= room && pcp->alloc_factor < 5)
			pcp->alloc_factor++;
		if (b > room)
			b = room;
	}
	if (b > 1) {
		b >>= order;
		if (b < 2)
			b = 2;
	}
	return b;
}

// This CPU's set, locked, with preemption off; null when it is busy or absent.
static struct pcp_pageset *pcp_trylock_this(const struct zone *zone)
{
	preempt_disable();
	struct pcp_pageset *pcp = zone_pcp(zone, smp_processor_id());
	if (pcp && spin_trylock(&pcp->lock))
		return pcp;
	preempt_enable();
	return nullptr;
}

static void pcp_unlock_this(struct pcp_pageset *pcp)
{
	spin_unlock(&pcp->lock);
	preempt_enable();
}

struct page_frame *pcp_take(struct zone *preferred, struct zone *zone, unsigned int order, unsigned int migratetype,
			    unsigned int alloc_mode)
{
	(void)preferred;
	struct pcp_pageset *pcp = pcp_trylock_this(zone);
	if (!pcp)
		return nullptr;
	pcp->free_count >>= 1;
	struct list_head *list = &pcp->lists[pcp_list_index(order, migratetype)];
	struct page_frame *page;
	for (;;) {
		if (list_empty(list)) {
			int n = pcp_alloc_count(pcp, zone, order);
			unsigned int taken = buddy_refill(zone, order, (unsigned int)n, list, migratetype, alloc_mode);
			pcp->count += (int)(taken << order);
			if (list_empty(list)) {
				page = nullptr;
				break;
			}
		}
		page = list_first_entry(list, struct page_frame, links);
		list_del(&page->links);
		pcp->count -= 1 << order;
		bool bad = false;
		if (page_checks_enabled) {
			for (unsigned long i = 0; i < (1UL << order) && !bad; i++) {
				const char *reason = page_bad_reason(page + i, PAGE_FLAGS_CHECK_AT_PREP);
				if (reason) {
					// The block is dropped.
					bad_page(page + i, reason);
					bad = true;
				}
			}
		}
		if (!bad)
			break;
	}
	pcp_unlock_this(pcp);
	if (page)
		count_vm_events(vm_event_for_zone(PGALLOC_DMA, zone_idx(zone)), 1L << order);
	return page;
}

void pcp_free_bulk(struct zone *zone, int count, struct pcp_pageset *pcp, unsigned int start_list)
{
	if (count > pcp->count)
		count = pcp->count;
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	unsigned int next = start_list;
	while (count > 0) {
		struct list_head *list;
		// The start list first, then round robin after the list last drained.
		for (;;) {
			list = &pcp->lists[next];
			if (!list_empty(list))
				break;
			next = (next + 1) % NR_PCP_LISTS;
		}
		unsigned int order = next / MIGRATE_PCPTYPES;
		do {
			struct page_frame *page = list_last_entry(list, struct page_frame, links);
			unsigned long pfn = page_to_pfn(page);
			unsigned int mt = pageblock_migratetype_get(page, pfn);
			list_del(&page->links);
			count -= 1 << order;
			pcp->count -= 1 << order;
			buddy_free_one(zone, page, pfn, order, mt, 0);
		} while (count > 0 && !list_empty(list));
		next = (next + 1) % NR_PCP_LISTS;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

void pcp_free_commit(struct zone *zone, struct pcp_pageset *pcp, struct page_frame *page, unsigned int migratetype,
		     unsigned int order, unsigned int free_flags)
{
	pcp->alloc_factor >>= 1;
	__count_vm_events(PGFREE, 1L << order);
	unsigned int list_nr = pcp_list_index(order, migratetype);
	list_add(&page->links, &pcp->lists[list_nr]);
	pcp->count += 1 << order;

	bool free_high = false;
	if (order) {
		free_high = pcp->free_count >= pcp->batch + pcp->high_min / 2 && (pcp->flags & PCP_FLAG_HIGH_ORDER_FREED) &&
			    (!(pcp->flags & PCP_FLAG_FREE_HIGH_BATCH) || pcp->count >= pcp->batch);
		pcp->flags |= PCP_FLAG_HIGH_ORDER_FREED;
	} else {
		pcp->flags &= (u8)~PCP_FLAG_HIGH_ORDER_FREED;
	}
	if (pcp->free_count < pcp->batch * 32)
		pcp->free_count = (s16)(pcp->free_count + (1 << order));
	// A free that may not spin leaves the set over its limit until a later free or the decay.
	if (free_flags & FREE_TRYLOCK)
		return;

	int high = clamp_int(pcp->high, pcp->high_min, pcp->high_max);
	pcp->high = high;
	int limit;
	int batch = pcp->batch;
	if (!high) {
		limit = 0;
	} else if (free_high) {
		pcp->high = high - batch * 32 > pcp->high_min ? high - batch * 32 : pcp->high_min;
		limit = 0;
	} else if (zone->flags & (1UL << ZONE_FLAG_RECLAIMING)) {
		int f = pcp->free_count > batch ? pcp->free_count : batch;
		pcp->high = high - f > pcp->high_min ? high - f : pcp->high_min;
		limit = batch * 4 < pcp->high ? batch * 4 : pcp->high;
	} else if (pcp->high_min == pcp->high_max) {
		limit = high;
	} else if (zone->flags & (1UL << ZONE_FLAG_UNDER_HIGH)) {
		int f = pcp->free_count > batch ? pcp->free_count : batch;
		pcp->high = high - f > pcp->high_min ? high - f : pcp->high_min;
		limit = pcp->count > pcp->high_min ? pcp->count : pcp->high_min;
	} else {
		limit = high;
		if (pcp->count >= high && high < pcp->free_count + batch)
			pcp->high = clamp_int(pcp->free_count + batch, pcp->high_min, pcp->high_max);
	}
	if (pcp->count < limit)
		return;

	int to_free;
	if (free_high)
		to_free = pcp->count < batch * 32 ? pcp->count : batch * 32;
	else if (limit < batch)
		to_free = 1;
	else if (pcp->free_count >= limit - batch)
		to_free = limit - batch;
	else
		to_free = pcp->free_count > batch ? pcp->free_count : batch;
	pcp_free_bulk(zone, to_free, pcp, list_nr);

	if ((zone->flags & (1UL << ZONE_FLAG_UNDER_HIGH)) &&
	    zone_watermark_check(zone, 0, wmark_pages(zone, WMARK_HIGH), ZONE_MOVABLE, 0))
		zone->flags &= ~(1UL << ZONE_FLAG_UNDER_HIGH);
}

void pcp_free(struct zone *zone, struct page_frame *page, unsigned long pfn, unsigned int order,
	      unsigned int migratetype, unsigned int free_flags)
{
	struct pcp_pageset *pcp = pcp_trylock_this(zone);
	if (!pcp) {
		zone_free_pages(zone, page, pfn, order, free_flags);
		return;
	}
	pcp_free_commit(zone, pcp, page, migratetype, order, free_flags);
	pcp_unlock_this(pcp);
}

void pcp_drain_zone(unsigned int cpu, struct zone *zone)
{
	struct pcp_pageset *pcp = zone_pcp(zone, cpu);
	if (!pcp)
		return;
	int k;
	do {
		unsigned long flags;
		spin_lock_irqsave(&pcp->lock, flags);
		k = pcp->count;
		int step = pcp->batch * 32;
		if (k > 0)
			pcp_free_bulk(zone, k < step ? k : step, pcp, 0);
		spin_unlock_irqrestore(&pcp->lock, flags);
		k -= step;
	} while (k > 0);
}

void pcp_drain_local(struct zone *zone)
{
	unsigned int cpu = get_cpu();
	if (zone) {
		pcp_drain_zone(cpu, zone);
	} else {
		for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
			if (contig_page_data.node_zones[z].present)
				pcp_drain_zone(cpu, &contig_page_data.node_zones[z]);
	}
	put_cpu();
}

static bool pcp_cpu_has_pages(unsigned int cpu, const struct zone *zone)
{
	if (zone) {
		const struct pcp_pageset *pcp = zone_pcp(zone, cpu);
		return pcp && pcp->count > 0;
	}
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		const struct zone *zz = &contig_page_data.node_zones[z];
		const struct pcp_pageset *pcp = zone_pcp(zz, cpu);
		if (zz->present && pcp && pcp->count > 0)
			return true;
	}
	return false;
}

void pcp_drain_all_force(struct zone *zone, bool force)
{
	if (!mutex_trylock(&pcp_drain_mutex)) {
		// A full drain is already running.
		if (!zone)
			return;
		mutex_lock(&pcp_drain_mutex);
	}
	unsigned long marked = 0;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		if (force || pcp_cpu_has_pages(cpu, zone))
			marked |= 1UL << cpu;
	for (cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!(marked & (1UL << cpu)))
			continue;
		if (zone) {
			pcp_drain_zone(cpu, zone);
			continue;
		}
		for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
			if (contig_page_data.node_zones[z].present)
				pcp_drain_zone(cpu, &contig_page_data.node_zones[z]);
	}
	mutex_unlock(&pcp_drain_mutex);
}

void pcp_drain_all(struct zone *zone) { pcp_drain_all_force(zone, false); }

struct mutex *pcp_drain_mutex_for_test(void) { return &pcp_drain_mutex; }

bool pcp_decay_high(struct zone *zone, struct pcp_pageset *pcp)
{
	bool todo = false;
	int high = READ_ONCE(pcp->high), high_min = READ_ONCE(pcp->high_min), batch = READ_ONCE(pcp->batch);
	if (high > high_min) {
		int h = pcp->count - batch * 32;
		if (high - high / 8 > h)
			h = high - high / 8;
		if (high_min > h)
			h = high_min;
		WRITE_ONCE(pcp->high, h);
		high = h;
		if (high > high_min)
			todo = true;
	}
	int to_drain = pcp->count - high;
	while (to_drain > 0) {
		unsigned long flags;
		spin_lock_irqsave(&pcp->lock, flags);
		int step = to_drain < batch ? to_drain : batch;
		pcp_free_bulk(zone, step, pcp, 0);
		spin_unlock_irqrestore(&pcp->lock, flags);
		todo = true;
		to_drain = pcp->count - high;
		if (step <= 0)
			break;
	}
	return todo;
}

bool pcp_decay_local(struct zone *zone)
{
	struct pcp_pageset *pcp = zone_pcp(zone, raw_smp_processor_id());
	if (!pcp || pcp == &boot_pageset)
		return false;
	return pcp_decay_high(zone, pcp);
}

void pcp_cacheinfo_update(unsigned int cpu, unsigned long cache_bytes)
{
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		struct pcp_pageset *pcp = zone_pcp(zone, cpu);
		if (!zone->present || !pcp || pcp == &boot_pageset)
			continue;
		unsigned long flags;
		spin_lock_irqsave(&pcp->lock, flags);
		if (cache_bytes / PAGE_SIZE > 3UL * (unsigned long)pcp->batch)
			pcp->flags |= PCP_FLAG_FREE_HIGH_BATCH;
		else
			pcp->flags &= (u8)~PCP_FLAG_FREE_HIGH_BATCH;
		spin_unlock_irqrestore(&pcp->lock, flags);
	}
}

void zone_pcp_disable(struct zone *zone)
{
	// Held until zone_pcp_enable: no limit may change meanwhile.
	mutex_lock(&pcp_limits_mutex);
	pcp_sets_limits_write(zone, 0, 0, 1);
	pcp_drain_all_force(zone, true);
}

void zone_pcp_enable(struct zone *zone)
{
	pcp_sets_limits_write(zone, zone->zone_high_min, zone->zone_high_max, zone->zone_batch);
	mutex_unlock(&pcp_limits_mutex);
}

void zone_pcp_reset(struct zone *zone)
{
	if (zone->pageset == &boot_pageset || !zone->pageset)
		return;
	zone_stat_diffs_detach(zone);
	pcp_boot_set_attach(zone);
}

static int page_alloc_cpu_online(unsigned int cpu)
{
	(void)cpu;
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
		if (contig_page_data.node_zones[z].present)
			pcp_limits_update(&contig_page_data.node_zones[z], 1);
	return 0;
}

static int page_alloc_cpu_dead(unsigned int cpu)
{
	// The LRU and mlock batches of the dead CPU are drained by their owners once they exist.
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
		if (contig_page_data.node_zones[z].present)
			pcp_drain_zone(cpu, &contig_page_data.node_zones[z]);
	vm_events_fold_dead_cpu(cpu);
	vmstat_fold_cpu(cpu);
	for (unsigned int z = 0; z < MAX_NR_ZONES; z++)
		if (contig_page_data.node_zones[z].present)
			pcp_limits_update(&contig_page_data.node_zones[z], 0);
	return 0;
}

void page_alloc_cpuhp_register(void)
{
	int ret = __cpuhp_setup_state(CPUHP_PAGE_ALLOC, "mm/page_alloc:pcp", false, page_alloc_cpu_online,
				      page_alloc_cpu_dead, false);
	WARN_ON(ret < 0);
}
