// Start-up of the per-CPU allocator: the first chunk around the kernel's static per-CPU section,
// embedded in the direct map or assembled page by page in kernel virtual space ("percpu_alloc=").
#define pr_fmt(fmt) "percpu: " fmt
#include <asm/pgtable.h>
#include <zantor/bitmap.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/string.h>
#include <zantor/vmalloc.h>

#include "percpu_internal.h"

extern "C" char __per_cpu_start[], __per_cpu_end[];

const char *const percpu_fc_names[PCPU_FC_NR] = { "auto", "embed", "page" };
enum percpu_fc percpu_chosen_fc = PCPU_FC_AUTO;

constexpr size_t SMP_CACHE_BYTES = 64;

// The page-by-page first chunk's area on the start-up list, which the vmalloc allocator adopts.
static struct vm_struct percpu_first_chunk_vm;

static int __init percpu_alloc_option(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		percpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		percpu_chosen_fc = PCPU_FC_PAGE;
	else
		pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_option);

static void *__init meta_alloc_or_panic(size_t size)
{
	return memblock_alloc_or_panic_from(size, SMP_CACHE_BYTES, "percpu_first_chunk_setup");
}

static size_t bitmap_bytes(unsigned long bits)
{
	return (bits + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long)) * sizeof(unsigned long);
}

// The chunk that manages [tmp_addr, tmp_addr + map_size); the rest of its first and last pages is
// marked used.
static struct percpu_chunk *__init first_chunk_alloc(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned_addr = tmp_addr & ~(PCPU_PAGE_SIZE - 1);
	int start_offset = (int)(tmp_addr - aligned_addr);
	int region_size = (int)((start_offset + map_size + PCPU_PAGE_SIZE - 1) & ~(PCPU_PAGE_SIZE - 1));

	struct percpu_chunk *chunk = (struct percpu_chunk *)meta_alloc_or_panic(sizeof(*chunk));
	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = (void *)aligned_addr;
	chunk->head_pad = start_offset;
	chunk->tail_pad = region_size - start_offset - map_size;
	chunk->nr_pages = region_size / (int)PCPU_PAGE_SIZE;

	unsigned long region_bits = (unsigned long)chunk->nr_pages * PCPU_BLOCK_BITS;
	chunk->populated_map = (unsigned long *)meta_alloc_or_panic(bitmap_bytes((unsigned long)chunk->nr_pages));
	chunk->used_bits = (unsigned long *)meta_alloc_or_panic(bitmap_bytes(region_bits));
	chunk->start_map = (unsigned long *)meta_alloc_or_panic(bitmap_bytes(region_bits + 1));
	chunk->block_hints = (struct percpu_block_hint *)meta_alloc_or_panic(
		(size_t)chunk->nr_pages * sizeof(struct percpu_block_hint));
	percpu_hints_init(chunk);

	chunk->fixed = true;
	bitmap_fill(chunk->populated_map, (unsigned int)chunk->nr_pages);
	chunk->pages_populated = chunk->nr_pages;
	chunk->empty_populated = chunk->nr_pages;
	chunk->bytes_free = map_size;
	percpu_first_chunk_pads_mark(chunk);
	return chunk;
}

// A layout the first chunk cannot be built on is a start-up bug: report it with the layout.
static void __init setup_check(bool bad, const char *what, const struct percpu_layout *ai)
{
	if (likely(!bad))
		return;
	pr_emerg("failed to initialize, %s\n", what);
	pr_emerg("cpu_possible_mask=%*pb\n", (int)nr_cpu_ids, cpu_possible_mask->bits);
	percpu_layout_dump(KERN_EMERG, ai);
	BUG();
}

