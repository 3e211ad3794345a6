// Start-up cases of kernel virtual areas in the test image: vmalloc, vmap, vm_map_ram, ioremap on
// the real reservation and per-CPU chunks beyond the first ("vmalloc"), and the misuse reports
// ("vmalloc-reports").
#include <asm/io.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/notifier.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/seq_file.h>
#include <zantor/sprintf.h>
#include <zantor/slab.h>
#include <zantor/smp.h>
#include <zantor/string.h>

#include "../kernel/boottest/boottest.h"
#include "percpu_internal.h"
#include "vmalloc_internal.h"

namespace {

bool all_zero(const void *p, size_t n)
{
	const u8 *b = (const u8 *)p;
	for (size_t i = 0; i < n; i++)
		if (b[i])
			return false;
	return true;
}

bool pte_empty(unsigned long addr)
{
	u32 *pte = kernel_pte_lookup((u32)addr);
	return !pte || !*pte;
}

void case_vzalloc_guard(void)
{
	const char *name = "vmalloc/vzalloc-guard";
	char *p = (char *)vzalloc(5 * PAGE_SIZE);
	if (!p)
		return boottest_fail(name, "vzalloc of 5 pages failed");
	struct vm_struct *vm = vmalloc_area_lookup(p);
	bool zero = all_zero(p, 5 * PAGE_SIZE);
	bool guard = !vmalloc_to_page(p + 5 * PAGE_SIZE) && pte_empty((unsigned long)p + 5 * PAGE_SIZE);
	bool layout = vm && vm->addr == p && vm->size == 6 * PAGE_SIZE && vm->nr_pages == 5 &&
		      vm->flags == VM_VMALLOC && vmalloc_to_page(p + 4 * PAGE_SIZE) == vm->pages[4];
	vfree(p);
	if (!zero)
		return boottest_fail(name, "vzalloc memory is not zero");
	if (!guard)
		return boottest_fail(name, "the page after the area is mapped");
	if (!layout)
		return boottest_fail(name, "area record does not describe 5 pages and a guard");
	boottest_pass(name);
}

void case_page_array(void)
{
	const char *name = "vmalloc/page-array";
	void *four = vmalloc(4UL << 20);
	void *more = vmalloc((4UL << 20) + 1);
	struct vm_struct *a = four ? vmalloc_area_lookup(four) : nullptr;
	struct vm_struct *b = more ? vmalloc_area_lookup(more) : nullptr;
	bool ok_a = a && a->nr_pages == 1024 && !is_vmalloc_addr(a->pages);
	bool ok_b = b && b->nr_pages == 1025 && is_vmalloc_addr(b->pages);
	unsigned long counted = vmalloc_pages_count();
	vfree(four);
	vfree(more);
	if (!a || !b)
		return boottest_fail(name, "4 MiB or 4 MiB + 1 failed");
	if (!ok_a)
		return boottest_fail(name, "4 MiB: page array not from kmalloc");
	if (!ok_b)
		return boottest_fail(name, "4 MiB + 1: page array not from vmalloc");
	if (counted < 1024 + 1025 + 1)
		return boottest_fail(name, "vmalloc page counter %lu too small", counted);
	boottest_pass(name);
}

void case_pgd_copy(void)
{
	const char *name = "vmalloc/pgd-copy";
	static struct mm_struct mm;
	mm.page_table_lock = __SPIN_LOCK_UNLOCKED(mm.page_table_lock);
	u32 *pgd = pgd_alloc(&mm);
	if (!pgd)
		return boottest_fail(name, "pgd_alloc failed");
	// A fresh 4 MiB block high in the range: its directory entry is new.
	struct vm_struct *vm = vm_area_reserve(PMD_PAGE_SIZE, PMD_PAGE_SIZE, PAGE_SHIFT, VM_NO_GUARD_PAGE,
					       vmalloc_range_end() - 16 * PMD_PAGE_SIZE, vmalloc_range_end(), -1,
					       GFP_KERNEL, nullptr);
	struct page_frame *page = alloc_page(GFP_KERNEL);
	bool ok = false, absent = false;
	if (vm && page) {
		unsigned long va = (unsigned long)vm->addr;
		unsigned int idx = va >> PGDIR_SHIFT;
		absent = !(master_page_directory[idx] & _PAGE_PRESENT) && !(pgd[idx] & _PAGE_PRESENT);
		if (!kernel_map_pages_noflush(va, va + PAGE_SIZE, PAGE_KERNEL_VMALLOC, &page))
			ok = (pgd[idx] & _PAGE_PRESENT) && pgd[idx] == master_page_directory[idx];
	}
	if (vm)
		free_vm_area(vm);
	if (page)
		__free_page(page);
	pgd_free(&mm, pgd);
	if (!vm || !page)
		return boottest_fail(name, "reservation or page failed");
	if (!absent)
		return boottest_fail(name, "directory entry present before the mapping");
	if (!ok)
		return boottest_fail(name, "new directory entry missing from the copied directory");
	boottest_pass(name);
}

int notifier_rounds;
int count_round(struct notifier_entry *, unsigned long, void *)
{
	notifier_rounds++;
	return 0;
}

constexpr unsigned int EXHAUST_MAX = 1024;
struct vm_struct *exhaust_areas[EXHAUST_MAX];

void case_exhaust(void)
{
	const char *name = "vmalloc/exhaust";
	static struct notifier_entry nb = {count_round, nullptr, 0};
	if (register_vmap_purge_notifier(&nb))
		return boottest_fail(name, "notifier registration failed");
	notifier_rounds = 0;
	unsigned int n = 0;
	while (n < EXHAUST_MAX) {
		struct vm_struct *vm = vm_area_reserve_default(1UL << 20, 0);
		if (!vm)
			break;
		exhaust_areas[n++] = vm;
	}
	int rounds = notifier_rounds;
	for (unsigned int i = 0; i < n; i++)
		free_vm_area(exhaust_areas[i]);
	(void)unregister_vmap_purge_notifier(&nb);
	void *big = vmalloc(64UL << 20);
	vfree(big);
	if (n == EXHAUST_MAX)
		return boottest_fail(name, "%u reservations and no failure", n);
	if (n < 16)
		return boottest_fail(name, "only %u reservations", n);
	if (rounds != 1)
		return boottest_fail(name, "%d notifier rounds before the failure", rounds);
	if (!big)
		return boottest_fail(name, "64 MiB vmalloc failed after the areas were freed");
	pr_info("vmalloc/exhaust: %u reservations of 1 MiB\n", n);
	boottest_pass(name);
}

void case_lazy_limit(void)
{
	const char *name = "vmalloc/lazy-limit";
	vm_unmap_aliases();
	unsigned long limit = lazy_page_limit();
	// With its guard page the first area counts exactly the limit in pages.
	struct vm_struct *a = vm_area_reserve_default((limit - 1) * PAGE_SIZE, 0);
	struct vm_struct *b = vm_area_reserve_default(PAGE_SIZE, VM_NO_GUARD_PAGE);
	if (!a || !b) {
		if (a)
			free_vm_area(a);
		if (b)
			free_vm_area(b);
		return boottest_fail(name, "reservations failed");
	}
	// The purge lock keeps the queued drain item from purging before the checks.
	mutex_lock(&vmap_purge_lock);
	free_vm_area(a);
	bool at_limit = vmap_drain_queued();
	unsigned long lazy = vmap_lazy_pages();
	free_vm_area(b);
	bool past = vmap_drain_queued();
	mutex_unlock(&vmap_purge_lock);
	vmap_lazy_drain_work();
	if (lazy != limit)
		return boottest_fail(name, "%lu lazy pages, limit %lu", lazy, limit);
	if (at_limit)
		return boottest_fail(name, "drain queued at exactly the limit");
	if (!past)
		return boottest_fail(name, "no drain queued one page past the limit");
	if (vmap_lazy_pages() || vmap_drain_queued())
		return boottest_fail(name, "the drain left %lu lazy pages", vmap_lazy_pages());
	boottest_pass(name);
}

void case_vmap(void)
{
	const char *name = "vmap/pages";
	struct page_frame *pages[3] = {};
	for (unsigned int i = 0; i < 3; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		if (pages[i])
			memset(page_address(pages[i]), 0x41 + i, PAGE_SIZE);
	}
	char *p = pages[0] && pages[1] && pages[2] ? (char *)vmap(pages, 3, VM_VMAP, PAGE_KERNEL_VMALLOC) : nullptr;
	bool shows = p && p[0] == 0x41 && p[PAGE_SIZE + 7] == 0x42 && p[3 * PAGE_SIZE - 1] == 0x43;
	bool guard = p && pte_empty((unsigned long)p + 3 * PAGE_SIZE);
	if (p)
		vunmap(p);
	bool kept = p && ((char *)page_address(pages[1]))[9] == 0x42;
	for (struct page_frame *pg : pages)
		if (pg)
			__free_page(pg);
	if (!p)
		return boottest_fail(name, "vmap of 3 pages failed");
	if (!shows)
		return boottest_fail(name, "mapping does not show the pages' bytes");
	if (!guard)
		return boottest_fail(name, "no guard page after the mapping");
	if (!kept)
		return boottest_fail(name, "vunmap did not keep the pages");
	if (vmalloc_area_lookup(p))
		return boottest_fail(name, "area still busy after vunmap");
	boottest_pass(name);
}

void case_map_ram(void)
{
	const char *name = "vmap/map-ram";
	struct page_frame *pages[3] = {};
	for (auto &pg : pages)
		pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!pages[0] || !pages[1] || !pages[2])
		return boottest_fail(name, "no pages");
	((char *)page_address(pages[2]))[5] = 0x5A;
	char *m = (char *)vm_map_ram(pages, 3, -1);
	char *n = (char *)vm_map_ram(pages, 1, -1);
	bool read = m && m[2 * PAGE_SIZE + 5] == 0x5A;
	bool four = m && n && n == m + 4 * PAGE_SIZE;
	struct vmap_area *va = m ? vmap_area_lookup((unsigned long)m) : nullptr;
	bool block = va && va->flags == (VMAP_RAM_AREA | VMAP_BLOCK_AREA);
	if (n)
		vm_unmap_ram(n, 1);
	if (m)
		vm_unmap_ram(m, 3);
	vm_unmap_aliases();
	for (auto pg : pages)
		__free_page(pg);
	if (!m || !n)
		return boottest_fail(name, "vm_map_ram failed");
	if (!read)
		return boottest_fail(name, "mapping does not show the page");
	if (!four)
		return boottest_fail(name, "3 pages did not take 4 of the block");
	if (!block)
		return boottest_fail(name, "not served from a block");
	boottest_pass(name);
}

