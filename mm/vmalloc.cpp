// vmalloc and vfree, vmap and vunmap, vmap_pfn, vrealloc, the array helpers, and the start-up of
// kernel virtual areas.
#include <asm/page_types.h>
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/kernel.h>
#include <zantor/llist.h>
#include <zantor/mm_types.h>
#include <zantor/mmzone.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/sprintf.h>
#include <zantor/smp.h>
#include <zantor/string.h>
#include <zantor/workqueue.h>

#include "vmalloc_internal.h"

void percpu_vm_backing_install(void);

static atomic_long_t nr_vmalloc_pages;

// Per-CPU lists of areas freed from interrupt context (the memory's first word is the link).
struct vfree_deferred_queue {
	struct ll_head list;
	struct work_item work;
};
static struct vfree_deferred_queue vfree_deferred_queues[NR_CPUS];

// Direct-map permission changes of VM_RESET_PERMS pages arrive with page-attribute changes.
static int direct_map_page_invalidate(struct page_frame *page)
{
	(void)page;
	return 0;
}

static int direct_map_page_set(struct page_frame *page)
{
	(void)page;
	return 0;
}

unsigned long vmalloc_pages_count(void) { return (unsigned long)atomic_long_read(&nr_vmalloc_pages); }

static DEFINE_RATELIMIT_STATE(vmalloc_warn_ratelimit, 10 * HZ, 1);

// The page allocator's failure report for a vmalloc request: honours __GFP_NOWARN, rate limited.
__printf(2, 3) static void vmalloc_warn(gfp_t gfp, const char *fmt, ...)
{
	if ((gfp & __GFP_NOWARN) || !__ratelimit(&vmalloc_warn_ratelimit))
		return;
	va_list args;
	va_start(args, fmt);
	struct format_with_args vaf = {fmt, &args};
	pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=(null)\n", current->comm, &vaf, gfp, &gfp);
	va_end(args);
	dump_stack();
}

static unsigned long vmalloc_bulk_pages(gfp_t gfp, int node, unsigned long nr, struct page_frame **pages)
{
	unsigned long got = 0;
	while (got < nr) {
		unsigned long ask = nr - got < 100 ? nr - got : 100;
		unsigned long filled = alloc_pages_bulk_noprof(gfp, node < 0 ? 0 : node, nullptr, ask, pages + got);
		got += filled;
		if (filled < ask)
			break;
	}
	while (got < nr) {
		struct page_frame *page = __alloc_pages_noprof(gfp, 0, node < 0 ? 0 : node, nullptr);
		if (!page)
			break;
		pages[got++] = page;
	}
	return got;
}

