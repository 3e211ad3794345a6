// The page allocation entry: one walk over the eligible zones with the low watermark, then the
// slow path that relaxes the watermark by the caller's rights, retries under fixed limits and
// ends in the rate-limited failure report.
//
// Reclaim, compaction and the out-of-memory killer do not exist yet: direct reclaim makes no
// progress, compaction is skipped and the killer kills nothing, so a request that the zones
// cannot serve ends in the report instead of retrying for ever (__GFP_NOFAIL excepted).
#include <zantor/bug.h>
#include <zantor/kernel.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/sched.h>
#include <zantor/vmstat.h>

#include "mm_page.h"

constexpr unsigned int MAX_RECLAIM_RETRIES = 16;
constexpr unsigned int PAGE_ALLOC_COSTLY_ORDER = 3;

struct alloc_request {
	const struct zone_ref *zonelist;
	const struct nodemask *nodemask;
	const struct zone_ref *preferred;
	int highest_zoneidx;
	unsigned int migratetype;
	bool spread_dirty;
};

// Stand-ins of the reclaim side: what they answer while it does not exist.
static unsigned long direct_reclaim_try(gfp_t gfp, unsigned int order) { (void)gfp; (void)order; return 0; }
static bool oom_kill_run(gfp_t gfp, unsigned int order) { (void)gfp; (void)order; return false; }
static unsigned long zone_reclaimable_pages(const struct zone *zone) { (void)zone; return 0; }

static void kswapd_wake_all(unsigned int order, gfp_t gfp, const struct alloc_request *ac)
{
	// Background reclaim has no threads yet: waking them is a no-op.
	(void)order;
	(void)gfp;
	(void)ac;
}

static struct page_frame *direct_compact_try(gfp_t gfp, unsigned int order, unsigned int alloc_mode,
					     const struct alloc_request *ac)
{
	// Compaction reports "skipped" for every request.
	(void)gfp;
	(void)order;
	(void)alloc_mode;
	(void)ac;
	return nullptr;
}

static bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
				unsigned int alloc_mode)
{
	long free = (long)zone_page_state(z, NR_FREE_PAGES);
	if (!order) {
		long unusable = (alloc_mode & AM_RESERVES) ? 0 : (long)z->free_highatomic;
		long usable = free - (free < unusable ? free : unusable);
		if (usable > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (zone_watermark_test(z, order, mark, highest_zoneidx, alloc_mode, free))
		return true;
	// A boosted min watermark must not turn away a high-priority order-0 request.
	if (!order && (alloc_mode & AM_MIN_RESERVE) && z->boost && (alloc_mode & AM_WMARK_MASK) == AM_WMARK_MIN)
		return zone_watermark_test(z, order, z->watermark[WMARK_MIN], highest_zoneidx, alloc_mode, free);
	return false;
}

// Takes a block from one zone: the CPU's page set for small orders, else the buddy lists.
static struct page_frame *zone_take(struct zone *preferred, struct zone *zone, unsigned int order,
				    unsigned int alloc_mode, unsigned int migratetype)
{
	struct page_frame *page = nullptr;
	if (order <= PCP_MAX_ORDER)
		page = pcp_take(preferred, zone, order, migratetype, alloc_mode);
	if (!page) {
		page = buddy_take(zone, order, alloc_mode, migratetype);
		if (page)
			count_vm_events(vm_event_for_zone(PGALLOC_DMA, zone_idx(zone)), 1L << order);
	}
	if ((alloc_mode & AM_KSWAPD) && (zone->flags & (1UL << ZONE_FLAG_BOOSTED)))
		zone->flags &= ~(1UL << ZONE_FLAG_BOOSTED);
	return page;
}

static struct page_frame *freelist_get_page(gfp_t gfp, unsigned int order, unsigned int alloc_mode,
					    const struct alloc_request *ac)
{
	for (const struct zone_ref *z = zonelist_next_eligible(ac->preferred, ac->highest_zoneidx); z->zone;
	     z = zonelist_next_eligible(z + 1, ac->highest_zoneidx)) {
		struct zone *zone = z->zone;
		bool take = false;
		if (!(zone->flags & (1UL << ZONE_FLAG_UNDER_HIGH))) {
			if (zone_watermark_fast(zone, order, wmark_pages(zone, WMARK_HIGH), ac->highest_zoneidx, alloc_mode))
				take = true;
			else
				zone->flags |= 1UL << ZONE_FLAG_UNDER_HIGH;
		}
		if (!take) {
			unsigned long mark = wmark_pages(zone, (enum zone_watermarks)(alloc_mode & AM_WMARK_MASK));
			if (!zone_watermark_fast(zone, order, mark, ac->highest_zoneidx, alloc_mode) &&
			    !(alloc_mode & AM_NO_WATERMARKS))
				continue;
		}
		struct page_frame *page = zone_take(ac->preferred->zone, zone, order, alloc_mode, ac->migratetype);
		if (!page)
			continue;
		new_page_prepare(page, order, gfp, alloc_mode);
		if ((alloc_mode & AM_HIGHATOMIC) && order)
			reserve_highatomic_pageblock(page, order, zone);
		return page;
	}
	return nullptr;
}

static unsigned int slow_path_alloc_mode(gfp_t gfp, unsigned int order)
{
	unsigned int mode = AM_WMARK_MIN | AM_CPUSET;
	mode |= gfp & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM);
	static_assert(AM_MIN_RESERVE == __GFP_HIGH && AM_KSWAPD == __GFP_KSWAPD_RECLAIM);
	if (!(gfp & __GFP_DIRECT_RECLAIM)) {
		if (!(gfp & __GFP_NOMEMALLOC)) {
			mode |= AM_NON_BLOCK;
			if (order && (mode & AM_MIN_RESERVE))
				mode |= AM_HIGHATOMIC;
		}
		if (mode & AM_MIN_RESERVE)
			mode &= ~AM_CPUSET;
	}
	// No task has a real-time policy until the scheduler exists.
	return mode;
}

static unsigned int gfp_reserve_flags(gfp_t gfp)
{
	if (gfp & __GFP_NOMEMALLOC)
		return 0;
	if (gfp & __GFP_MEMALLOC)
		return AM_NO_WATERMARKS;
	// No task is reclaiming or chosen by the out-of-memory killer yet.
	return 0;
}

bool gfp_may_use_reserves(gfp_t gfp) { return gfp_reserve_flags(gfp) != 0; }

static DEFINE_RATELIMIT_STATE(warn_alloc_ratelimit, 10 * HZ, 1);

static void warn_alloc(gfp_t gfp, unsigned int order)
{
	if ((gfp & __GFP_NOWARN) || !__ratelimit(&warn_alloc_ratelimit))
		return;
	if ((gfp & __GFP_DMA) && !zone_dma_has_managed())
		return;
	pr_warn("%s: page allocation failure: order:%u, mode:%#x(%pGg), nodemask=(null)\n", current->comm, order,
		gfp, &gfp);
	dump_stack();
	// The memory report comes with its own subsystem and prints nothing yet.
}

static bool should_reclaim_retry(gfp_t gfp, unsigned int order, const struct alloc_request *ac, unsigned int alloc_mode,
				 bool did_progress, unsigned int *no_progress_loops)
{
	if (did_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;
	if (*no_progress_loops > MAX_RECLAIM_RETRIES)
		return highatomic_release(ac->highest_zoneidx, ac->migratetype, true);
	(void)gfp;
	for (const struct zone_ref *z = zonelist_next_eligible(ac->preferred, ac->highest_zoneidx); z->zone;
	     z = zonelist_next_eligible(z + 1, ac->highest_zoneidx)) {
		unsigned long available =
			zone_reclaimable_pages(z->zone) + zone_page_state_snapshot(z->zone, NR_FREE_PAGES);
		if (zone_watermark_test(z->zone, order, wmark_pages(z->zone, WMARK_MIN), ac->highest_zoneidx, alloc_mode,
					(long)available))
			return true;
	}
	if (highatomic_release(ac->highest_zoneidx, ac->migratetype, true))
		return true;
	return false;
}

static struct page_frame *alloc_pages_slowpath(gfp_t gfp, unsigned int order, struct alloc_request *ac)
{
	bool can_reclaim = gfp & __GFP_DIRECT_RECLAIM;
	bool costly = order > PAGE_ALLOC_COSTLY_ORDER;
	bool nofail = gfp & __GFP_NOFAIL;
	struct page_frame *page = nullptr;
	unsigned int no_progress_loops = 0;
	unsigned int alloc_mode, reserve_flags;

	if (nofail) {
		WARN_ON_ONCE(order > 1);
		WARN_ON_ONCE(!can_reclaim);
	}
	no_progress_loops = 0;
	alloc_mode = slow_path_alloc_mode(gfp, order);
	ac->preferred = zonelist_next_eligible(ac->zonelist, ac->highest_zoneidx);
	if (!ac->preferred->zone)
		goto nopage;
	if (alloc_mode & AM_KSWAPD)
		kswapd_wake_all(order, gfp, ac);
	page = freelist_get_page(gfp, order, alloc_mode, ac);
	if (page)
		return page;

	if (can_reclaim && (gfp & __GFP_IO) && (costly || (order && ac->migratetype != MIGRATE_MOVABLE)) &&
	    !gfp_may_use_reserves(gfp)) {
		page = direct_compact_try(gfp, order, alloc_mode, ac);
		if (page)
			return page;
		// Compaction was skipped: a costly no-retry request ends here.
		if (costly && (gfp & __GFP_NORETRY))
			goto nopage;
	}

retry:
	if (alloc_mode & AM_KSWAPD)
		kswapd_wake_all(order, gfp, ac);
	reserve_flags = gfp_reserve_flags(gfp);
	if (reserve_flags)
		alloc_mode = reserve_flags | (alloc_mode & AM_KSWAPD);
	if (!(alloc_mode & AM_CPUSET) || reserve_flags)
		ac->preferred = zonelist_next_eligible(ac->zonelist, ac->highest_zoneidx);
	page = freelist_get_page(gfp, order, alloc_mode, ac);
	if (page)
		return page;

	if (!can_reclaim)
		goto nopage;

	{
		unsigned long progress = direct_reclaim_try(gfp, order);
		if (progress) {
			page = freelist_get_page(gfp, order, alloc_mode, ac);
			if (!page) {
				(void)highatomic_release(ac->highest_zoneidx, ac->migratetype, false);
				pcp_drain_all(nullptr);
				page = freelist_get_page(gfp, order, alloc_mode, ac);
			}
			if (page)
				return page;
		}
		page = direct_compact_try(gfp, order, alloc_mode, ac);
		if (page)
			return page;
		if (gfp & __GFP_NORETRY)
			goto nopage;
		if (costly && (!(gfp & __GFP_IO) || !(gfp & __GFP_RETRY_MAYFAIL)))
			goto nopage;
		if (should_reclaim_retry(gfp, order, ac, alloc_mode, progress != 0, &no_progress_loops))
			goto retry;
	}

	// Out of memory: a walk at the high watermark catches memory a parallel kill freed.
	{
		bool did_progress = false;
		page = freelist_get_page((gfp | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order, AM_WMARK_HIGH | AM_CPUSET,
					 ac);
		if (page)
			return page;
		bool give_up = costly || (gfp & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE)) || ac->highest_zoneidx < (int)ZONE_NORMAL ||
			       (gfp_permitted_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS);
		if (!give_up) {
			if (oom_kill_run(gfp, order)) {
				did_progress = true;
			} else if (nofail) {
				WARN_ONCE(!(gfp & __GFP_NOWARN), "Unable to kill anything for a __GFP_NOFAIL request\n");
				did_progress = true;
			}
			if (nofail) {
				page = freelist_get_page(gfp, order, AM_NO_WATERMARKS | AM_CPUSET, ac);
				if (!page)
					page = freelist_get_page(gfp, order, AM_NO_WATERMARKS, ac);
				if (page)
					return page;
			}
		}
		if (did_progress) {
			no_progress_loops = 0;
			goto retry;
		}
	}

nopage:
	if (nofail && can_reclaim) {
		page = freelist_get_page(gfp, order, AM_MIN_RESERVE | AM_CPUSET, ac);
		if (!page)
			page = freelist_get_page(gfp, order, AM_MIN_RESERVE, ac);
		if (page)
			return page;
		// Deliberately unbounded: the caller said it cannot handle failure.
		goto retry;
	}
	warn_alloc(gfp, order);
	return nullptr;
}

struct page_frame *__alloc_frozen_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
					       const struct nodemask *nodemask)
{
	(void)preferred_nid;
	if (order > MAX_PAGE_ORDER) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	gfp &= gfp_permitted_mask;
	struct alloc_request ac = {};
	ac.zonelist = contig_page_data.zonelist;
	ac.nodemask = nodemask;
	ac.highest_zoneidx = (int)gfp_zone(gfp);
	ac.migratetype = gfp_migratetype(gfp);
	ac.spread_dirty = gfp & __GFP_WRITE;
	ac.preferred = zonelist_next_eligible(ac.zonelist, ac.highest_zoneidx);

	unsigned int alloc_mode = AM_WMARK_LOW | (gfp & __GFP_KSWAPD_RECLAIM);
	struct page_frame *page = nullptr;
	if (ac.preferred->zone)
		page = freelist_get_page(gfp, order, alloc_mode, &ac);
	if (!page) {
		ac.spread_dirty = false;
		ac.nodemask = nodemask;
		page = alloc_pages_slowpath(gfp, order, &ac);
	}
	return page;
}

struct page_frame *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
					const struct nodemask *nodemask)
{
	struct page_frame *page = __alloc_frozen_pages_noprof(gfp, order, preferred_nid, nodemask);
	if (page)
		__atomic_store_n(&page->_refcount, 1, __ATOMIC_RELAXED);
	return page;
}

