// Kernel virtual areas: the augmented free tree with its lowest-fit search and clipping, the busy
// and lazy trees, reservation with its purge and notifier retries, lazy freeing and purging, the
// congruent group reservation of per-CPU chunks, and the adoption of the start-up areas.
#define pr_fmt(fmt) fmt
#include <asm/tlbflush.h>
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/notifier.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/workqueue.h>
#include <zantor/rbtree_augmented.h>
#include <zantor/shrinker.h>
#include <zantor/slab.h>
#include <zantor/smp.h>

#include "vmalloc_internal.h"

struct vmap_node vmap_node0;
DEFINE_SPINLOCK(free_vmap_area_lock);
struct rb_tree_root free_vmap_area_root;
struct list_head free_vmap_area_list;
DEFINE_MUTEX(vmap_purge_lock);
kmem_cache *vmap_area_cachep;
bool vmap_initialized;

// Pages of lazy areas and of areas on a purge list.
static atomic_long_t vmap_lazy_nr;
// Set when the lazy pages pass the limit, cleared by the next purge; the drain item does the
// purge on the system workqueue.
static bool vmap_drain_pending;
static struct work_item vmap_drain_work;
unsigned long vmap_purge_count;
// One spare record per CPU for the no-edge clip, filled before the free-space lock is taken.
static struct vmap_area *ne_fit_preload[NR_CPUS];
static BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

static inline struct vmap_area *va_of(struct rb_tree_node *n) { return rb_entry_safe(n, struct vmap_area, rb_node); }

static inline unsigned long subtree_max(struct rb_tree_node *n)
{
	return n ? va_of(n)->max_free_below : 0;
}

RB_DECLARE_CALLBACKS_MAX(static, free_vmap_augment, struct vmap_area, rb_node, unsigned long, max_free_below,
			 vmap_area_size)

static void augment_propagate_from(struct vmap_area *va)
{
	free_vmap_augment.propagate(&va->rb_node, nullptr);
}

// The link where va goes in root, with *parent set; null after an overlap report.
static struct rb_tree_node **find_va_links(struct vmap_area *va, struct rb_tree_root *root,
					   struct rb_tree_node **parent)
{
	struct rb_tree_node **link = &root->rb_node;
	*parent = nullptr;
	while (*link) {
		struct vmap_area *tmp = va_of(*link);
		*parent = *link;
		if (va->va_end <= tmp->va_start) {
			link = &(*link)->left;
		} else if (va->va_start >= tmp->va_end) {
			link = &(*link)->right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
			     tmp->va_start, tmp->va_end);
			return nullptr;
		}
	}
	return link;
}

// The list node the new area goes before.
static struct list_head *va_next_sibling(struct rb_tree_node *parent, struct rb_tree_node **link,
					 struct list_head *head)
{
	if (!parent)
		return head;
	struct vmap_area *p = va_of(parent);
	return link == &parent->right ? p->list.next : &p->list;
}

static void link_va(struct vmap_area *va, struct rb_tree_root *root, struct rb_tree_node *parent,
		    struct rb_tree_node **link, struct list_head *head, bool augment)
{
	struct list_head *next = va_next_sibling(parent, link, head);
	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		// The rotations of the insertion rebuild the maxima below; the path up is done after.
		va->max_free_below = 0;
		rb_insert_augmented(&va->rb_node, root, &free_vmap_augment);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	__list_add(&va->list, next->prev, next);
}

static void unlink_va(struct vmap_area *va, struct rb_tree_root *root, bool augment)
{
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_augment);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

void vmap_area_insert(struct vmap_area *va, struct rb_tree_root *root, struct list_head *head)
{
	struct rb_tree_node *parent;
	struct rb_tree_node **link = find_va_links(va, root, &parent);
	if (link)
		link_va(va, root, parent, link, head, false);
}

void vmap_area_insert_free(struct vmap_area *va)
{
	struct rb_tree_node *parent;
	struct rb_tree_node **link = find_va_links(va, &free_vmap_area_root, &parent);
	if (!link)
		return;
	link_va(va, &free_vmap_area_root, parent, link, &free_vmap_area_list, true);
	augment_propagate_from(va);
}