void *vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end, gfp_t gfp,
			 u32 prot, unsigned long vm_flags, int node, const void *caller)
{
	if (WARN_ON_ONCE(!size))
		return nullptr;
	// Checked before rounding: a size near 4 GiB wraps when rounded up to pages.
	if ((size >> PAGE_SHIFT) > (unsigned long)atomic_long_read(&_totalram_pages)) {
		vmalloc_warn(gfp, "vmalloc error: size %lu, exceeds total pages", size);
		return nullptr;
	}

	struct vm_struct *area;
	for (;;) {
		area = vm_area_reserve(size, align, PAGE_SHIFT, VM_VMALLOC | VM_NOT_READY | vm_flags, start, end, node,
				       gfp, caller);
		if (area)
			break;
		bool nofail = gfp & __GFP_NOFAIL;
		vmalloc_warn(gfp, "vmalloc error: size %lu, vm_struct allocation failed%s", size,
			     nofail ? ". Retrying." : "");
		if (!nofail)
			return nullptr;
		// The one-tick sleep arrives with timers; until then the retry yields the CPU.
		cond_resched();
	}

	unsigned long nr = vm_area_usable_size(area) >> PAGE_SHIFT;
	gfp_t page_gfp = gfp;
	if (!(gfp & (__GFP_DMA | __GFP_DMA32)))
		page_gfp |= __GFP_HIGHMEM;
	page_gfp |= __GFP_NOWARN;
	unsigned long array_size = nr * sizeof(struct page_frame *);
	gfp_t array_gfp = (gfp & GFP_VMAP_RECLAIM_MASK) | __GFP_ZERO;
	// Arrays above a page come from vmalloc itself (one level deep: 4 MiB of entries at most).
	if (array_size > PAGE_SIZE)
		area->pages = (struct page_frame **)vmalloc_node_caller(array_size, 1, array_gfp, node, caller);
	else
		area->pages = (struct page_frame **)__kmalloc_node_noprof(array_size, array_gfp, node);
	if (!area->pages) {
		vmalloc_warn(gfp, "vmalloc error: size %lu, failed to allocated page array size %lu", nr * PAGE_SIZE,
			     array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->nr_pages = (unsigned int)vmalloc_bulk_pages(page_gfp, node, nr, area->pages);
	atomic_long_add((long)area->nr_pages, &nr_vmalloc_pages);
	if (area->nr_pages != nr) {
		vmalloc_warn(gfp, "vmalloc error: size %lu, failed to allocate pages",
			     (unsigned long)area->nr_pages * PAGE_SIZE);
		goto fail;
	}

	{
		unsigned long addr = (unsigned long)area->addr;
		int ret;
		do {
			ret = kernel_map_pages_noflush(addr, addr + (nr << PAGE_SHIFT), prot, area->pages);
			if (ret && (gfp & __GFP_NOFAIL)) {
				kernel_unmap_noflush(addr, addr + (nr << PAGE_SHIFT));
				cond_resched();
			}
		} while (ret && (gfp & __GFP_NOFAIL));
		if (ret) {
			vmalloc_warn(gfp, "vmalloc error: size %lu, failed to map pages",
				     (unsigned long)area->nr_pages * PAGE_SIZE);
			goto fail;
		}
	}
	// Readers that skip unfinished areas see the mapped pages before the flag goes.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(area->flags, area->flags & ~VM_NOT_READY);
	return area->addr;

fail:
	if (in_interrupt())
		vfree_deferred(area->addr);
	else
		vfree(area->addr);
	return nullptr;
}

void *vmalloc_node_caller(unsigned long size, unsigned long align, gfp_t gfp, int node, const void *caller)
{
	return vmalloc_node_range(size, align, vmalloc_range_start(), vmalloc_range_end(), gfp, PAGE_KERNEL_VMALLOC, 0,
				  node, caller);
}

static void *vmalloc_as(unsigned long size, unsigned long align, gfp_t gfp, unsigned long vm_flags, int node,
			const void *caller)
{
	return vmalloc_node_range(size, align, vmalloc_range_start(), vmalloc_range_end(), gfp, PAGE_KERNEL_VMALLOC,
				  vm_flags, node, caller);
}

#define CALLER __builtin_return_address(0)
void *vmalloc_noprof(unsigned long size) { return vmalloc_as(size, 1, GFP_KERNEL, 0, -1, CALLER); }
void *vzalloc_noprof(unsigned long size) { return vmalloc_as(size, 1, GFP_KERNEL | __GFP_ZERO, 0, -1, CALLER); }
void *vmalloc_node_noprof(unsigned long size, int node) { return vmalloc_as(size, 1, GFP_KERNEL, 0, node, CALLER); }
void *vzalloc_node_noprof(unsigned long size, int node)
{
	return vmalloc_as(size, 1, GFP_KERNEL | __GFP_ZERO, 0, node, CALLER);
}
void *__vmalloc_noprof(unsigned long size, gfp_t gfp) { return vmalloc_as(size, 1, gfp, 0, -1, CALLER); }
void *vmalloc_user_noprof(unsigned long size)
{
	return vmalloc_as(size, PAGE_SIZE, GFP_KERNEL | __GFP_ZERO, VM_USER, -1, CALLER);
}
void *vmalloc_32_noprof(unsigned long size) { return vmalloc_as(size, 1, GFP_KERNEL | __GFP_DMA32, 0, -1, CALLER); }
void *vmalloc_32_user_noprof(unsigned long size)
{
	return vmalloc_as(size, PAGE_SIZE, GFP_KERNEL | __GFP_ZERO | __GFP_DMA32, VM_USER, -1, CALLER);
}
void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp, int node)
{
	return vmalloc_as(size, 1, gfp, VM_HUGE_OK, node, CALLER);
}

void *vmalloc_array_noprof(size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return vmalloc_as(bytes, 1, GFP_KERNEL, 0, -1, CALLER);
}

void *vcalloc_noprof(size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return vmalloc_as(bytes, 1, GFP_KERNEL | __GFP_ZERO, 0, -1, CALLER);
}

static void vfree_reset_perms(struct vm_struct *vm)
{
	unsigned long lo = 0xFFFFFFFFUL, hi = 0;
	bool flush = false;
	for (unsigned int i = 0; i < vm->nr_pages; i++) {
		// Every page has a direct-map address on this build (no high-memory zone).
		unsigned long addr = (unsigned long)page_address(vm->pages[i]);
		if (addr < lo)
			lo = addr;
		if (addr > hi)
			hi = addr;
		(void)direct_map_page_invalidate(vm->pages[i]);
		flush = true;
	}
	vm_unmap_aliases_range(lo, flush ? hi + PAGE_SIZE : 0, flush);
	for (unsigned int i = 0; i < vm->nr_pages; i++)
		(void)direct_map_page_set(vm->pages[i]);
}

void vfree(const void *addr)
{
	if (in_interrupt()) {
		vfree_deferred(addr);
		return;
	}
	might_sleep();
	if (!addr)
		return;
	struct vm_struct *vm = vm_area_remove(addr);
	if (!vm) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}
	if (vm->flags & VM_RESET_PERMS)
		vfree_reset_perms(vm);
	for (unsigned int i = 0; i < vm->nr_pages; i++) {
		BUG_ON(!vm->pages[i]);
		__free_page(vm->pages[i]);
		cond_resched();
	}
	if (!(vm->flags & VM_PUT_PAGES))
		atomic_long_sub((long)vm->nr_pages, &nr_vmalloc_pages);
	kvfree(vm->pages);
	kfree(vm);
}

