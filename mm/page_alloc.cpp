// The buddy allocator's core: free blocks on per-order, per-type lists; freeing merges a block
// with its free buddy order by order, taking splits the smallest fitting block, and a type
// whose lists are empty claims or steals from the others.
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/kernel.h>
#include <zantor/mmzone.h>
#include <zantor/string.h>
#include <zantor/vmstat.h>

#include "mm_page.h"

unsigned int watermark_boost_factor = 15000;

void account_freepages(struct zone *zone, long nr_pages, unsigned int migratetype)
{
	__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
	if (migratetype == MIGRATE_HIGHATOMIC)
		zone->free_highatomic += nr_pages;
}

void buddy_list_add(struct zone *zone, struct page_frame *page, unsigned int order, unsigned int migratetype,
		    bool tail)
{
	struct free_lists *area = &zone->free_lists[order];
	page->owner_data = order;
	if (!page_is_buddy(page))
		page_type_set(page, PGTY_buddy);
	if (tail)
		list_add_tail(&page->links, &area->free_list[migratetype]);
	else
		list_add(&page->links, &area->free_list[migratetype]);
	area->block_count++;
	if (order >= pageblock_order)
		__mod_zone_page_state(zone, NR_FREE_PAGES_BLOCKS, 1L << order);
}

void buddy_list_del(struct zone *zone, struct page_frame *page, unsigned int order)
{
	// A block leaving the lists is no longer one the hypervisor was told about.
	page_flag_clear(page, PG_reported);
	list_del(&page->links);
	if (page_is_buddy(page))
		page_type_clear(page);
	page->owner_data = 0;
	zone->free_lists[order].block_count--;
	if (order >= pageblock_order)
		__mod_zone_page_state(zone, NR_FREE_PAGES_BLOCKS, -(1L << order));
}

void buddy_list_move_tail(struct zone *zone, struct page_frame *page, unsigned int order,
			  unsigned int old_mt, unsigned int new_mt)
{
	list_move_tail(&page->links, &zone->free_lists[order].free_list[new_mt]);
	account_freepages(zone, -(1L << order), old_mt);
	account_freepages(zone, 1L << order, new_mt);
}

// The free block of exactly this order that would merge with the block at pfn, or null.
static struct page_frame *buddy_find(struct zone *zone, unsigned long pfn, unsigned int order)
{
	unsigned long buddy_pfn = pfn ^ (1UL << order);
	struct page_frame *buddy = pfn_to_page(buddy_pfn);
	if (!page_is_buddy(buddy) || buddy_order(buddy) != order)
		return nullptr;
	if (page_zonenum(buddy) != zone_idx(zone))
		return nullptr;
	return buddy;
}

void buddy_free_one(struct zone *zone, struct page_frame *page, unsigned long pfn, unsigned int order,
		    unsigned int migratetype, unsigned int free_flags)
{
	account_freepages(zone, 1L << order, migratetype);
	while (order < MAX_PAGE_ORDER) {
		struct page_frame *buddy = buddy_find(zone, pfn, order);
		if (!buddy)
			break;
		buddy_list_del(zone, buddy, order);
		unsigned long buddy_pfn = pfn ^ (1UL << order);
		pfn &= buddy_pfn;
		page = pfn_to_page(pfn);
		order++;
	}
	bool tail = free_flags & FREE_TO_TAIL;
	// A block whose own buddy one order up is free goes to the tail, so that it stays on the
	// list until that merge can happen.
	if (!tail && order < MAX_PAGE_ORDER - 1) {
		unsigned long higher_pfn = pfn & ~(1UL << order);
		tail = buddy_find(zone, higher_pfn, order + 1) != nullptr;
	}
	buddy_list_add(zone, page, order, migratetype, tail);
}

// Frees a block under the zone lock, in pieces of at most one pageblock so that each piece
// goes to the lists of its own pageblock's type.
static void zone_free_locked(struct zone *zone, struct page_frame *page, unsigned long pfn, unsigned int order,
			     unsigned int free_flags)
{
	unsigned long end = pfn + (1UL << order);
	do {
		unsigned int piece = order < pageblock_order ? order : pageblock_order;
		unsigned int mt = pageblock_migratetype_get(page, pfn);
		buddy_free_one(zone, page, pfn, piece, mt, free_flags);
		pfn += 1UL << piece;
		page = pfn_to_page(pfn);
	} while (pfn != end);
}