struct vmap_area *vmap_free_area_merge(struct vmap_area *va)
{
	struct list_head *head = &free_vmap_area_list;
	struct rb_tree_node *parent;
	struct rb_tree_node **link = find_va_links(va, &free_vmap_area_root, &parent);
	if (!link) {
		kmem_cache_free(vmap_area_cachep, va);
		return nullptr;
	}
	struct list_head *next = va_next_sibling(parent, link, head);
	struct list_head *prev = next->prev;
	bool merged = false;

	if (next != head) {
		struct vmap_area *sibling = list_entry(next, struct vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (prev != head) {
		struct vmap_area *sibling = list_entry(prev, struct vmap_area, list);
		if (sibling->va_end == va->va_start) {
			// The next area took the range already: it goes, the previous one grows over both.
			if (merged)
				unlink_va(va, &free_vmap_area_root, true);
			sibling->va_end = va->va_end;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (!merged)
		link_va(va, &free_vmap_area_root, parent, link, head, true);
	augment_propagate_from(va);
	return va;
}

// Where a request would start inside va, or false when it does not fit there.
static bool va_fits(const struct vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart,
		    unsigned long *start)
{
	unsigned long from = va->va_start > vstart ? va->va_start : vstart;
	unsigned long nva_start = (from + align - 1) & ~(align - 1);
	if (nva_start < vstart || nva_start + size < nva_start)
		return false;
	*start = nva_start;
	return nva_start + size <= va->va_end;
}

struct vmap_area *vmap_lowest_match(unsigned long size, unsigned long align, unsigned long vstart,
				    bool adjust_search_size)
{
	unsigned long length = adjust_search_size ? size + align - 1 : size;
	struct rb_tree_node *node = free_vmap_area_root.rb_node;
	unsigned long start;

	// A length that wraps finds nothing big enough.
	if (length < size)
		return nullptr;
	while (node) {
		struct vmap_area *va = va_of(node);
		if (subtree_max(node->left) >= length && vstart < va->va_start) {
			node = node->left;
			continue;
		}
		if (va_fits(va, size, align, vstart, &start))
			return va;
		if (subtree_max(node->right) >= length) {
			node = node->right;
			continue;
		}
		// Everything below is too small: climb, testing each ancestor, into the first right
		// subtree not searched yet that is big enough.
		while ((node = rb_parent(node)) != nullptr) {
			va = va_of(node);
			if (va_fits(va, size, align, vstart, &start))
				return va;
			if (subtree_max(node->right) >= length && vstart <= va->va_start) {
				vstart = va->va_start + 1;
				node = node->right;
				break;
			}
		}
	}
	return nullptr;
}

int vmap_area_clip(struct vmap_area *fa, unsigned long addr, unsigned long size)
{
	if (WARN_ON_ONCE(addr < fa->va_start || addr + size > fa->va_end || addr + size < addr))
		return -EINVAL;
	if (fa->va_start == addr && fa->va_end == addr + size) {
		unlink_va(fa, &free_vmap_area_root, true);
		kmem_cache_free(vmap_area_cachep, fa);
		return 0;
	}
	if (fa->va_start == addr) {
		fa->va_start = addr + size;
	} else if (fa->va_end == addr + size) {
		fa->va_end = addr;
	} else {
		unsigned int cpu = smp_processor_id();
		struct vmap_area *lva = xchg(&ne_fit_preload[cpu], (struct vmap_area *)nullptr);
		if (!lva)
			lva = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT);
		if (WARN_ON_ONCE(!lva))
			return -ENOMEM;
		lva->va_start = fa->va_start;
		lva->va_end = addr;
		lva->flags = 0;
		fa->va_start = addr + size;
		augment_propagate_from(fa);
		vmap_area_insert_free(lva);
		return 0;
	}
	augment_propagate_from(fa);
	return 0;
}

unsigned long vmap_free_space_take(unsigned long size, unsigned long align, unsigned long vstart,
				   unsigned long vend)
{
	// A window exactly the size of the request is searched for its own size.
	bool adjust = align > PAGE_SIZE && vend - vstart != size;
	struct vmap_area *va = vmap_lowest_match(size, align, vstart, adjust);
	unsigned long start;
	if (!va || !va_fits(va, size, align, vstart, &start))
		return (unsigned long)-ENOENT;
	if (start + size > vend)
		return (unsigned long)-ERANGE;
	int ret = vmap_area_clip(va, start, size);
	if (ret)
		return (unsigned long)(long)ret;
	return start;
}

static void preload_this_cpu(gfp_t gfp)
{
	unsigned int cpu = smp_processor_id();
	if (READ_ONCE(ne_fit_preload[cpu]))
		return;
	struct vmap_area *va = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, gfp);
	if (va && cmpxchg(&ne_fit_preload[cpu], (struct vmap_area *)nullptr, va))
		kmem_cache_free(vmap_area_cachep, va);
}

static DEFINE_RATELIMIT_STATE(vmap_fail_ratelimit, DEFAULT_RATELIMIT_INTERVAL, 10);

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
				  int node, gfp_t gfp, unsigned long va_flags, struct vm_struct *vm)
{
	if (!size || (size & ~PAGE_MASK) || !align || (align & (align - 1)))
		return (struct vmap_area *)ERR_PTR(-EINVAL);
	if (!vmap_initialized)
		return (struct vmap_area *)ERR_PTR(-EBUSY);
	might_sleep();
	gfp &= GFP_VMAP_RECLAIM_MASK;

	// One memory node on this build: records come from anywhere.
	(void)node;
	struct vmap_area *va = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, gfp);
	if (!va)
		return (struct vmap_area *)ERR_PTR(-ENOMEM);

