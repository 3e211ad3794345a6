// Page checks: the tests that catch corrupted page frames on free and on allocation, and the
// rate-limited bad-page report that keeps such pages out of the free lists.
#include <zantor/hexdump.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/mmzone.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/taint.h>

#include "mm_page.h"

constexpr unsigned long BAD_PAGE_BURST = 60;
constexpr unsigned long BAD_PAGE_WINDOW = 60 * HZ;

// The report window; written by whichever CPU reports, races only miscount a suppression.
static unsigned long bad_page_resume, bad_page_nr_shown, bad_page_nr_unshown;

const char *page_bad_reason(const struct page_frame *page, u32 check_mask)
{
	// The last applicable reason is reported.
	const char *reason = nullptr;
	if (page->page_type != PAGE_TYPE_NONE)
		reason = "nonzero mapcount";
	if (page->mapping)
		reason = "non-NULL mapping";
	if (__atomic_load_n(&page->_refcount, __ATOMIC_RELAXED))
		reason = "nonzero _refcount";
	if (page->flags & check_mask & ((1U << NR_PAGEFLAGS) - 1))
		reason = check_mask == PAGE_FLAGS_CHECK_AT_FREE ? "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"
								: "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
	if (page->memcg_link)
		reason = "page still charged to cgroup";
	if ((page->compound_head & PP_SIGNATURE_MASK) == PP_SIGNATURE)
		reason = "page_pool leak";
	return reason;
}

static const char *const page_type_names[] = { "buddy", "offline", "table", "guard", "hugetlb", "slab", nullptr,
						 "unaccepted" };

constexpr unsigned int SNAPSHOT_ATTEMPTS = 6;

// Counts the folio copy's pages and notes the buddy flag.
static void snapshot_flags_note(struct page_snapshot *ps, const struct page_frame *page)
{
	if (page_is_buddy(&ps->page_copy) ||
	    (!ps->folio_copy[0]._refcount && is_free_buddy_page(page)))
		ps->flags |= PAGE_SNAPSHOT_PG_BUDDY;
}

void snapshot_page(struct page_snapshot *ps, const struct page_frame *page)
{
	ps->pfn = page_to_pfn(page);
	ps->flags = PAGE_SNAPSHOT_FAITHFUL;
	for (unsigned int attempt = 0; attempt < SNAPSHOT_ATTEMPTS; attempt++) {
		__builtin_memset(ps->folio_copy, 0, sizeof(ps->folio_copy));
		__builtin_memcpy(&ps->page_copy, (const void *)page, sizeof(ps->page_copy));
		const struct page_frame *head;
		if (ps->page_copy.compound_head & 1) {
			head = (const struct page_frame *)(ps->page_copy.compound_head - 1);
			ps->idx = (unsigned long)(page - head);
		} else {
			ps->idx = 0;
			head = page;
			if (!page_flag_test(&ps->page_copy, PG_head)) {
				ps->folio_copy[0] = ps->page_copy;
				snapshot_flags_note(ps, page);
				return;
			}
		}
		unsigned long nr_pages = 0;
		if (ps->idx < pageblock_nr_pages) {
			__builtin_memcpy(ps->folio_copy, (const void *)head, 2 * sizeof(struct page_frame));
			nr_pages = page_flag_test(&ps->folio_copy[0], PG_head)
					   ? ((const struct folio_second *)&ps->folio_copy[1])->nr_pages
					   : 1;
			if (nr_pages > 2)
				__builtin_memcpy(&ps->folio_copy[2], (const void *)(head + 2), sizeof(struct page_frame));
			snapshot_flags_note(ps, page);
		}
		if (ps->idx <= nr_pages)
			return;
	}
	// The page kept changing under us: describe it alone.
	ps->page_copy.compound_head = 0;
	ps->folio_copy[0] = ps->page_copy;
	ps->flags = 0;
	ps->idx = 0;
}