static void zone_deferred_push(struct zone *zone, struct page_frame *page, unsigned int order)
{
	page->owner_data = order;
	struct page_frame *first = READ_ONCE(zone->deferred_frees);
	do {
		page->links.next = (struct list_head *)first;
	} while (!try_cmpxchg(&zone->deferred_frees, &first, page));
}

void zone_free_pages(struct zone *zone, struct page_frame *page, unsigned long pfn, unsigned int order,
		     unsigned int free_flags)
{
	unsigned long flags;
	if (free_flags & FREE_TRYLOCK) {
		local_irq_save(flags);
		if (!spin_trylock(&zone->lock)) {
			local_irq_restore(flags);
			// Outside the counters until the next free that takes the lock.
			zone_deferred_push(zone, page, order);
			return;
		}
	} else {
		spin_lock_irqsave(&zone->lock, flags);
		struct page_frame *p = __atomic_exchange_n(&zone->deferred_frees, nullptr, __ATOMIC_ACQ_REL);
		while (p) {
			struct page_frame *next = (struct page_frame *)p->links.next;
			unsigned int o = (unsigned int)p->owner_data;
			p->owner_data = 0;
			zone_free_locked(zone, p, page_to_pfn(p), o, free_flags & ~FREE_TRYLOCK);
			__count_vm_events(PGFREE, 1L << o);
			p = next;
		}
	}
	zone_free_locked(zone, page, pfn, order, free_flags);
	__count_vm_events(PGFREE, 1L << order);
	spin_unlock_irqrestore(&zone->lock, flags);
}

bool pages_free_prepare(struct page_frame *page, unsigned int order)
{
	bool compound = page_flag_test(page, PG_head) || page_is_tail(page);
	int bad = 0;

	if (page_flag_test(page, PG_mlocked)) {
		page_flag_clear(page, PG_mlocked);
		mod_zone_page_state(page_zone(page), NR_MLOCK, -(1L << order));
		count_vm_events(UNEVICTABLE_PGS_CLEARED, 1L << order);
	}
	if (order) {
		if (compound) {
			struct folio_second *second = page_folio_second(page);
			second->flags &= ~FOLIO_SECOND_FLAGS_MASK;
			second->nr_pages = 0;
		}
		for (unsigned long i = 1; i < (1UL << order); i++) {
			struct page_frame *tail = page + i;
			if (compound && !free_tail_page_check(page, tail)) {
				bad++;
				continue;
			}
			const char *reason =
				page_checks_enabled ? page_bad_reason(tail, PAGE_FLAGS_CHECK_AT_FREE) : nullptr;
			if (reason) {
				bad_page(tail, reason);
				bad++;
				continue;
			}
			tail->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	if (page->mapping & 1)
		page->mapping = 0;
	if (page_has_type(page))
		page_type_clear(page);
	if (page_checks_enabled) {
		const char *reason = page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE);
		if (reason) {
			bad_page(page, reason);
			bad++;
		}
	}
	if (bad)
		return false;

	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	page->owner_data = 0;
	if (init_on_free)
		memset(page_address(page), 0, PAGE_SIZE << order);
	return true;
}

void pages_free_checked(struct page_frame *page, unsigned int order, unsigned int free_flags)
{
	if (pages_free_prepare(page, order))
		zone_free_pages(page_zone(page), page, page_to_pfn(page), order, free_flags);
}

// Takes the smallest block of the type at or above order; zone lock held.
static struct page_frame *buddy_take_smallest(struct zone *zone, unsigned int order, unsigned int migratetype);

// Splits a block of order high down to order low: each upper half becomes a free block of
// the same type at the head of its list; the lower part is kept.
static void buddy_split(struct zone *zone, struct page_frame *page, unsigned int low, unsigned int high,
			unsigned int migratetype)
{
	unsigned long size = 1UL << high;
	while (high > low) {
		high--;
		size >>= 1;
		buddy_list_add(zone, page + size, high, migratetype, false);
		account_freepages(zone, (long)size, migratetype);
	}
}

static struct page_frame *buddy_take_smallest(struct zone *zone, unsigned int order, unsigned int migratetype)
{
	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++) {
		struct free_lists *area = &zone->free_lists[o];
		struct page_frame *page = list_first_entry_or_null(&area->free_list[migratetype], struct page_frame, links);
		if (!page)
			continue;
		buddy_list_del(zone, page, o);
		account_freepages(zone, -(1L << o), migratetype);
		buddy_split(zone, page, order, o, migratetype);
		return page;
	}
	return nullptr;
}