struct page_frame *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
					const struct nodemask *nodemask)
{
	return __alloc_pages_noprof(gfp | __GFP_COMP, order, preferred_nid, nodemask);
}

struct page_frame *frozen_pages_alloc_nolock(gfp_t gfp, int nid, unsigned int order)
{
	(void)nid;
	if (order > PCP_MAX_ORDER || (gfp & ~__GFP_ACCOUNT))
		return nullptr;
	gfp |= __GFP_NOWARN | __GFP_ZERO | __GFP_NOMEMALLOC | __GFP_COMP;
	struct alloc_request ac = {};
	ac.zonelist = contig_page_data.zonelist;
	ac.highest_zoneidx = (int)gfp_zone(gfp);
	ac.migratetype = gfp_migratetype(gfp);
	ac.preferred = zonelist_next_eligible(ac.zonelist, ac.highest_zoneidx);
	if (!ac.preferred->zone)
		return nullptr;
	return freelist_get_page(gfp, order, AM_TRYLOCK | AM_WMARK_MIN, &ac);
}

struct page_frame *alloc_pages_nolock_noprof(gfp_t gfp, int nid, unsigned int order)
{
	struct page_frame *page = frozen_pages_alloc_nolock(gfp, nid, order);
	if (page)
		__atomic_store_n(&page->_refcount, 1, __ATOMIC_RELAXED);
	return page;
}

