// vm_map_ram: short-lived mappings carved front to back out of per-CPU 1 MiB blocks, so that
// small mappings take no global lock and no TLB flush of their own; blocks whose pages are all
// released or fragmented are retired and their areas purged lazily. Also vm_unmap_aliases.
#include <zantor/bitmap.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/rcupdate.h>
#include <zantor/slab.h>
#include <zantor/smp.h>
#include <zantor/xarray.h>

#include <asm/tlbflush.h>

#include "vmalloc_internal.h"

struct map_ram_block {
	spinlock_t lock;
	struct vmap_area *va;
	unsigned long untouched;  // never-used pages at the end; lock
	unsigned long released;   // pages handed out and released since; lock
	unsigned long in_use_map[VMAP_BBMAP_BITS / (8 * sizeof(unsigned long))];  // lock
	unsigned long flush_from, flush_to;  // released, not yet flushed; empty: 256, 0; lock
	struct list_head queue_link;         // the creating CPU's queue while untouched > 0
	struct rcu_head rcu;
	struct list_head purge;
	unsigned int cpu;
};

struct map_ram_queue {
	spinlock_t lock;
	struct list_head free;  // blocks with untouched pages; lock (walked under RCU)
	xarray blocks;          // by block number, for the blocks whose address maps here
};

static struct map_ram_queue map_ram_queues[NR_CPUS];

// Smallest order whose pages hold count pages.
static unsigned int pages_order(unsigned long count)
{
	unsigned int order = 0;
	while ((1UL << order) < count)
		order++;
	return order;
}

static struct map_ram_queue *addr_to_queue(unsigned long addr)
{
	unsigned int index = (unsigned int)((addr / VMAP_BLOCK_SIZE) % nr_cpu_ids);
	if (!cpu_possible(index)) {
		index = cpumask_next((int)index, cpu_possible_mask);
		if (index >= nr_cpu_ids)
			index = cpumask_first(cpu_possible_mask);
	}
	return &map_ram_queues[index];
}

static u32 block_index(unsigned long addr)
{
	return (u32)((addr - (vmalloc_range_start() & ~(VMAP_BLOCK_SIZE - 1))) / VMAP_BLOCK_SIZE);
}

void vmap_blocks_init(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct map_ram_queue *q = &map_ram_queues[cpu];
		spin_lock_init(&q->lock);
		INIT_LIST_HEAD(&q->free);
		xa_init(&q->blocks);
	}
}

// Unlinks from a queue without poisoning: readers under RCU may still step past it.
static void queue_unlink(struct map_ram_block *vb)
{
	struct map_ram_queue *q = &map_ram_queues[vb->cpu];
	spin_lock(&q->lock);
	__list_del_entry(&vb->queue_link);
	spin_unlock(&q->lock);
}

static unsigned long new_vmap_block(unsigned int order, gfp_t gfp)
{
	gfp &= GFP_VMAP_RECLAIM_MASK;
	struct map_ram_block *vb = (struct map_ram_block *)kmalloc(sizeof(*vb), gfp);
	if (!vb)
		return (unsigned long)-ENOMEM;
	struct vmap_area *va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, vmalloc_range_start(),
					       vmalloc_range_end(), -1, gfp, VMAP_RAM_AREA | VMAP_BLOCK_AREA, nullptr);
	if (IS_ERR(va)) {
		kfree(vb);
		return (unsigned long)PTR_ERR(va);
	}
	spin_lock_init(&vb->lock);
	vb->va = va;
	vb->untouched = VMAP_BBMAP_BITS - (1UL << order);
	vb->released = 0;
	bitmap_zero(vb->in_use_map, VMAP_BBMAP_BITS);
	bitmap_set(vb->in_use_map, 0, 1U << order);
	vb->flush_from = VMAP_BBMAP_BITS;
	vb->flush_to = 0;
	INIT_LIST_HEAD(&vb->purge);
	vb->cpu = smp_processor_id();

	int err = xa_insert(&addr_to_queue(va->va_start)->blocks, block_index(va->va_start), vb, gfp);
	if (err) {
		kfree(vb);
		vmap_area_free_now(va);
		return (unsigned long)(long)err;
	}
	struct map_ram_queue *q = &map_ram_queues[vb->cpu];
	spin_lock(&q->lock);
	list_add_tail(&vb->queue_link, &q->free);
	spin_unlock(&q->lock);
	return va->va_start;
}

