// The per-CPU entry areas at their fixed addresses: area n at the region base + 0x1000 +
// n * 0x2B000. The backed part of an area holds, at the offsets the entry code uses, the entry
// stack (0x2000-0x3000), the double-fault stack with its TSS at 0x4F98, and the TSS at 0x5000.
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/stacktrace.h>
#include <zantor/cpumask.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/printk.h>
#include <zantor/smp.h>

bool cpu_entry_areas_ready;

u32 cea_entry_value(phys_addr_t phys, u32 prot, bool pge)
{
	if (prot & _PAGE_PRESENT) {
		prot &= __supported_pte_mask;
		if (pge)
			prot |= _PAGE_GLOBAL;
	}
	return (phys & PAGE_MASK) | prot;
}

void cea_entry_set(u32 va, phys_addr_t phys, u32 prot)
{
	static bool dirty_warned;
	if ((prot & (_PAGE_DIRTY | _PAGE_RW)) == _PAGE_DIRTY && !dirty_warned) {
		dirty_warned = true;
		pr_warn("cpu_entry_area: dirty without writable protection 0x%x at 0x%08x\n", prot, va);
	}
	kernel_pte_set(va, cea_entry_value(phys, prot, boot_cpu_has(X86_FEATURE_PGE)));
}

static void cea_area_map(unsigned int cpu, phys_addr_t backing)
{
	u32 va = cpu_entry_area_address(cpu);
	for (u32 off = 0; off < CEA_BACKED_SIZE; off += PAGE_SIZE)
		cea_entry_set(va + off, backing + off, PAGE_KERNEL_PROT);
}

bool cpu_entry_areas_map(void)
{
	unsigned int self = raw_smp_processor_id();
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		phys_addr_t backing;
		if (cpu == self) {
			// The running CPU's TSS and stacks stay where they are; only their address changes.
			backing = mm_virt_to_phys((void *)cpu_entry_area_base(cpu));
		} else {
			void *block = memblock_alloc(CEA_BACKED_SIZE, PAGE_SIZE);
			if (!block) {
				pr_err("cpu_entry_area: no memory for CPU %u\n", cpu);
				return false;
			}
			backing = mm_virt_to_phys(block);
		}
		cea_area_map(cpu, backing);
	}
	cpu_entry_areas_ready = true;
	return true;
}

void cpu_entry_areas_init(void)
{
	if (!cpu_entry_areas_map())
		pr_err("cpu_entry_area: the entry areas stay at their start-up place\n");
}
