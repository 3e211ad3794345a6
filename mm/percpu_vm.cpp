// Backing of per-CPU chunks after the first: a congruent group of kernel virtual areas per chunk,
// pages allocated and mapped into every unit on population, unmapped and freed on depopulation.
// Installed as the allocator's backing table when the allocator of areas starts.
#include <asm/tlbflush.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/mm_types.h>
#include <zantor/slab.h>
#include <zantor/vmalloc.h>

#include "percpu_internal.h"

void percpu_vm_backing_install(void);

// Page frames of one population, entry cpu * pages per unit + page; kept once allocated. Used
// under percpu_alloc_mutex only.
static struct page_frame **percpu_scratch_pages;

static struct page_frame **scratch_pages_get(void)
{
	if (!percpu_scratch_pages)
		percpu_scratch_pages = (struct page_frame **)percpu_meta_zalloc(
			(size_t)nr_cpu_ids * (size_t)percpu_unit_pages * sizeof(struct page_frame *), GFP_KERNEL);
	return percpu_scratch_pages;
}

static inline struct page_frame **scratch_slot(struct page_frame **pages, unsigned int cpu, int page)
{
	return &pages[cpu * (unsigned int)percpu_unit_pages + (unsigned int)page];
}

static void *vm_backing_reserve(struct percpu_chunk *chunk, gfp_t gfp)
{
	(void)gfp;
	struct vm_struct **vms = vm_area_reserve_group(percpu_group_offsets, percpu_group_sizes, percpu_nr_groups,
						       percpu_atom_size);
	if (!vms)
		return nullptr;
	chunk->base_addr = (char *)vms[0]->addr - percpu_group_offsets[0];
	return vms;
}

static void vm_backing_release(struct percpu_chunk *chunk)
{
	vm_area_free_group((struct vm_struct **)chunk->backing, percpu_nr_groups);
}

static void pages_free(struct page_frame **pages, int start, int end)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		for (int i = start; i < end; i++) {
			struct page_frame **slot = scratch_slot(pages, cpu, i);
			if (*slot)
				__free_page(*slot);
			*slot = nullptr;
		}
	}
}

static int vm_backing_populate(struct percpu_chunk *chunk, int start, int end, gfp_t gfp)
{
	struct page_frame **pages = scratch_pages_get();
	if (!pages)
		return -ENOMEM;

	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		for (int i = start; i < end; i++) {
			struct page_frame *page = alloc_pages(gfp | __GFP_HIGHMEM, 0);
			if (!page) {
				pages_free(pages, start, end);
				return -ENOMEM;
			}
			*scratch_slot(pages, cpu, i) = page;
		}
	}

	unsigned int mapped;
	for_each_possible_cpu(mapped) {
		unsigned long addr = percpu_chunk_addr(chunk, mapped, start);
		unsigned long stop = percpu_chunk_addr(chunk, mapped, end);
		if (kernel_map_pages_noflush(addr, stop, PAGE_KERNEL_VMALLOC, scratch_slot(pages, mapped, start))) {
			// Every CPU mapped so far, this one's partial range included, is unmapped.
			for_each_possible_cpu(cpu) {
				kernel_unmap_noflush(percpu_chunk_addr(chunk, cpu, start), percpu_chunk_addr(chunk, cpu, end));
				if (cpu == mapped)
					break;
			}
			percpu_chunk_tlb_flush(chunk, start, end);
			pages_free(pages, start, end);
			return -ENOMEM;
		}
		for (int i = start; i < end; i++)
			(*scratch_slot(pages, mapped, i))->map_index = (unsigned long)chunk;
	}
	for_each_possible_cpu(cpu)
		for (int i = start; i < end; i++)
			*scratch_slot(pages, cpu, i) = nullptr;
	return 0;
}

static void vm_backing_depopulate(struct percpu_chunk *chunk, int start, int end)
{
	struct page_frame **pages = percpu_scratch_pages;
	BUG_ON(!pages);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		for (int i = start; i < end; i++) {
			struct page_frame *page = vmalloc_to_page((void *)percpu_chunk_addr(chunk, cpu, i));
			WARN_ON(!page);
			*scratch_slot(pages, cpu, i) = page;
		}
		kernel_unmap_noflush(percpu_chunk_addr(chunk, cpu, start), percpu_chunk_addr(chunk, cpu, end));
	}
	pages_free(pages, start, end);
}

static void vm_backing_tlb_flush(struct percpu_chunk *chunk, int start, int end)
{
	tlb_flush_kernel_range((u32)percpu_chunk_addr(chunk, percpu_low_unit_cpu, start),
			       (u32)percpu_chunk_addr(chunk, percpu_high_unit_cpu, end));
}

static const struct percpu_backing_ops percpu_vm_backing_ops = {
	.reserve = vm_backing_reserve,
	.release = vm_backing_release,
	.populate = vm_backing_populate,
	.depopulate = vm_backing_depopulate,
	.tlb_flush = vm_backing_tlb_flush,
};

void percpu_vm_backing_install(void)
{
	percpu_backing = &percpu_vm_backing_ops;
}
