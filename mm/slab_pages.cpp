// The slab allocator's neighbours in the kernel: page blocks from the page allocator, the node
// slab counters, the CPU's cache line, and the stand-in for the per-CPU flush work.
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/gfp.h>
#include <zantor/mmzone.h>
#include <zantor/vmstat.h>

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

// Until workqueues exist the flush of a CPU's state runs from the caller. Only the boot CPU is
// online, and the caller runs on it: another CPU's records may not be touched from here.
void slab_run_on_cpu(unsigned int cpu, void (*fn)(void *arg), void *arg)
{
	if (WARN_ON_ONCE(cpu != raw_smp_processor_id()))
		return;
	fn(arg);
}
