// Page checks: the tests that catch corrupted page frames on free and on allocation, and the
// rate-limited bad-page report that keeps such pages out of the free lists.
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

// The page-frame dump of the report: the descriptor's words and the reason.
static void bad_page_dump(const struct page_frame *page, const char *reason)
{
	const struct page_frame *head = compound_head(page);
	pr_warn("page: refcount:%d mapcount:%d mapping:%08lx index:%#lx pfn:%#lx\n",
		__atomic_load_n(&page->_refcount, __ATOMIC_RELAXED), (int)page->page_type + 1,
		(unsigned long)page->mapping, page->map_index, page_to_pfn(page));
	if (head != page)
		pr_warn("head: pfn:%#lx order:%u\n", page_to_pfn(head), page_compound_order(head));
	pr_warn("flags: %#x\n", page->flags);
	const u32 *w = (const u32 *)page;
	pr_warn("raw: %08x %08x %08x %08x %08x %08x %08x %08x\n", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
	pr_warn("raw: %08x\n", w[8]);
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
	bad_page_dump(page, reason);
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