// -1: no fallback type at this order; -2: the block is too small to claim.
static int fallback_type_find(struct free_lists *area, unsigned int order, unsigned int start_type, bool claimable)
{
	if (claimable && order < pageblock_order / 2 && start_type != MIGRATE_UNMOVABLE &&
	    start_type != MIGRATE_RECLAIMABLE && !page_group_by_mobility_disabled)
		return -2;
	if (!area->block_count)
		return -1;
	for (unsigned int i = 0; i < 2; i++) {
		unsigned int fallback = migratetype_fallbacks[start_type][i];
		if (!list_empty(&area->free_list[fallback]))
			return (int)fallback;
	}
	return -1;
}

static void zone_boost_watermark(struct zone *zone, unsigned int alloc_mode)
{
	if (!watermark_boost_factor || zone_managed_pages(zone) < 4 * pageblock_nr_pages)
		return;
	unsigned long max_boost = mult_frac_ul(zone->watermark[WMARK_HIGH], watermark_boost_factor, 10000);
	if (!max_boost)
		return;
	if (max_boost < pageblock_nr_pages)
		max_boost = pageblock_nr_pages;
	unsigned long boost = zone->boost + pageblock_nr_pages;
	zone->boost = boost < max_boost ? boost : max_boost;
	if (alloc_mode & AM_KSWAPD)
		zone->flags |= 1UL << ZONE_FLAG_BOOSTED;
}

static bool page_counts_movable(const struct page_frame *page)
{
	if (page_flag_test(compound_head(page), PG_lru))
		return true;
	return (page_type_is(page, PGTY_offline) || page_type_is(page, PGTY_movable_ops)) &&
	       page_flag_test(page, PG_movable_ops);
}

