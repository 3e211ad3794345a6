// The slab allocator's neighbours in the kernel: page blocks from the page allocator, the node
// slab counters, the CPU's cache line, and the per-CPU flush items on "slub_flushwq".
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/gfp.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/mmzone.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/vmstat.h>
#include <zantor/workqueue.h>

#include "slab_internal.h"

page_frame *slab_pages_alloc(gfp_t gfp, unsigned int order, int node, bool may_spin)
{
	if (may_spin)
		return __alloc_frozen_pages_noprof(gfp, order, node < 0 ? 0 : node, nullptr);
	return frozen_pages_alloc_nolock(0, node, order);
}

void slab_pages_free(page_frame *page, unsigned int order)
{
	frozen_pages_free(page, order, 0);
}

void slab_node_stat_mod(bool reclaimable, long bytes)
{
	mod_node_page_state(&contig_page_data, reclaimable ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE, bytes);
}

unsigned int slab_cache_line_size(void)
{
	return boot_cpu_data.cache_alignment > 0 ? (unsigned int)boot_cpu_data.cache_alignment : 64;
}

// One flush item per CPU; the caller serialises flush rounds (slab_flush_all's lock).
struct slab_flush_item {
	struct work_item work;
	void (*fn)(void *arg);
	void *arg;
	bool queued;
};
static struct slab_flush_item slab_flush_items[NR_CPUS];
// Memory reclaim may wait for these flushes, hence WQ_MEM_RECLAIM.
static struct workqueue_record *slub_flushwq;

static void slab_flush_item_fn(struct work_item *work)
{
	struct slab_flush_item *item = container_of(work, struct slab_flush_item, work);
	item->fn(item->arg);
}

void slab_flush_queue(unsigned int cpu, void (*fn)(void *arg), void *arg)
{
	// Before the queue exists only the boot CPU is online, and the caller runs on it: another
	// CPU's records may not be touched from here.
	if (!slub_flushwq) {
		if (WARN_ON_ONCE(cpu != raw_smp_processor_id()))
			return;
		fn(arg);
		return;
	}
	struct slab_flush_item *item = &slab_flush_items[cpu];
	INIT_WORK(&item->work, slab_flush_item_fn);
	item->fn = fn;
	item->arg = arg;
	item->queued = true;
	queue_work_on((int)cpu, slub_flushwq, &item->work);
}

void slab_flush_wait(void)
{
	for (auto &item : slab_flush_items) {
		if (!item.queued)
			continue;
		(void)flush_work(&item.work);
		item.queued = false;
	}
}

// After the workers exist (initcalls run once workqueue_full_init is done).
static int slab_flushwq_create(void)
{
	slub_flushwq = alloc_workqueue("slub_flushwq", WQ_MEM_RECLAIM, 0);
	if (!slub_flushwq)
		pr_warn("SLUB: flushes run from their callers (no slub_flushwq)\n");
	return 0;
}
core_initcall(slab_flushwq_create);