static void map_ram_block_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct map_ram_block, rcu));
}

static void free_vmap_block(struct map_ram_block *vb)
{
	void *tmp = xa_erase(&addr_to_queue(vb->va->va_start)->blocks, block_index(vb->va->va_start));
	BUG_ON(tmp != vb);
	vmap_area_unlink_busy(vb->va);
	free_vmap_area_noflush(vb->va);
	call_rcu(&vb->rcu, map_ram_block_free_rcu);
}

// A block with no page in use is retired when forced, or when little of it is left untouched.
static bool purge_fragmented_block(struct map_ram_block *vb, struct list_head *purge_list, bool force)
{
	if (!(vb->untouched + vb->released == VMAP_BBMAP_BITS && vb->released != VMAP_BBMAP_BITS))
		return false;
	if (!force && vb->untouched >= VMAP_PURGE_THRESHOLD)
		return false;
	vb->untouched = 0;
	vb->released = VMAP_BBMAP_BITS;
	vb->flush_from = 0;
	vb->flush_to = VMAP_BBMAP_BITS;
	queue_unlink(vb);
	list_add_tail(&vb->purge, purge_list);
	return true;
}

static void release_purged_blocks(struct list_head *purge_list)
{
	while (!list_empty(purge_list)) {
		struct map_ram_block *vb = list_first_entry(purge_list, struct map_ram_block, purge);
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

void vmap_blocks_reclaim(void)
{
	LIST_HEAD(purge);
	if (!vmap_initialized)
		return;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct map_ram_queue *q = &map_ram_queues[cpu];
		rcu_read_lock();
		struct map_ram_block *vb, *next;
		list_for_each_entry_safe(vb, next, &q->free, queue_link) {
			if (READ_ONCE(vb->untouched) + READ_ONCE(vb->released) != VMAP_BBMAP_BITS ||
			    READ_ONCE(vb->released) == VMAP_BBMAP_BITS)
				continue;
			spin_lock(&vb->lock);
			purge_fragmented_block(vb, &purge, true);
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
	}
	release_purged_blocks(&purge);
}

static unsigned long vb_alloc(unsigned long size, gfp_t gfp)
{
	if (WARN_ON(!size))
		return (unsigned long)-EINVAL;
	unsigned int order = pages_order(size >> PAGE_SHIFT);
	unsigned long want = 1UL << order;
	unsigned long vaddr = 0;

	rcu_read_lock();
	struct map_ram_queue *q = &map_ram_queues[smp_processor_id()];
	struct map_ram_block *vb;
	list_for_each_entry(vb, &q->free, queue_link) {
		if (READ_ONCE(vb->untouched) < want)
			continue;
		spin_lock(&vb->lock);
		if (vb->untouched < want) {
			spin_unlock(&vb->lock);
			continue;
		}
		unsigned long off = VMAP_BBMAP_BITS - vb->untouched;
		vaddr = vb->va->va_start + (off << PAGE_SHIFT);
		BUG_ON((vaddr & ~(VMAP_BLOCK_SIZE - 1)) != vb->va->va_start);
		vb->untouched -= want;
		bitmap_set(vb->in_use_map, (unsigned int)off, (unsigned int)want);
		if (!vb->untouched)
			queue_unlink(vb);
		spin_unlock(&vb->lock);
		break;
	}
	rcu_read_unlock();
	if (!vaddr)
		vaddr = new_vmap_block(order, gfp);
	return vaddr;
}

static void vb_free(unsigned long addr, unsigned long size)
{
	unsigned int order = pages_order(size >> PAGE_SHIFT);
	unsigned long nr = 1UL << order;
	unsigned long offset = (addr & (VMAP_BLOCK_SIZE - 1)) >> PAGE_SHIFT;
	struct map_ram_block *vb = (struct map_ram_block *)xa_load(&addr_to_queue(addr)->blocks, block_index(addr));
	if (WARN_ON_ONCE(!vb))
		return;

	spin_lock(&vb->lock);
	bitmap_clear(vb->in_use_map, (unsigned int)offset, (unsigned int)nr);
	spin_unlock(&vb->lock);

	kernel_unmap_noflush(addr, addr + size);

	spin_lock(&vb->lock);
	if (offset < vb->flush_from)
		vb->flush_from = offset;
	if (offset + nr > vb->flush_to)
		vb->flush_to = offset + nr;
	vb->released += nr;
	if (vb->released == VMAP_BBMAP_BITS) {
		BUG_ON(vb->untouched);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
		return;
	}
	spin_unlock(&vb->lock);
}

void *vm_map_ram(struct page_frame **pages, unsigned int count, int node)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr;

	if (count <= VMAP_MAX_ALLOC) {
		addr = vb_alloc(size, GFP_KERNEL);
		if (vmap_addr_is_err(addr))
			return nullptr;
	} else {
		struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, vmalloc_range_start(), vmalloc_range_end(), node,
						       GFP_KERNEL, VMAP_RAM_AREA, nullptr);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
	}
	if (kernel_map_pages_noflush(addr, addr + size, PAGE_KERNEL_VMALLOC, pages) < 0) {
		vm_unmap_ram((void *)addr, count);
		return nullptr;
	}
	return (void *)addr;
}