long freepages_move_block(struct zone *zone, struct page_frame *page, unsigned int old_mt, unsigned int new_mt)
{
	unsigned long start = pageblock_start_pfn(page_to_pfn(page));
	if (!pageblock_in_zone(zone, start))
		return -1;
	long moved = 0;
	for (unsigned long pfn = start; pfn < start + pageblock_nr_pages;) {
		struct page_frame *p = pfn_to_page(pfn);
		if (!page_is_buddy(p)) {
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(p);
		buddy_list_move_tail(zone, p, order, old_mt, new_mt);
		moved += 1L << order;
		pfn += 1UL << order;
	}
	pageblock_migratetype_set(pfn_to_page(start), new_mt);
	return moved;
}

static struct page_frame *pageblock_claim_try(struct zone *zone, struct page_frame *page, unsigned int current_order,
					      unsigned int order, unsigned int start_type, unsigned int block_type,
					      unsigned int alloc_mode)
{
	if (current_order >= pageblock_order) {
		buddy_list_del(zone, page, current_order);
		account_freepages(zone, -(1L << current_order), block_type);
		for (unsigned long i = 0; i < (1UL << current_order); i += pageblock_nr_pages)
			pageblock_migratetype_set(page + i, start_type);
		buddy_split(zone, page, order, current_order, start_type);
		return page;
	}

	zone_boost_watermark(zone, alloc_mode);

	unsigned long start = pageblock_start_pfn(page_to_pfn(page));
	if (!pageblock_in_zone(zone, start))
		return nullptr;
	unsigned long free_pages = 0, movable_pages = 0;
	for (unsigned long pfn = start; pfn < start + pageblock_nr_pages;) {
		struct page_frame *p = pfn_to_page(pfn);
		if (page_is_buddy(p)) {
			free_pages += 1UL << buddy_order(p);
			pfn += 1UL << buddy_order(p);
			continue;
		}
		if (page_counts_movable(p))
			movable_pages++;
		pfn++;
	}
	unsigned long alike_pages = 0;
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (block_type == MIGRATE_MOVABLE)
		// Any non-movable page is alike for an Unmovable or Reclaimable request.
		alike_pages = pageblock_nr_pages - free_pages - movable_pages;

	if (free_pages + alike_pages >= pageblock_nr_pages / 2 || page_group_by_mobility_disabled) {
		for (unsigned long pfn = start; pfn < start + pageblock_nr_pages;) {
			struct page_frame *p = pfn_to_page(pfn);
			if (!page_is_buddy(p)) {
				pfn++;
				continue;
			}
			buddy_list_move_tail(zone, p, buddy_order(p), block_type, start_type);
			pfn += 1UL << buddy_order(p);
		}
		pageblock_migratetype_set(pfn_to_page(start), start_type);
		return buddy_take_smallest(zone, order, start_type);
	}
	return nullptr;
}

static struct page_frame *buddy_steal(struct zone *zone, unsigned int order, unsigned int start_type)
{
	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++) {
		struct free_lists *area = &zone->free_lists[o];
		int fallback = fallback_type_find(area, o, start_type, false);
		if (fallback < 0)
			continue;
		struct page_frame *page = list_first_entry(&area->free_list[fallback], struct page_frame, links);
		buddy_list_del(zone, page, o);
		account_freepages(zone, -(1L << o), (unsigned int)fallback);
		buddy_split(zone, page, order, o, (unsigned int)fallback);
		return page;
	}
	return nullptr;
}

// Where a take with fallbacks starts: a batch refill resumes at the stage that last
// succeeded.
enum take_stage { TAKE_NORMAL, TAKE_CLAIM, TAKE_STEAL };

// The normal take, then claiming whole pageblocks from the largest fallback block down, then
// stealing a single block. Zone lock held.
static struct page_frame *buddy_take_staged(struct zone *zone, unsigned int order, unsigned int migratetype,
					    unsigned int alloc_mode, enum take_stage *stage)
{
	struct page_frame *page;
	if (*stage == TAKE_NORMAL) {
		page = buddy_take_smallest(zone, order, migratetype);
		if (page)
			return page;
	}
	if (*stage <= TAKE_CLAIM) {
		for (int o = MAX_PAGE_ORDER; o >= (int)order; o--) {
			struct free_lists *area = &zone->free_lists[o];
			int fallback = fallback_type_find(area, (unsigned int)o, migratetype, true);
			if (fallback == -1)
				continue;
			if (fallback == -2)
				break;
			struct page_frame *block = list_first_entry(&area->free_list[fallback], struct page_frame, links);
			page = pageblock_claim_try(zone, block, (unsigned int)o, order, migratetype,
						   (unsigned int)fallback, alloc_mode);
			if (page) {
				*stage = TAKE_NORMAL;
				return page;
			}
		}
	}
	page = buddy_steal(zone, order, migratetype);
	if (page)
		*stage = TAKE_STEAL;
	return page;
}

static struct page_frame *buddy_take_fallback(struct zone *zone, unsigned int order, unsigned int migratetype,
					      unsigned int alloc_mode)
{
	enum take_stage stage = TAKE_NORMAL;
	return buddy_take_staged(zone, order, migratetype, alloc_mode, &stage);
}

[[nodiscard]] static bool zone_lock_for(struct zone *zone, unsigned int alloc_mode, unsigned long *flags)
{
	if (!(alloc_mode & AM_TRYLOCK)) {
		spin_lock_irqsave(&zone->lock, *flags);
		return true;
	}
	local_irq_save(*flags);
	if (spin_trylock(&zone->lock))
		return true;
	local_irq_restore(*flags);
	return false;
}

