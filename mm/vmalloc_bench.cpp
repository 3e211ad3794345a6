// Benchmarks of kernel virtual areas (bench image): a 64 KiB vmalloc and vfree pair with the
// purges it causes per 1,000 frees, and a reservation searched past 10,000 busy areas.
#include <zantor/bench.h>
#include <zantor/err.h>
#include <zantor/printk.h>

#include "vmalloc_internal.h"

namespace {

unsigned long vmalloc64k_frees;

void vmalloc64k_pair_op(void *, u32)
{
	vmalloc64k_frees++;
	void *p = vmalloc(64 * 1024);
	__asm__ __volatile__("" :: "r"(p));
	vfree(p);
}

void reserve_pair_op(void *, u32)
{
	struct vmap_area *va =
		alloc_vmap_area(2 * PAGE_SIZE, PAGE_SIZE, vmalloc_range_start(), vmalloc_range_end(), -1, GFP_KERNEL, 0,
				nullptr);
	if (!IS_ERR(va))
		vmap_area_free_now(va);
}

constexpr unsigned int BUSY_AREAS = 10000;
struct vmap_area *busy_areas[2 * BUSY_AREAS];

void vmalloc_benchmarks(void)
{
	constexpr u32 PAIRS = 5000;
	unsigned long purges = vmap_purge_count;
	bench_report("vmalloc64k_pair", bench_measure(vmalloc64k_pair_op, nullptr, PAIRS), "cycles/pair");
	if (vmalloc64k_frees)
		pr_info("bench: vmalloc64k_purges %lu per-1000-frees\n",
			(vmap_purge_count - purges) * 1000 / vmalloc64k_frees);

	// 10,000 busy single pages, each followed by a one-page hole: a two-page request skips them all.
	vm_unmap_aliases();
	unsigned int n = 0;
	for (; n < 2 * BUSY_AREAS; n++) {
		busy_areas[n] = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, vmalloc_range_start(), vmalloc_range_end(), -1,
						GFP_KERNEL, 0, nullptr);
		if (IS_ERR(busy_areas[n]))
			break;
	}
	for (unsigned int i = 1; i < n; i += 2)
		vmap_area_free_now(busy_areas[i]);
	if (n == 2 * BUSY_AREAS)
		bench_report("vmap_area_busy10k", bench_measure(reserve_pair_op, nullptr, 20000), "cycles/pair");
	for (unsigned int i = 0; i < n; i += 2)
		vmap_area_free_now(busy_areas[i]);
}

} // namespace

ZANTOR_BENCH(vmalloc_benchmarks);