// The page-descriptor report. It reads a snapshot so that a racing change gives a consistent,
// if outdated, report.
void dump_page(const struct page_frame *page, const char *reason)
{
	if (page->flags == 0xFFFFFFFF) {
		pr_warn("page:%p is uninitialized and poisoned\n", page);
		goto out;
	}
	{
		struct page_snapshot ps;
		snapshot_page(&ps, page);
		const struct page_frame *folio = &ps.folio_copy[0];
		if (!(ps.flags & PAGE_SNAPSHOT_FAITHFUL))
			pr_warn("page does not match folio\n");
		bool large = page_flag_test(folio, PG_head);
		unsigned int order = large ? (ps.folio_copy[1].flags & FOLIO_ORDER_MASK) : 0;
		int mapcount = page_has_type(&ps.page_copy) ? 0 : (int)ps.page_copy.page_type + 1;
		void *mapping = (folio->mapping & 1) ? nullptr : (void *)folio->mapping;
		pr_warn("page: refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", folio->_refcount, mapcount,
			mapping, folio->map_index + ps.idx, ps.pfn);
		if (large) {
			const struct folio_second *second = (const struct folio_second *)&ps.folio_copy[1];
			const struct folio_third *third = (const struct folio_third *)&ps.folio_copy[2];
			pr_warn("head: order:%u mapcount:%d entire_mapcount:%d nr_pages_mapped:%d pincount:%d\n", order,
				second->large_mapcount + 1, order > 1 ? third->entire_mapcount + 1 : 0,
				second->nr_pages_mapped & 0x7fffff, order > 1 ? third->pincount : 0);
		}
		if (folio->memcg_link)
			pr_warn("memcg:%lx\n", folio->memcg_link);
		pr_warn("%sflags: %pGp%s\n", (folio->mapping & 1) ? "anon " : "", &folio->flags, "");
		if ((ps.page_copy.page_type >> 24) != 0xFF) {
			u32 type = ps.page_copy.page_type >> 24;
			const char *name = type >= PGTY_buddy && type <= PGTY_unaccepted ? page_type_names[type - PGTY_buddy]
									       : "unknown";
			pr_warn("page_type: %x(%s)\n", type, name);
		}
		print_hex_dump(KERN_WARNING, "raw: ", HEXDUMP_PREFIX_NONE, 32, 4, &ps.page_copy, sizeof(ps.page_copy),
			       false);
		if (large)
			print_hex_dump(KERN_WARNING, "head: ", HEXDUMP_PREFIX_NONE, 32, 4, ps.folio_copy,
				       2 * sizeof(struct page_frame), false);
	}
out:
	if (reason)
		pr_warn("page dumped because: %s\n", reason);
}

void bad_page(struct page_frame *page, const char *reason)
{
	if (bad_page_nr_shown == BAD_PAGE_BURST) {
		if (time_after(bad_page_resume, jiffies)) {
			bad_page_nr_unshown++;
			goto out;
		}
		if (bad_page_nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", bad_page_nr_unshown);
			bad_page_nr_unshown = 0;
		}
		bad_page_nr_shown = 0;
	}
	if (bad_page_nr_shown++ == 0)
		bad_page_resume = jiffies + BAD_PAGE_WINDOW;

	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
	dump_page(page, reason);
	print_loaded_modules();
	dump_stack();
out:
	// A bad page is never handed out again.
	if (page_is_buddy(page))
		page_type_clear(page);
	add_taint(TAINT_BAD_PAGE, 1);
}

bool free_tail_page_check(struct page_frame *head, struct page_frame *page)
{
	bool ok = true;
	if (!page_checks_enabled)
		goto out;
	switch (page - head) {
	case 1: {
		const struct folio_second *second = page_folio_second(head);
		if (second->large_mapcount != -1) {
			bad_page(page, "nonzero large_mapcount");
			ok = false;
			goto out;
		}
		if (second->nr_pages_mapped) {
			bad_page(page, "nonzero nr_pages_mapped");
			ok = false;
			goto out;
		}
		break;
	}
	case 2: {
		const struct folio_third *third = page_folio_third(head);
		if (!list_empty(&third->deferred_list)) {
			bad_page(page, "on deferred list");
			ok = false;
			goto out;
		}
		if (third->entire_mapcount != -1) {
			bad_page(page, "nonzero entire_mapcount");
			ok = false;
			goto out;
		}
		if (third->pincount) {
			bad_page(page, "nonzero pincount");
			ok = false;
			goto out;
		}
		break;
	}
	default:
		if (page->mapping != TAIL_MAPPING) {
			bad_page(page, "corrupted mapping in tail page");
			ok = false;
			goto out;
		}
		break;
	}
	if (!page_is_tail(page)) {
		bad_page(page, "PageTail not set");
		ok = false;
	} else if (compound_head(page) != head) {
		bad_page(page, "compound_head not consistent");
		ok = false;
	}
out:
	page->mapping = 0;
	page->compound_head = 0;
	return ok;
}

void bad_page_reset_for_test(void)
{
	bad_page_resume = bad_page_nr_shown = bad_page_nr_unshown = 0;
}