struct page_frame *buddy_take(struct zone *zone, unsigned int order, unsigned int alloc_mode,
			      unsigned int migratetype)
{
	struct page_frame *page;
	unsigned long flags;
again:
	if (!zone_lock_for(zone, alloc_mode, &flags))
		return nullptr;
	page = nullptr;
	if (alloc_mode & AM_HIGHATOMIC)
		page = buddy_take_smallest(zone, order, MIGRATE_HIGHATOMIC);
	if (!page) {
		page = buddy_take_fallback(zone, order, migratetype, alloc_mode);
		if (!page && (alloc_mode & (AM_OOM | AM_NON_BLOCK)))
			page = buddy_take_smallest(zone, order, MIGRATE_HIGHATOMIC);
	}
	spin_unlock_irqrestore(&zone->lock, flags);

	if ((alloc_mode & AM_KSWAPD) && (zone->flags & (1UL << ZONE_FLAG_BOOSTED)))
		// Background reclaim would be woken here; it does not exist yet.
		zone->flags &= ~(1UL << ZONE_FLAG_BOOSTED);
	if (!page)
		return nullptr;

	if (page_checks_enabled) {
		for (unsigned long i = 0; i < (1UL << order); i++) {
			const char *reason = page_bad_reason(page + i, PAGE_FLAGS_CHECK_AT_PREP);
			if (reason) {
				// The block stays out of the lists.
				bad_page(page + i, reason);
				goto again;
			}
		}
	}
	return page;
}

void pages_alloc_finish(struct page_frame *page, unsigned int order, gfp_t gfp)
{
	page->owner_data = 0;
	// A block freed with init_on_free is already zero.
	if (!init_on_free && (init_on_alloc || (gfp & __GFP_ZERO)))
		memset(page_address(page), 0, PAGE_SIZE << order);
}

void new_page_prepare(struct page_frame *page, unsigned int order, gfp_t gfp, unsigned int alloc_mode)
{
	pages_alloc_finish(page, order, gfp);
	if (order && (gfp & __GFP_COMP))
		folio_prep_compound(page, order);
	page->compound_head = (alloc_mode & AM_NO_WATERMARKS) ? PAGE_PFMEMALLOC_MARK : 0;
}

// Frees a block whose reference count is already 0: orders up to 3 through this CPU's page set.
void frozen_pages_free(struct page_frame *page, unsigned int order, unsigned int free_flags)
{
	if (order > PCP_MAX_ORDER) {
		pages_free_checked(page, order, free_flags);
		return;
	}
	if (!pages_free_prepare(page, order))
		return;
	unsigned long pfn = page_to_pfn(page);
	unsigned int mt = pageblock_migratetype_get(page, pfn);
	if (mt == MIGRATE_HIGHATOMIC)
		mt = MIGRATE_MOVABLE;
	pcp_free(page_zone(page), page, pfn, order, mt, free_flags);
}

static void pages_put(struct page_frame *page, unsigned int order, unsigned int free_flags)
{
	bool head = page_flag_test(page, PG_head);
	if (__atomic_sub_fetch(&page->_refcount, 1, __ATOMIC_ACQ_REL) == 0) {
		frozen_pages_free(page, order, free_flags);
		return;
	}
	// Someone else holds the first page of a plain block: the rest goes now, the first page
	// when its last holder lets go.
	if (!head)
		while (order-- > 0)
			frozen_pages_free(page + (1UL << order), order, free_flags);
}

void __free_pages(struct page_frame *page, unsigned int order) { pages_put(page, order, 0); }
void pages_free_trylock(struct page_frame *page, unsigned int order) { pages_put(page, order, FREE_TRYLOCK); }

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(pfn_to_page(mm_virt_to_phys((const void *)addr) >> PAGE_SHIFT), order);
}