	bool purged = false;
	unsigned long addr;
	for (;;) {
		preload_this_cpu(gfp);
		spin_lock(&free_vmap_area_lock);
		addr = vmap_free_space_take(size, align, vstart, vend);
		spin_unlock(&free_vmap_area_lock);
		if (!vmap_addr_is_err(addr))
			break;
		if (!purged) {
			vmap_reclaim_and_purge();
			purged = true;
			continue;
		}
		unsigned long freed = 0;
		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			continue;
		}
		if (!(gfp & __GFP_NOWARN) && __ratelimit(&vmap_fail_ratelimit))
			pr_warn("vmalloc_node_range for size %lu failed: Address range restricted to %#lx - %#lx\n",
				size, vstart, vend);
		kmem_cache_free(vmap_area_cachep, va);
		return (struct vmap_area *)ERR_PTR(-EBUSY);
	}

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;
	va->flags = va_flags;
	if (vm) {
		vm->addr = (void *)addr;
		vm->size = size;
		va->vm = vm;
	}
	spin_lock(&vmap_node0.busy_lock);
	vmap_area_insert(va, &vmap_node0.busy_root, &vmap_node0.busy_list);
	spin_unlock(&vmap_node0.busy_lock);

	BUG_ON(va->va_start & (align - 1));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;
}

static struct vmap_area *busy_find_locked(unsigned long addr)
{
	struct rb_tree_node *n = vmap_node0.busy_root.rb_node;
	while (n) {
		struct vmap_area *va = va_of(n);
		if (addr < va->va_start)
			n = n->left;
		else if (addr >= va->va_end)
			n = n->right;
		else
			return va;
	}
	return nullptr;
}

struct vmap_area *vmap_area_lookup(unsigned long addr)
{
	if (!vmap_initialized)
		return nullptr;
	spin_lock(&vmap_node0.busy_lock);
	struct vmap_area *va = busy_find_locked(addr);
	spin_unlock(&vmap_node0.busy_lock);
	return va;
}

struct vm_struct *vmalloc_area_lookup(const void *addr)
{
	struct vmap_area *va = vmap_area_lookup((unsigned long)addr);
	return va ? va->vm : nullptr;
}

struct vmap_area *vmap_area_find_unlink(unsigned long addr)
{
	if (!vmap_initialized)
		return nullptr;
	spin_lock(&vmap_node0.busy_lock);
	struct vmap_area *va = busy_find_locked(addr);
	if (va)
		unlink_va(va, &vmap_node0.busy_root, false);
	spin_unlock(&vmap_node0.busy_lock);
	return va;
}

