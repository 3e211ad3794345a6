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

// The page-descriptor report. The page and its folio are copied first so that one report
// describes one state even while another CPU changes them.
void dump_page(const struct page_frame *page, const char *reason)
{
	if (page->flags == 0xFFFFFFFF) {
		pr_warn("page:%p is uninitialized and poisoned\n", page);
		goto out;
	}
	{
		struct page_frame copy = *page;
		const struct page_frame *head = compound_head(&copy);
		if (head == &copy)
			head = page;
		struct page_frame folio[2];
		folio[0] = *head;
		bool large = page_flag_test(&folio[0], PG_head);
		if (large)
			folio[1] = head[1];
		if (compound_head(page) != head)
			pr_warn("page does not match folio\n");
		unsigned int order = large ? (folio[1].flags & FOLIO_ORDER_MASK) : 0;
		int mapcount = page_has_type(&copy) ? 0 : (int)copy.page_type + 1;
		void *mapping = (folio[0].mapping & 1) ? nullptr : (void *)folio[0].mapping;
		pr_warn("page: refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", folio[0]._refcount, mapcount,
			mapping, folio[0].map_index + (unsigned long)(page - head), page_to_pfn(page));
		if (large) {
			const struct folio_second *second = (const struct folio_second *)&folio[1];
			const struct folio_third *third = (const struct folio_third *)(head + 2);
			pr_warn("head: order:%u mapcount:%d entire_mapcount:%d nr_pages_mapped:%d pincount:%d\n", order,
				second->large_mapcount + 1, order > 1 ? third->entire_mapcount + 1 : 0,
				second->nr_pages_mapped & 0x7fffff, order > 1 ? third->pincount : 0);
		}
		if (folio[0].memcg_link)
			pr_warn("memcg:%lx\n", folio[0].memcg_link);
		pr_warn("%sflags: %pGp%s\n", (folio[0].mapping & 1) ? "anon " : "", &folio[0].flags, "");
		if ((copy.page_type >> 24) != 0xFF) {
			u32 type = copy.page_type >> 24;
			const char *name = type >= PGTY_buddy && type <= PGTY_unaccepted ? page_type_names[type - PGTY_buddy]
									       : "unknown";
			pr_warn("page_type: %x(%s)\n", type, name);
		}
		print_hex_dump(KERN_WARNING, "raw: ", HEXDUMP_PREFIX_NONE, 32, 4, &copy, sizeof(copy), false);
		if (large)
			print_hex_dump(KERN_WARNING, "head: ", HEXDUMP_PREFIX_NONE, 32, 4, folio, sizeof(folio), false);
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