void __init percpu_first_chunk_setup(const struct percpu_layout *ai, void *base)
{
	unsigned int cpu;
	int unit = 0;

	setup_check(ai->nr_groups <= 0, "ai->nr_groups <= 0", ai);
	setup_check(!ai->static_size, "!ai->static_size", ai);
	setup_check((unsigned long)base & ~PAGE_MASK, "offset_in_page(base_addr)", ai);
	setup_check(ai->unit_size < PCPU_MIN_UNIT_SIZE, "ai->unit_size < PCPU_MIN_UNIT_SIZE", ai);
	setup_check(ai->unit_size & ~PAGE_MASK, "offset_in_page(ai->unit_size)", ai);
	setup_check(ai->dyn_size < PCPU_DYNAMIC_EARLY_SIZE, "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE", ai);

	percpu_low_unit_cpu = NR_CPUS;
	percpu_high_unit_cpu = NR_CPUS;
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct percpu_group_info *gi = &ai->groups[group];
		percpu_group_offsets[group] = gi->base_offset;
		percpu_group_sizes[group] = (size_t)gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == PCPU_UNIT_NO_CPU)
				continue;
			percpu_unit_offsets[cpu] = gi->base_offset + (unsigned long)i * ai->unit_size;
			if (percpu_low_unit_cpu == NR_CPUS ||
			    percpu_unit_offsets[cpu] < percpu_unit_offsets[percpu_low_unit_cpu])
				percpu_low_unit_cpu = cpu;
			if (percpu_high_unit_cpu == NR_CPUS ||
			    percpu_unit_offsets[cpu] > percpu_unit_offsets[percpu_high_unit_cpu])
				percpu_high_unit_cpu = cpu;
		}
		unit += gi->nr_units;
	}
	percpu_nr_units = unit;

	percpu_layout_dump(KERN_DEBUG, ai);

	percpu_nr_groups = ai->nr_groups;
	percpu_unit_pages = (int)(ai->unit_size / PCPU_PAGE_SIZE);
	percpu_unit_size = ai->unit_size;
	percpu_atom_size = ai->atom_size;

	percpu_slots_init((int)percpu_unit_size);
	percpu_slots_lists = (struct list_head *)meta_alloc_or_panic((size_t)percpu_nr_slots * sizeof(struct list_head));
	for (int i = 0; i < percpu_nr_slots; i++)
		INIT_LIST_HEAD(&percpu_slots_lists[i]);

	// The static part ends on a map bit; the dynamic part gives up what that costs.
	size_t static_size = (ai->static_size + 3) & ~(size_t)3;
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);
	unsigned long tmp_addr = (unsigned long)base + static_size + ai->reserved_size;
	percpu_first_chunk = first_chunk_alloc(tmp_addr, (int)dyn_size);

	percpu_nr_populated += (int)((ai->static_size + ai->reserved_size + ai->dyn_size) / PCPU_PAGE_SIZE);
	percpu_base_addr = base;
	percpu_nr_empty_pop_pages = percpu_first_chunk->empty_populated;
	percpu_chunk_relocate(percpu_first_chunk, -1);
}

