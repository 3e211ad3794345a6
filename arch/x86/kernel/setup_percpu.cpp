// Per-CPU areas of x86-32: start-up gives each possible CPU its copy of the per-CPU section
// through the per-CPU allocator's first chunk, records the offsets, and points the boot CPU's
// %fs segment at its copy.
#include <asm/desc.h>
#include <asm/percpu.h>
#include <asm/pgtable.h>
#include <asm/segment.h>
#include <asm/topology.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/percpu.h>
#include <zantor/percpu_alloc.h>
#include <zantor/printk.h>

#include "../../../init/start_calls.h"

extern "C" u32 initial_page_table[];

unsigned long __per_cpu_offset[NR_CPUS];
DEFINE_PER_CPU(unsigned long, this_cpu_off);
DEFINE_PER_CPU(int, cpu_number);

static_assert(KERNEL_PERCPU == GDT_ENTRY_PERCPU * 8);

// Distance of start-up's first-chunk request: every CPU is on node 0.
constexpr int PERCPU_LOCAL_DISTANCE = 10;
constexpr size_t PERCPU_FIRST_CHUNK_DYN_SIZE = 0x7000;

static int __init percpu_cpu_distance(unsigned int, unsigned int)
{
	return PERCPU_LOCAL_DISTANCE;
}

// The data segment whose base is a CPU's offset (limit 0xFFFFF pages).
static struct seg_desc percpu_segment_desc(unsigned long base)
{
	struct seg_desc d = seg_desc_pack_system(base, 0xfffff, PERCPU_SEG_ACCESS);
	d.limit1_flags = (u8)((d.limit1_flags & 0x0f) | (PERCPU_SEG_FLAGS << 4));
	return d;
}

// The kernel half of the master directory, also aliased low, for the CPU start-up trampoline
// and the real-mode restart that still run on the initial directory.
static void __init initial_page_table_sync(void)
{
	for (unsigned int i = 0; i < PTRS_PER_PGD - KERNEL_PGD_BOUNDARY; i++) {
		initial_page_table[KERNEL_PGD_BOUNDARY + i] = master_page_directory[KERNEL_PGD_BOUNDARY + i];
		if (i < KERNEL_PGD_BOUNDARY)
			initial_page_table[i] = master_page_directory[KERNEL_PGD_BOUNDARY + i];
	}
}

void __init per_cpu_areas_setup(void)
{
	pr_info("setup_percpu: NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%u nr_node_ids:%u\n",
		(int)NR_CPUS, (int)nr_cpu_ids, nr_cpu_ids, 1u);

	int rc = -EINVAL;
	if (percpu_chosen_fc != PCPU_FC_PAGE) {
		rc = percpu_embed_first_chunk(0, PERCPU_FIRST_CHUNK_DYN_SIZE, PAGE_SIZE, percpu_cpu_distance);
		if (rc < 0)
			pr_warn("setup_percpu: %s allocator failed (%d), falling back to page size\n",
				percpu_fc_names[percpu_chosen_fc], rc);
	}
	if (rc < 0) {
		rc = percpu_page_first_chunk(0);
		if (rc < 0)
			panic("cannot initialize percpu area (err=%d)", rc);
	}

	unsigned long delta = (unsigned long)percpu_base_addr - (unsigned long)__per_cpu_start;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		unsigned long off = delta + percpu_unit_offsets[cpu];
		__per_cpu_offset[cpu] = off;
		per_cpu(this_cpu_off, cpu) = off;
		per_cpu(cpu_number, cpu) = (int)cpu;
		per_cpu(x86_cpu_to_apicid, cpu) = x86_cpu_to_apicid_early_map.slot[cpu];
		per_cpu(x86_cpu_to_acpiid, cpu) = x86_cpu_to_acpiid_early_map.slot[cpu];
		// Only the boot CPU has a GDT yet; a secondary CPU's start-up builds its descriptor
		// from __per_cpu_offset.
		if (cpu == 0) {
			early_gdt[GDT_ENTRY_PERCPU] = percpu_segment_desc(off);
			percpu_segment_reload();
		}
	}

	// From here on the per-CPU copies are the only record.
	x86_cpu_to_apicid_early_ptr = nullptr;
	x86_cpu_to_acpiid_early_ptr = nullptr;

	initial_page_table_sync();
}