unsigned long alloc_pages_bulk_noprof(gfp_t gfp, int preferred_nid, const struct nodemask *nodemask,
				      unsigned long nr_pages, struct page_frame **page_array)
{
	if (!nr_pages || (long)nr_pages < 0)
		return 0;
	unsigned long n = 0;
	while (n < nr_pages && page_array[n])
		n++;
	if (n == nr_pages)
		return nr_pages;

	struct alloc_request ac = {};
	struct zone *zone = nullptr;
	struct pcp_pageset *pcp = nullptr;
	unsigned long taken = 0;
	if (nr_pages - n == 1)
		goto failed;
	gfp &= gfp_permitted_mask;
	ac.zonelist = contig_page_data.zonelist;
	ac.highest_zoneidx = (int)gfp_zone(gfp);
	ac.migratetype = gfp_migratetype(gfp);
	ac.preferred = zonelist_next_eligible(ac.zonelist, ac.highest_zoneidx);
	if (!ac.preferred->zone)
		goto failed;
	for (const struct zone_ref *z = ac.preferred; z->zone; z = zonelist_next_eligible(z + 1, ac.highest_zoneidx)) {
		struct zone *zz = z->zone;
		long free = (long)zone_page_state(zz, NR_FREE_PAGES) - (long)zz->free_highatomic;
		long mark = (long)wmark_pages(zz, WMARK_LOW) + (long)nr_pages + zz->lowmem_reserve[ac.preferred->zone_idx];
		if (free > mark) {
			zone = zz;
			break;
		}
	}
	if (!zone)
		goto failed;
	preempt_disable();
	pcp = zone_pcp(zone, smp_processor_id());
	if (!pcp || !spin_trylock(&pcp->lock)) {
		preempt_enable();
		goto failed;
	}
	for (; n < nr_pages; n++) {
		if (page_array[n])
			continue;
		struct list_head *list = &pcp->lists[pcp_list_index(0, ac.migratetype)];
		if (list_empty(list)) {
			int want = pcp_alloc_count(pcp, zone, 0);
			unsigned int got = buddy_refill(zone, 0, (unsigned int)want, list, ac.migratetype, AM_WMARK_LOW);
			pcp->count += (int)got;
		}
		if (list_empty(list)) {
			if (!taken) {
				spin_unlock(&pcp->lock);
				preempt_enable();
				goto failed;
			}
			break;
		}
		struct page_frame *page = list_first_entry(list, struct page_frame, links);
		list_del(&page->links);
		pcp->count--;
		pages_alloc_finish(page, 0, gfp);
		page->compound_head = 0;
		__atomic_store_n(&page->_refcount, 1, __ATOMIC_RELAXED);
		page_array[n] = page;
		taken++;
	}
	spin_unlock(&pcp->lock);
	preempt_enable();
	count_vm_events(vm_event_for_zone(PGALLOC_DMA, zone_idx(zone)), (long)taken);
	return n;

failed: {
	struct page_frame *page = __alloc_pages_noprof(gfp, 0, preferred_nid, nodemask);
	if (page)
		page_array[n++] = page;
	return n;
}
}