void case_ioremap(void)
{
	const char *name = "vmalloc/ioremap";
	void *p = ioremap(0xFED00000, PAGE_SIZE);
	if (!p)
		return boottest_fail(name, "ioremap failed");
	struct vm_struct *vm = vmalloc_area_lookup(p);
	bool recorded = vm && (vm->flags & VM_IOREMAP) && vm->phys_addr == 0xFED00000;
	iounmap(p);
	if (!recorded)
		return boottest_fail(name, "no ioremap area recorded");
	if (vmalloc_area_lookup(p))
		return boottest_fail(name, "iounmap left the area busy");
	boottest_pass(name);
}

void case_vrealloc(void)
{
	const char *name = "vmalloc/vrealloc";
	vfree(nullptr);
	char *p = (char *)vmalloc(3 * PAGE_SIZE);
	if (!p)
		return boottest_fail(name, "vmalloc failed");
	memset(p, 0x77, 3 * PAGE_SIZE);
	char *q = (char *)vrealloc(p, PAGE_SIZE + 10, 1, GFP_KERNEL | __GFP_ZERO, -1);
	bool kept_small = q == p && p[PAGE_SIZE + 9] == 0x77 && p[PAGE_SIZE + 10] == 0 && p[3 * PAGE_SIZE - 1] == 0;
	char *r = (char *)vrealloc(q, 3 * PAGE_SIZE, 1, GFP_KERNEL, -1);
	bool kept_grown = r == p;
	char *s = (char *)vrealloc(r, 8 * PAGE_SIZE, 1, GFP_KERNEL, -1);
	bool moved = s && s != p && s[0] == 0x77 && s[PAGE_SIZE + 9] == 0x77 && !vmalloc_area_lookup(p);
	vfree(s ? s : r);
	if (!kept_small)
		return boottest_fail(name, "shrinking moved the area or left the tail");
	if (!kept_grown)
		return boottest_fail(name, "growing within the area moved it");
	if (!moved)
		return boottest_fail(name, "growing beyond the area did not move the data");
	boottest_pass(name);
}

