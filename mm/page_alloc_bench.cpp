// Benchmarks of the page allocator: an order-0 allocation and free through the CPU's lists, an
// order-10 pair through the buddy lists, and the start-up hand-over per 4 MiB.
#include <zantor/bench.h>
#include <zantor/div64.h>
#include <zantor/gfp.h>
#include <zantor/mm.h>

namespace {

void page_pair_op(void *arg, u32)
{
	unsigned int order = (unsigned int)(uintptr_t)arg;
	struct page_frame *page = alloc_pages(GFP_KERNEL, order);
	if (page)
		__free_pages(page, order);
}

void page_benchmarks(void)
{
	bench_report("page_pcp_pair", bench_measure(page_pair_op, (void *)(uintptr_t)0, 10000), "cycles/op");
	bench_report("page_order10_pair", bench_measure(page_pair_op, (void *)(uintptr_t)MAX_PAGE_ORDER, 1000),
		     "cycles/op");
	u32 per_4m = 0;
	if (handover_pages) {
		u64 cycles = handover_cycles_spent * 1024;
		u32 pages = (u32)handover_pages;
		per_4m = (u32)div_u64(cycles, pages);
	}
	bench_report("boot_handover", per_4m, "cycles/4MiB");
}

} // namespace

ZANTOR_BENCH(page_benchmarks);