unsigned int buddy_refill(struct zone *zone, unsigned int order, unsigned int count, struct list_head *list,
			  unsigned int migratetype, unsigned int alloc_mode)
{
	unsigned long flags;
	if (!zone_lock_for(zone, alloc_mode, &flags))
		return 0;
	enum take_stage stage = TAKE_NORMAL;
	unsigned int taken = 0;
	for (; taken < count; taken++) {
		struct page_frame *page = buddy_take_staged(zone, order, migratetype, alloc_mode, &stage);
		if (!page)
			break;
		// In the order the blocks were split off.
		list_add_tail(&page->links, list);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return taken;
}

void reserve_highatomic_pageblock(struct page_frame *page, unsigned int order, struct zone *zone)
{
	// At most 1% of the zone, rounded up to whole pageblocks; nothing for a small zone.
	unsigned long share = zone_managed_pages(zone) / 100;
	if (share < pageblock_nr_pages)
		return;
	unsigned long max_managed = (share + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	if (zone->reserved_highatomic >= max_managed)
		return;

	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	if (zone->reserved_highatomic >= max_managed)
		goto out_unlock;
	{
		unsigned long pfn = page_to_pfn(page);
		unsigned int mt = pageblock_migratetype_get(page, pfn);
		if (mt >= MIGRATE_PCPTYPES)
			goto out_unlock;
		if (order < pageblock_order) {
			if (freepages_move_block(zone, page, mt, MIGRATE_HIGHATOMIC) == -1)
				goto out_unlock;
			zone->reserved_highatomic += pageblock_nr_pages;
		} else {
			for (unsigned long i = 0; i < (1UL << order); i += pageblock_nr_pages)
				pageblock_migratetype_set(page + i, MIGRATE_HIGHATOMIC);
			zone->reserved_highatomic += 1UL << order;
		}
	}
out_unlock:
	spin_unlock_irqrestore(&zone->lock, flags);
}

bool highatomic_release(int highest_zoneidx, unsigned int migratetype, bool force)
{
	for (const struct zone_ref *z = contig_page_data.zonelist; z->zone; z++) {
		struct zone *zone = z->zone;
		if (z->zone_idx > highest_zoneidx)
			continue;
		if (!force && zone->reserved_highatomic <= pageblock_nr_pages)
			continue;
		unsigned long flags;
		spin_lock_irqsave(&zone->lock, flags);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			struct page_frame *page = list_first_entry_or_null(
				&zone->free_lists[order].free_list[MIGRATE_HIGHATOMIC], struct page_frame, links);
			if (!page)
				continue;
			if (WARN_ON_ONCE(zone->reserved_highatomic < pageblock_nr_pages))
				zone->reserved_highatomic = 0;
			else
				zone->reserved_highatomic -= pageblock_nr_pages;
			if (order < pageblock_order) {
				long moved = freepages_move_block(zone, page, MIGRATE_HIGHATOMIC, migratetype);
				if (WARN_ON_ONCE(moved == -1) || !moved)
					continue;
			} else {
				buddy_list_move_tail(zone, page, order, MIGRATE_HIGHATOMIC, migratetype);
				pageblock_migratetype_set(page, migratetype);
			}
			spin_unlock_irqrestore(&zone->lock, flags);
			return true;
		}
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	return false;
}

unsigned long free_page_isolate(struct page_frame *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	unsigned long mark = zone->watermark[WMARK_MIN] + (1UL << order);
	if (!zone_watermark_test(zone, 0, mark, 0, 0, (long)zone_page_state(zone, NR_FREE_PAGES)))
		return 0;
	unsigned long pfn = page_to_pfn(page);
	unsigned int mt = pageblock_migratetype_get(page, pfn);
	buddy_list_del(zone, page, order);
	account_freepages(zone, -(1L << order), mt);
	if (order >= pageblock_order - 1) {
		for (unsigned long i = 0; i < (1UL << order); i += pageblock_nr_pages) {
			struct page_frame *p = page + i;
			unsigned int t = pageblock_migratetype_get(p, page_to_pfn(p));
			if (t < MIGRATE_PCPTYPES)
				(void)freepages_move_block(zone, p, t, MIGRATE_MOVABLE);
			if (order < pageblock_order)
				break;
		}
	}
	return 1UL << order;
}

void isolated_page_putback(struct page_frame *page, unsigned int order, unsigned int migratetype)
{
	buddy_free_one(page_zone(page), page, page_to_pfn(page), order, migratetype,
		       FREE_SKIP_REPORT | FREE_TO_TAIL);
}