void case_vfree_deferred(void)
{
	const char *name = "vmalloc/vfree-deferred";
	void *p = vmalloc(2 * PAGE_SIZE);
	if (!p)
		return boottest_fail(name, "vmalloc failed");
	// In a bottom half vfree only queues the area; the CPU's item frees it.
	local_bh_disable();
	vfree(p);
	bool queued = vmalloc_area_lookup(p) != nullptr;
	unsigned int cpu = smp_processor_id();
	local_bh_enable();
	(void)vfree_deferred_flush(cpu);
	if (!queued)
		return boottest_fail(name, "freed at once from a bottom half");
	if (vmalloc_area_lookup(p))
		return boottest_fail(name, "the work left the area busy");
	boottest_pass(name);
}

char info_buf[16384];

void case_vmallocinfo(void)
{
	const char *name = "vmalloc/vmallocinfo";
	void *p = vmalloc(3 * PAGE_SIZE);
	if (!p)
		return boottest_fail(name, "vmalloc failed");
	struct seq_file m;
	seq_file_buffer_init(&m, info_buf, sizeof(info_buf) - 1);
	vmallocinfo_show(&m, nullptr);
	info_buf[m.count] = 0;
	// The expected line, through the same formatter (pointers may print hidden at start-up).
	struct vm_struct *vm = vmalloc_area_lookup(p);
	char want[128];
	snprintf(want, sizeof(want), "0x%pK-0x%pK   16384 %pS pages=3 vmalloc\n", p, (char *)p + 4 * PAGE_SIZE,
		 vm ? vm->caller : nullptr);
	bool ok = vm && vm->caller && strstr(info_buf, want);
	vfree(p);
	if (seq_has_overflowed(&m))
		return boottest_fail(name, "the view overflowed %zu bytes", sizeof(info_buf));
	if (!ok)
		return boottest_fail(name, "no line for the area");
	boottest_pass(name);
}