int __init percpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
				    percpu_distance_fn distance)
{
	struct percpu_layout ai;
	void *areas[NR_CPUS] = {};
	unsigned long base = ~0UL;
	int highest_group = 0;
	int rc;

	rc = percpu_layout_build(&ai, (size_t)(__per_cpu_end - __per_cpu_start), reserved_size, dyn_size,
				 atom_size, distance);
	if (rc)
		return rc;
	size_t size_sum = ai.static_size + ai.reserved_size + ai.dyn_size;

	for (int group = 0; group < ai.nr_groups; group++) {
		struct percpu_group_info *gi = &ai.groups[group];
		void *ptr = memblock_alloc((phys_addr_t)gi->nr_units * ai.unit_size, atom_size);
		if (!ptr) {
			rc = -ENOMEM;
			goto free_areas;
		}
		areas[group] = ptr;
		if ((unsigned long)ptr < base)
			base = (unsigned long)ptr;
		if (ptr > areas[highest_group])
			highest_group = group;
	}

	{
		unsigned long max_distance = (unsigned long)areas[highest_group] - base;
		unsigned long vmalloc_total = (unsigned long)vmalloc_range_end() - vmalloc_range_start();
		max_distance += ai.unit_size * (unsigned long)ai.groups[highest_group].nr_units;
		if (max_distance > vmalloc_total / 4 * 3) {
			pr_warn("max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance, vmalloc_total);
			rc = -EINVAL;
			goto free_areas;
		}
	}

	for (int group = 0; group < ai.nr_groups; group++) {
		struct percpu_group_info *gi = &ai.groups[group];
		char *ptr = (char *)areas[group];
		for (int i = 0; i < gi->nr_units; i++, ptr += ai.unit_size) {
			if (gi->cpu_map[i] == PCPU_UNIT_NO_CPU) {
				memblock_free(ptr, ai.unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_start, ai.static_size);
			if (ai.unit_size > size_sum)
				memblock_free(ptr + size_sum, ai.unit_size - size_sum);
		}
		gi->base_offset = (unsigned long)areas[group] - base;
	}

	pr_info("Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", size_sum / (size_t)PCPU_PAGE_SIZE, ai.static_size,
		ai.reserved_size, ai.dyn_size, ai.unit_size);
	percpu_first_chunk_setup(&ai, (void *)base);
	return 0;

free_areas:
	for (int group = 0; group < ai.nr_groups; group++) {
		if (areas[group])
			memblock_free(areas[group], (phys_addr_t)ai.groups[group].nr_units * ai.unit_size);
	}
	return rc;
}

int __init percpu_page_first_chunk(size_t reserved_size)
{
	struct percpu_layout ai;
	unsigned int nr_possible = num_possible_cpus();
	int rc = percpu_layout_build(&ai, (size_t)(__per_cpu_end - __per_cpu_start), reserved_size, 0, PAGE_SIZE,
				     nullptr);
	if (rc)
		return rc;
	if (WARN_ON(ai.nr_groups != 1 || ai.groups[0].nr_units != (int)nr_possible))
		return -EINVAL;

	int unit_pages = (int)(ai.unit_size / PAGE_SIZE);
	int nr_pages = unit_pages * (int)nr_possible;
	void **pages = (void **)memblock_alloc((phys_addr_t)nr_pages * sizeof(void *), SMP_CACHE_BYTES);
	if (!pages)
		return -ENOMEM;

	int j = 0;
	for (unsigned int unit = 0; unit < nr_possible; unit++) {
		unsigned int cpu = ai.groups[0].cpu_map[unit];
		for (int i = 0; i < unit_pages; i++) {
			void *ptr = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
			if (!ptr) {
				pr_warn("failed to allocate %s page for cpu%u\n", "4K", cpu);
				goto enomem;
			}
			pages[j++] = ptr;
		}
	}

	{
		percpu_first_chunk_vm.flags = VM_VMALLOC | VM_NO_GUARD_PAGE;
		percpu_first_chunk_vm.size = nr_possible * ai.unit_size;
		percpu_first_chunk_vm.caller = (const void *)percpu_page_first_chunk;
		vm_area_early_register(&percpu_first_chunk_vm, PAGE_SIZE);
		unsigned long vm_start = (unsigned long)percpu_first_chunk_vm.addr;
		for (unsigned int unit = 0; unit < nr_possible; unit++) {
			unsigned long unit_addr = vm_start + unit * ai.unit_size;
			for (int i = 0; i < unit_pages; i++) {
				unsigned long addr = unit_addr + (unsigned long)i * PAGE_SIZE;
				int err = kernel_range_map((u32)addr, mm_virt_to_phys(pages[unit * unit_pages + i]),
							   (u32)PAGE_SIZE, PAGE_KERNEL_FLAGS);
				if (err)
					panic("failed to map percpu area, err=%d\n", err);
			}
			memcpy((void *)unit_addr, __per_cpu_start, ai.static_size);
		}

		pr_info("%d %s pages/cpu s%zu r%zu d%zu\n", unit_pages, "4K", ai.static_size, ai.reserved_size,
			ai.dyn_size);
		percpu_first_chunk_setup(&ai, (void *)vm_start);
	}
	memblock_free(pages, (phys_addr_t)nr_pages * sizeof(void *));
	return 0;

enomem:
	while (--j >= 0)
		memblock_free(pages[j], PAGE_SIZE);
	memblock_free(pages, (phys_addr_t)nr_pages * sizeof(void *));
	return -ENOMEM;
}

phys_addr_t percpu_addr_to_phys(void *addr)
{
	unsigned long va = (unsigned long)addr;
	bool in_first_chunk = false;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned long start = (unsigned long)percpu_base_addr + percpu_unit_offsets[cpu];
		if (va >= start && va - start < percpu_unit_size)
			in_first_chunk = true;
	}
	if (in_first_chunk && va < (unsigned long)high_memory)
		return mm_virt_to_phys(addr);

	const u32 *ptep = kernel_pte_lookup((u32)va);
	if (!ptep) {
		u32 pde = master_page_directory[va >> PGDIR_SHIFT];
		if ((pde & (_PAGE_PRESENT | _PAGE_PSE)) == (_PAGE_PRESENT | _PAGE_PSE))
			return (pde & ~(PMD_PAGE_SIZE - 1)) | (va & (PMD_PAGE_SIZE - 1));
		return 0;
	}
	u32 pte = *ptep;
	if (!(pte & _PAGE_PRESENT))
		return 0;
	return (pte & PAGE_MASK) | (va & ~PAGE_MASK);
}

static int __init percpu_balance_start(void)
{
	percpu_balance_enable();
	return 0;
}
subsys_initcall(percpu_balance_start);