void vfree_deferred(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	struct vfree_deferred_queue *q = &vfree_deferred_queues[smp_processor_id()];
	(void)llist_add((struct ll_node *)addr, &q->list);
	// Queued on every add, not only on the first: an area added before the system workqueue
	// existed goes with the next run.
	if (system_wq)
		queue_work_on(smp_processor_id(), system_wq, &q->work);
}

static void vfree_deferred_work_fn(struct work_item *work)
{
	struct vfree_deferred_queue *q = container_of(work, struct vfree_deferred_queue, work);
	vfree_deferred_work((unsigned int)(q - vfree_deferred_queues));
}

bool vfree_deferred_flush(unsigned int cpu)
{
	return flush_work(&vfree_deferred_queues[cpu].work);
}

void vfree_deferred_work(unsigned int cpu)
{
	struct vfree_deferred_queue *q = &vfree_deferred_queues[cpu];
	struct ll_node *n = llist_del_all(&q->list);
	while (n) {
		// The link is the area's own first word: read it before the area goes.
		struct ll_node *next = n->next;
		vfree(n);
		n = next;
	}
}

void *vrealloc(const void *p, size_t size, unsigned long align, gfp_t gfp, int node)
{
	const void *caller = CALLER;
	if (!size) {
		if (in_interrupt())
			vfree_deferred(p);
		else
			vfree(p);
		return nullptr;
	}
	if (!p)
		return vmalloc_node_caller(size, align, gfp, node, caller);

	struct vm_struct *vm = vmalloc_area_lookup(p);
	if (!vm) {
		WARN(1, "Trying to vrealloc() nonexistent vm area (%p)\n", p);
		return nullptr;
	}
	unsigned long alloced = vm_area_usable_size(vm), old = vm->asked_size;
	if (WARN(alloced < old, "vrealloc() has mismatched area vs requested sizes (%p)\n", p))
		return nullptr;
	if (WARN(((unsigned long)p & (align - 1)), "will not reallocate with a bigger alignment (0x%lx)\n", align))
		return nullptr;
	// One node on this build: __GFP_THISNODE never asks for a move.
	if (size <= old) {
		if (init_on_free || init_on_alloc || (gfp & __GFP_ZERO))
			memset((char *)p + size, 0, old - size);
		vm->asked_size = size;
		return (void *)p;
	}
	if (size <= alloced) {
		vm->asked_size = size;
		return (void *)p;
	}
	void *n = vmalloc_node_caller(size, align, gfp, node, caller);
	if (!n)
		return nullptr;
	memcpy(n, p, old);
	if (in_interrupt())
		vfree_deferred(p);
	else
		vfree(p);
	return n;
}