constexpr unsigned int PERCPU_OBJS = 512;
void *percpu_objs[PERCPU_OBJS];

void case_percpu_chunks(void)
{
	const char *name = "percpu/chunks";
	void *first = __alloc_percpu(64, 8);
	if (!first)
		return boottest_fail(name, "first allocation failed");
	unsigned int n = 0;
	void *beyond = nullptr;
	while (n < PERCPU_OBJS) {
		void *p = __alloc_percpu(2048, 8);
		if (!p)
			break;
		percpu_objs[n++] = p;
		if (is_vmalloc_addr(per_cpu_ptr(p, cpumask_first(cpu_possible_mask))) &&
		    !is_vmalloc_addr(per_cpu_ptr(first, cpumask_first(cpu_possible_mask)))) {
			beyond = p;
			break;
		}
	}
	const char *why = nullptr;
	if (!beyond) {
		why = "no chunk beyond the first";
	} else {
		unsigned int c0 = cpumask_first(cpu_possible_mask), cpu;
		for_each_possible_cpu(cpu) {
			long d_new = (long)((char *)per_cpu_ptr(beyond, cpu) - (char *)per_cpu_ptr(beyond, c0));
			long d_first = (long)((char *)per_cpu_ptr(first, cpu) - (char *)per_cpu_ptr(first, c0));
			if (d_new != d_first)
				why = "unit distances differ from the first chunk's";
			else if (!all_zero(per_cpu_ptr(beyond, cpu), 2048))
				why = "a CPU's copy of a new object is not zero";
		}
	}
	// An atomic request is served only from populated pages.
	int populated = percpu_nr_populated;
	void *atomic = __alloc_percpu_gfp(4096, 8, GFP_NOWAIT);
	if (!why && percpu_nr_populated != populated)
		why = "an atomic request populated pages";
	free_percpu(atomic);
	for (unsigned int i = 0; i < n; i++)
		free_percpu(percpu_objs[i]);
	free_percpu(first);
	if (why)
		return boottest_fail(name, "%s", why);
	boottest_pass(name);
}