void vmap_area_unlink_busy(struct vmap_area *va)
{
	spin_lock(&vmap_node0.busy_lock);
	unlink_va(va, &vmap_node0.busy_root, false);
	spin_unlock(&vmap_node0.busy_lock);
}

void vmap_area_free_now(struct vmap_area *va)
{
	vmap_area_unlink_busy(va);
	va->flags = 0;
	spin_lock(&free_vmap_area_lock);
	vmap_free_area_merge(va);
	spin_unlock(&free_vmap_area_lock);
}

unsigned long lazy_page_limit(void)
{
	unsigned int cpus = num_online_cpus();
	unsigned int fls = cpus ? 32 - (unsigned int)__builtin_clz(cpus) : 0;
	return 8192UL * fls;
}

unsigned long vmap_lazy_pages(void) { return (unsigned long)atomic_long_read(&vmap_lazy_nr); }

bool vmap_drain_queued(void) { return READ_ONCE(vmap_drain_pending); }

void free_vmap_area_noflush(struct vmap_area *va)
{
	if (WARN_ON_ONCE(!list_empty(&va->list)))
		return;
	unsigned long nr_lazy =
		(unsigned long)atomic_long_add_return((long)(vmap_area_size(va) >> PAGE_SHIFT), &vmap_lazy_nr);
	spin_lock(&vmap_node0.lazy_lock);
	vmap_area_insert(va, &vmap_node0.lazy_root, &vmap_node0.lazy_list);
	spin_unlock(&vmap_node0.lazy_lock);
	// Before workqueues exist a failing reservation purges instead.
	if (nr_lazy > lazy_page_limit()) {
		WRITE_ONCE(vmap_drain_pending, true);
		if (system_wq)
			queue_work(system_wq, &vmap_drain_work);
	}
}

bool purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full)
{
	struct vmap_node *vn = &vmap_node0;
	(void)full;
	INIT_LIST_HEAD(&vn->purge_list);
	vn->nr_purged = 0;

	spin_lock(&vn->lazy_lock);
	if (list_empty(&vn->lazy_list)) {
		spin_unlock(&vn->lazy_lock);
		return false;
	}
	vn->lazy_root = RB_ROOT;
	list_splice_init(&vn->lazy_list, &vn->purge_list);
	spin_unlock(&vn->lazy_lock);
	WRITE_ONCE(vmap_drain_pending, false);

	unsigned long first = list_first_entry(&vn->purge_list, struct vmap_area, list)->va_start;
	unsigned long last = list_last_entry(&vn->purge_list, struct vmap_area, list)->va_end;
	if (first < start)
		start = first;
	if (last > end)
		end = last;
	tlb_flush_kernel_range(start, end);

	LIST_HEAD(local);
	unsigned long pages = 0;
	while (!list_empty(&vn->purge_list)) {
		struct vmap_area *va = list_first_entry(&vn->purge_list, struct vmap_area, list);
		list_del_init(&va->list);
		RB_CLEAR_NODE(&va->rb_node);
		pages += vmap_area_size(va) >> PAGE_SHIFT;
		vn->nr_purged++;
		list_add_tail(&va->list, &local);
	}
	atomic_long_sub((long)pages, &vmap_lazy_nr);
	vmap_purge_count++;

	spin_lock(&free_vmap_area_lock);
	while (!list_empty(&local)) {
		struct vmap_area *va = list_first_entry(&local, struct vmap_area, list);
		list_del_init(&va->list);
		va->flags = 0;
		vmap_free_area_merge(va);
	}
	spin_unlock(&free_vmap_area_lock);
	return vn->nr_purged > 0;
}

void vmap_lazy_drain_work(void)
{
	mutex_lock(&vmap_purge_lock);
	purge_vmap_area_lazy(0xFFFFFFFFUL, 0, false);
	mutex_unlock(&vmap_purge_lock);
}

static void vmap_drain_work_fn(struct work_item *work)
{
	(void)work;
	vmap_lazy_drain_work();
}