void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long addr = (unsigned long)mem;
	unsigned long size = (unsigned long)count << PAGE_SHIFT;

	BUG_ON(!addr);
	BUG_ON(addr < vmalloc_range_start());
	BUG_ON(addr > vmalloc_range_end());
	BUG_ON(addr & ~PAGE_MASK);

	if (count <= VMAP_MAX_ALLOC) {
		vb_free(addr, size);
		return;
	}
	struct vmap_area *va = vmap_area_find_unlink(addr);
	if (WARN_ON_ONCE(!va))
		return;
	kernel_unmap_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

void vm_unmap_aliases_range(unsigned long start, unsigned long end, bool flush)
{
	LIST_HEAD(purge);
	if (!vmap_initialized)
		return;
	mutex_lock(&vmap_purge_lock);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct map_ram_queue *q = &map_ram_queues[cpu];
		u32 index = 0;
		for (void *entry = xa_find(&q->blocks, &index, 0xFFFFFFFFu, XA_PRESENT); entry;
		     entry = xa_find_after(&q->blocks, &index, 0xFFFFFFFFu, XA_PRESENT)) {
			struct map_ram_block *vb = (struct map_ram_block *)entry;
			spin_lock(&vb->lock);
			if (!purge_fragmented_block(vb, &purge, false) && vb->flush_to > 0 &&
			    vb->released != VMAP_BBMAP_BITS) {
				unsigned long s = vb->va->va_start + (vb->flush_from << PAGE_SHIFT);
				unsigned long e = vb->va->va_start + (vb->flush_to << PAGE_SHIFT);
				if (s < start)
					start = s;
				if (e > end)
					end = e;
				vb->flush_from = VMAP_BBMAP_BITS;
				vb->flush_to = 0;
				flush = true;
			}
			spin_unlock(&vb->lock);
		}
	}
	release_purged_blocks(&purge);
	if (!purge_vmap_area_lazy(start, end, false) && flush)
		tlb_flush_kernel_range(start, end);
	mutex_unlock(&vmap_purge_lock);
}

void vm_unmap_aliases(void)
{
	vm_unmap_aliases_range(0xFFFFFFFFUL, 0, false);
}