void boottest_vmalloc(const char *)
{
	case_vzalloc_guard();
	case_page_array();
	case_pgd_copy();
	case_lazy_limit();
	case_exhaust();
	case_vrealloc();
	case_vmallocinfo();
	case_vfree_deferred();
	case_vmap();
	case_map_ram();
	case_ioremap();
	case_percpu_chunks();
}

void boottest_vmalloc_reports(const char *name)
{
	bool ok = true;
	if (vmalloc(0)) {
		boottest_fail(name, "vmalloc(0) returned memory");
		ok = false;
	}
	if (vmalloc(0xF0000000UL)) {
		boottest_fail(name, "a size above all RAM returned memory");
		ok = false;
	}
	vfree((void *)(vmalloc_range_start() + 0x123));
	vfree((void *)(vmalloc_range_end() - PAGE_SIZE));

	struct page_frame *page = alloc_page(GFP_KERNEL);
	if (page) {
		if (vmap(&page, 1, VM_RESET_PERMS, PAGE_KERNEL_VMALLOC)) {
			boottest_fail(name, "vmap with VM_RESET_PERMS mapped");
			ok = false;
		}
		void *p = vmap(&page, 1, VM_NO_GUARD_PAGE, PAGE_KERNEL_VMALLOC);
		struct vm_struct *vm = p ? vmalloc_area_lookup(p) : nullptr;
		if (!vm || vm->size != 2 * PAGE_SIZE || (vm->flags & VM_NO_GUARD_PAGE)) {
			boottest_fail(name, "vmap with VM_NO_GUARD_PAGE: no guarded mapping");
			ok = false;
		}
		if (p)
			vunmap(p);
		__free_page(page);
	}
	// Piecewise mapping of a sparse area, and the checks of sparse and I/O range mapping.
	struct vm_struct *sparse = vm_area_reserve_default(4 * PAGE_SIZE, VM_SPARSE);
	struct vm_struct *plain = vm_area_reserve_default(PAGE_SIZE, 0);
	struct vm_struct *io = vm_area_reserve_default(2 * PAGE_SIZE, VM_IOREMAP);
	page = alloc_page(GFP_KERNEL);
	if (sparse && plain && io && page) {
		unsigned long s = (unsigned long)sparse->addr;
		unsigned long i = (unsigned long)io->addr;
		int mapped = sparse_area_map_pages(sparse, s + PAGE_SIZE, s + 2 * PAGE_SIZE, &page);
		bool shows = !mapped && vmalloc_to_page((void *)(s + PAGE_SIZE)) == page &&
			     !vmalloc_to_page((void *)s);
		int unmapped = sparse_area_unmap_pages(sparse, s + PAGE_SIZE, s + 2 * PAGE_SIZE);
		int not_sparse = sparse_area_map_pages(plain, (unsigned long)plain->addr,
						       (unsigned long)plain->addr + PAGE_SIZE, &page);
		int outside = sparse_area_map_pages(sparse, s + 4 * PAGE_SIZE, s + 5 * PAGE_SIZE, &page);
		int io_short = ioremap_range_map(i, i + PAGE_SIZE, 0xFED00000, PAGE_KERNEL_VMALLOC);
		int io_plain = ioremap_range_map((unsigned long)plain->addr, (unsigned long)plain->addr + PAGE_SIZE,
						 0xFED00000, PAGE_KERNEL_VMALLOC);
		if (!shows || unmapped || vmalloc_to_page((void *)(s + PAGE_SIZE)) || not_sparse != -EINVAL ||
		    outside != -ERANGE || io_short != -ERANGE || io_plain != -EINVAL) {
			boottest_fail(name, "sparse/ioremap range rows: %d %d %d %d %d %d", mapped, unmapped, not_sparse,
				      outside, io_short, io_plain);
			ok = false;
		}
	}
	if (sparse)
		free_vm_area(sparse);
	if (plain)
		free_vm_area(plain);
	if (io)
		free_vm_area(io);
	if (page)
		__free_page(page);
	if (ok)
		boottest_pass(name);
}

} // namespace

BOOTTEST_CASE(vmalloc, "vmalloc", boottest_vmalloc, 0);
BOOTTEST_CASE(vmalloc_reports, "vmalloc-reports", boottest_vmalloc_reports, 1);