void vmap_reclaim_and_purge(void)
{
	mutex_lock(&vmap_purge_lock);
	vmap_blocks_reclaim();
	purge_vmap_area_lazy(0xFFFFFFFFUL, 0, true);
	mutex_unlock(&vmap_purge_lock);
}

// Memory pressure: no node caches freed areas for reuse here, so there is never anything to
// count; a scan still takes the purge lock, returns every cached area (none) and stops.
static unsigned long vmap_node_shrink_count(struct shrinker *, struct shrink_args *)
{
	return SHRINK_RESULT_EMPTY;
}

static unsigned long vmap_node_shrink_scan(struct shrinker *, struct shrink_args *)
{
	mutex_lock(&vmap_purge_lock);
	mutex_unlock(&vmap_purge_lock);
	return SHRINK_RESULT_STOP;
}

void vmap_node_shrinker_register(void)
{
	struct shrinker *s = shrinker_alloc(0, "vmap-node");
	if (!s) {
		pr_err("Failed to allocate vmap-node shrinker!\n");
		return;
	}
	s->count_fn = vmap_node_shrink_count;
	s->scan_fn = vmap_node_shrink_scan;
	shrinker_register(s);
}

int register_vmap_purge_notifier(struct notifier_entry *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

int unregister_vmap_purge_notifier(struct notifier_entry *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

struct vm_struct *vm_area_reserve(unsigned long size, unsigned long align, unsigned int shift, unsigned long flags,
				  unsigned long vstart, unsigned long vend, int node, gfp_t gfp, const void *caller)
{
	BUG_ON(in_interrupt());
	unsigned long asked = size;
	unsigned long unit = 1UL << shift;
	size = (size + unit - 1) & ~(unit - 1);
	if (!size)
		return nullptr;
	if (flags & VM_IOREMAP) {
		unsigned int order = 12;
		while (order < 22 && (1UL << order) < size)
			order++;
		align = 1UL << order;
	}
	unsigned long reserve = size;
	if (!(flags & VM_NO_GUARD_PAGE)) {
		reserve += PAGE_SIZE;
		if (reserve < size)
			return nullptr;
	}
	struct vm_struct *vm = (struct vm_struct *)kzalloc(sizeof(*vm), gfp & GFP_VMAP_RECLAIM_MASK);
	if (!vm)
		return nullptr;
	vm->flags = flags;
	vm->caller = caller;
	vm->asked_size = asked;
	struct vmap_area *va = alloc_vmap_area(reserve, align, vstart, vend, node, gfp, 0, vm);
	if (IS_ERR(va)) {
		kfree(vm);
		return nullptr;
	}
	return vm;
}

struct vm_struct *vm_area_reserve_range(unsigned long size, unsigned long flags, unsigned long vstart,
					unsigned long vend, const void *caller)
{
	return vm_area_reserve(size, 1, PAGE_SHIFT, flags, vstart, vend, -1, GFP_KERNEL, caller);
}

struct vm_struct *vm_area_reserve_default(unsigned long size, unsigned long flags)
{
	return vm_area_reserve(size, 1, PAGE_SHIFT, flags, vmalloc_range_start(), vmalloc_range_end(), -1, GFP_KERNEL,
			       __builtin_return_address(0));
}

struct vm_struct *vm_area_reserve_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return vm_area_reserve(size, 1, PAGE_SHIFT, flags, vmalloc_range_start(), vmalloc_range_end(), -1, GFP_KERNEL,
			       caller);
}

struct vm_struct *vm_area_remove(const void *addr)
{
	unsigned long a = (unsigned long)addr;
	might_sleep();
	if (WARN(a & ~PAGE_MASK, "Trying to vfree() bad address (%p)\n", addr))
		return nullptr;
	if (!vmap_initialized)
		return nullptr;
	// An area without a record (vm_map_ram's) is not ours to remove: it stays busy for its owner.
	spin_lock(&vmap_node0.busy_lock);
	struct vmap_area *va = busy_find_locked(a);
	if (va && va->vm)
		unlink_va(va, &vmap_node0.busy_root, false);
	else
		va = nullptr;
	spin_unlock(&vmap_node0.busy_lock);
	if (!va)
		return nullptr;
	struct vm_struct *vm = va->vm;
	kernel_unmap_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = vm_area_remove(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

// The free area holding addr, or the nearest one below it.
static struct vmap_area *free_area_enclosing(unsigned long addr)
{
	struct rb_tree_node *n = free_vmap_area_root.rb_node;
	struct vmap_area *found = nullptr;
	while (n) {
		struct vmap_area *va = va_of(n);
		if (va->va_start <= addr) {
			found = va;
			if (va->va_end >= addr)
				break;
			n = n->right;
		} else {
			n = n->left;
		}
	}
	return found;
}

// Walking down from *va, the first free area whose aligned end (capped at the window) lies above
// its start: that end; *va becomes the area. 0 and null when none is left.
static unsigned long free_area_end_from_reverse(struct vmap_area **va, unsigned long align, unsigned long window_end)
{
	struct vmap_area *cur = *va;
	while (cur) {
		unsigned long addr = cur->va_end & ~(align - 1);
		if (addr > window_end)
			addr = window_end;
		if (addr > cur->va_start) {
			*va = cur;
			return addr;
		}
		cur = cur->list.prev == &free_vmap_area_list ? nullptr
							      : list_entry(cur->list.prev, struct vmap_area, list);
	}
	*va = nullptr;
	return 0;
}

struct vm_struct **vm_area_reserve_group(const unsigned long *offsets, const size_t *sizes, int count, size_t align)
{
	unsigned long window_start = ((unsigned long)vmalloc_range_start() + align - 1) & ~(align - 1);
	unsigned long window_end = (unsigned long)vmalloc_range_end() & ~(align - 1);
	int last_area = 0;

	BUG_ON(!align || (align & (align - 1)) || (align & ~PAGE_MASK));
	for (int i = 0; i < count; i++) {
		BUG_ON((offsets[i] | sizes[i]) & (align - 1));
		if (offsets[i] > offsets[last_area])
			last_area = i;
		for (int j = 0; j < count; j++)
			BUG_ON(j != i && offsets[i] < offsets[j] + sizes[j] && offsets[j] < offsets[i] + sizes[i]);
	}
	unsigned long last_end = offsets[last_area] + sizes[last_area];
	if (window_end < window_start || window_end - window_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	struct vm_struct **vms = (struct vm_struct **)kcalloc((size_t)count, sizeof(*vms), GFP_KERNEL);
	struct vmap_area **vas = (struct vmap_area **)kcalloc((size_t)count, sizeof(*vas), GFP_KERNEL);
	if (!vms || !vas)
		goto err_free_arrays;
	for (int i = 0; i < count; i++) {
		vas[i] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
		vms[i] = (struct vm_struct *)kzalloc(sizeof(struct vm_struct), GFP_KERNEL);
		if (!vas[i] || !vms[i])
			goto err_free;
	}

	for (bool purged = false;; purged = true) {
		int area, term_area, clipped = 0;
		unsigned long base, start, end;
		bool fits = false;

		spin_lock(&free_vmap_area_lock);
		area = term_area = last_area;
		start = offsets[area];
		end = start + sizes[area];
		struct vmap_area *va = free_area_enclosing(window_end);
		base = free_area_end_from_reverse(&va, align, window_end) - end;

		for (;;) {
			if (base + last_end < window_start + last_end || !va)
				break;
			if (base + end > va->va_end) {
				base = free_area_end_from_reverse(&va, align, window_end) - end;
				term_area = area;
				continue;
			}
			if (base + start < va->va_start) {
				va = va->list.prev == &free_vmap_area_list
					     ? nullptr
					     : list_entry(va->list.prev, struct vmap_area, list);
				base = free_area_end_from_reverse(&va, align, window_end) - end;
				term_area = area;
				continue;
			}
			area = (area + count - 1) % count;
			if (area == term_area) {
				fits = true;
				break;
			}
			start = offsets[area];
			end = start + sizes[area];
			va = free_area_enclosing(base + end);
		}

		if (fits) {
			for (area = 0; area < count; area++) {
				unsigned long s = base + offsets[area];
				struct vmap_area *fa = free_area_enclosing(s);
				if (WARN_ON_ONCE(!fa) || WARN_ON_ONCE(vmap_area_clip(fa, s, sizes[area])))
					break;
				vas[area]->va_start = s;
				vas[area]->va_end = s + sizes[area];
				clipped++;
			}
			if (clipped == count) {
				spin_unlock(&free_vmap_area_lock);
				break;
			}
			// Recovery: what was clipped goes back (the records may merge away).
			for (area = 0; area < clipped; area++) {
				vmap_free_area_merge(vas[area]);
				vas[area] = nullptr;
			}
		}
		spin_unlock(&free_vmap_area_lock);
		if (purged)
			goto err_free;
		vmap_reclaim_and_purge();
		for (int i = 0; i < count; i++) {
			if (!vas[i])
				vas[i] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
			if (!vas[i])
				goto err_free;
		}
	}

	spin_lock(&vmap_node0.busy_lock);
	for (int i = 0; i < count; i++) {
		vmap_area_insert(vas[i], &vmap_node0.busy_root, &vmap_node0.busy_list);
		vms[i]->flags = VM_VMALLOC;
		vms[i]->caller = __builtin_return_address(0);
		vms[i]->addr = (void *)vas[i]->va_start;
		vms[i]->size = vmap_area_size(vas[i]);
		vas[i]->vm = vms[i];
	}
	spin_unlock(&vmap_node0.busy_lock);
	kfree(vas);
	return vms;

err_free:
	for (int i = 0; i < count; i++) {
		if (vas[i])
			kmem_cache_free(vmap_area_cachep, vas[i]);
		kfree(vms[i]);
	}
err_free_arrays:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void vm_area_free_group(struct vm_struct **vms, int count)
{
	for (int i = 0; i < count; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

static void vmap_node_init(struct vmap_node *vn)
{
	spin_lock_init(&vn->busy_lock);
	vn->busy_root = RB_ROOT;
	INIT_LIST_HEAD(&vn->busy_list);
	spin_lock_init(&vn->lazy_lock);
	vn->lazy_root = RB_ROOT;
	INIT_LIST_HEAD(&vn->lazy_list);
	INIT_LIST_HEAD(&vn->purge_list);
	vn->nr_purged = 0;
}

static void free_space_add(unsigned long start, unsigned long end)
{
	if (end <= start)
		return;
	struct vmap_area *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
	if (WARN_ON_ONCE(!va))
		return;
	va->va_start = start;
	va->va_end = end;
	vmap_area_insert_free(va);
}

void vmap_trees_init(void)
{
	BUG_ON(vmap_initialized);
	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area), 0, SLAB_PANIC, nullptr);
	vmap_node_init(&vmap_node0);
	INIT_WORK(&vmap_drain_work, vmap_drain_work_fn);
	free_vmap_area_root = RB_ROOT;
	INIT_LIST_HEAD(&free_vmap_area_list);

	for (struct vm_struct *vm = vm_area_early_list; vm; vm = vm->next) {
		struct vmap_area *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)vm->addr;
		va->va_end = va->va_start + vm->size;
		va->vm = vm;
		vmap_area_insert(va, &vmap_node0.busy_root, &vmap_node0.busy_list);
	}

	// Free space is everything between the early areas, from address 1 to the top.
	unsigned long start = 1;
	for (struct vm_struct *vm = vm_area_early_list; vm; vm = vm->next) {
		free_space_add(start, (unsigned long)vm->addr);
		start = (unsigned long)vm->addr + vm->size;
	}
	free_space_add(start, 0xFFFFFFFFUL);
	vmap_initialized = true;
}

void vmap_state_reset(void)
{
	vmap_initialized = false;
	vm_area_early_list = nullptr;
	atomic_long_set(&vmap_lazy_nr, 0);
	vmap_drain_pending = false;
	for (auto &slot : ne_fit_preload)
		slot = nullptr;
	vmap_notify_list.head = nullptr;
}