void *vmap(struct page_frame **pages, unsigned int count, unsigned long flags, u32 prot)
{
	might_sleep();
	if (WARN_ON_ONCE(flags & VM_RESET_PERMS))
		return nullptr;
	if (WARN_ON_ONCE(flags & VM_NO_GUARD_PAGE))
		flags &= ~VM_NO_GUARD_PAGE;
	if (count > (unsigned long)atomic_long_read(&_totalram_pages))
		return nullptr;
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	struct vm_struct *area = vm_area_reserve_caller(size, flags, CALLER);
	if (!area)
		return nullptr;
	unsigned long addr = (unsigned long)area->addr;
	if (kernel_map_pages_noflush(addr, addr + size, prot, pages) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VM_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	might_sleep();
	if (!addr)
		return;
	struct vm_struct *vm = vm_area_remove(addr);
	if (!vm) {
		WARN(1, KERN_ERR "Trying to vunmap() nonexistent vm area (%p)\n", addr);
		return;
	}
	kfree(vm);
}

constexpr u32 PTE_SPECIAL = 0x200;

void *vmap_pfn(const unsigned long *pfns, unsigned int count, u32 prot)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	struct vm_struct *area = vm_area_reserve_caller(size, VM_IOREMAP, CALLER);
	if (!area)
		return nullptr;
	unsigned long addr = (unsigned long)area->addr;
	for (unsigned int i = 0; i < count; i++) {
		if (WARN_ON_ONCE(pfn_valid(pfns[i])) ||
		    kernel_map_phys_noflush(addr + ((unsigned long)i << PAGE_SHIFT),
					    addr + ((unsigned long)(i + 1) << PAGE_SHIFT),
					    (phys_addr_t)pfns[i] << PAGE_SHIFT, prot | PTE_SPECIAL)) {
			free_vm_area(area);
			return nullptr;
		}
	}
	return area->addr;
}

int ioremap_range_map(unsigned long start, unsigned long end, phys_addr_t phys, u32 prot)
{
	struct vm_struct *vm = vmalloc_area_lookup((void *)start);
	if (!vm || (unsigned long)vm->addr != start || !(vm->flags & VM_IOREMAP)) {
		WARN_ONCE(1, "vm_area at addr %lx is not marked as VM_IOREMAP\n", start);
		return -EINVAL;
	}
	unsigned long usable_end = start + vm_area_usable_size(vm);
	if (end != usable_end) {
		WARN_ONCE(1, "ioremap request [%lx,%lx) doesn't match vm_area [%lx, %lx)\n", start, end, start, usable_end);
		return -ERANGE;
	}
	return kernel_map_phys(start, end, phys, prot);
}

static int sparse_area_check(struct vm_struct *area, unsigned long start, unsigned long end)
{
	if (WARN_ON_ONCE(area->flags & VM_RESET_PERMS) || WARN_ON_ONCE(area->flags & VM_NO_GUARD_PAGE) ||
	    WARN_ON_ONCE(!(area->flags & VM_SPARSE)))
		return -EINVAL;
	if (end < start || ((end - start) >> PAGE_SHIFT) > (unsigned long)atomic_long_read(&_totalram_pages))
		return -E2BIG;
	unsigned long first = (unsigned long)area->addr;
	if (start < first || end > first + vm_area_usable_size(area))
		return -ERANGE;
	return 0;
}

int sparse_area_map_pages(struct vm_struct *area, unsigned long start, unsigned long end, struct page_frame **pages)
{
	int ret = sparse_area_check(area, start, end);
	if (ret)
		return ret;
	return start == end ? 0 : kernel_map_pages_noflush(start, end, PAGE_KERNEL_VMALLOC, pages);
}

int sparse_area_unmap_pages(struct vm_struct *area, unsigned long start, unsigned long end)
{
	int ret = sparse_area_check(area, start, end);
	if (ret)
		return ret;
	if (start != end)
		kernel_unmap_flush(start, end);
	return 0;
}

// Once the trees exist, the start-up list's stand-in callers (ioremap) place and remove their
// areas through the allocator.
static int late_place(struct vm_struct *vm, unsigned long align)
{
	struct vmap_area *va = alloc_vmap_area(vm->size, align, vmalloc_range_start(), vmalloc_range_end(), -1,
					       GFP_KERNEL, 0, vm);
	return IS_ERR(va) ? -ENOMEM : 0;
}

static struct vm_struct *late_find(const void *addr)
{
	struct vm_struct *vm = vmalloc_area_lookup(addr);
	return vm && vm->addr == addr ? vm : nullptr;
}

// The caller has unmapped and flushed the range.
static struct vm_struct *late_unlink(const void *addr)
{
	if (!late_find(addr))
		return nullptr;
	struct vmap_area *va = vmap_area_find_unlink((unsigned long)addr);
	struct vm_struct *vm = va->vm;
	free_vmap_area_noflush(va);
	return vm;
}

const struct vm_area_late_ops vm_area_late_allocator_ops = {
	.place = late_place,
	.find = late_find,
	.unlink = late_unlink,
};

void vmalloc_setup(void)
{
	for (auto &q : vfree_deferred_queues)
		INIT_WORK(&q.work, vfree_deferred_work_fn);
	vmap_blocks_init();
	vmap_trees_init();
	vm_area_late = &vm_area_late_allocator_ops;
	vmap_node_shrinker_register();
	percpu_vm_backing_install();
}
