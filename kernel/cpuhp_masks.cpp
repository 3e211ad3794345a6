// The CPU masks and the online count. Only bits 0-7 are ever set; the online bit and the count
// change together through cpu_online_mark. Until start-up marks the boot CPU, CPU 0 stands in
// for it (host tests change the masks directly).
#include <zantor/atomic.h>
#include <zantor/cpu.h>
#include <zantor/cpumask.h>
#include <zantor/percpu.h>

// Number of CPU ids in use: every id until start-up lowers it to the highest possible CPU + 1.
unsigned int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask = CPU_MASK_CPU0;
struct cpumask __cpu_present_mask = CPU_MASK_CPU0;
struct cpumask __cpu_online_mask = CPU_MASK_CPU0;
struct cpumask __cpu_active_mask = CPU_MASK_CPU0;
struct cpumask __cpu_dying_mask = CPU_MASK_NONE;
struct cpumask __cpu_enabled_mask = CPU_MASK_CPU0;
atomic_t __num_online_cpus = ATOMIC_INIT(1);

// Only CPU 0 runs until SMP bring-up records each CPU's siblings.
DEFINE_PER_CPU_INIT(cpumask_t, cpu_sibling_map, CPU_MASK_CPU0);

void cpu_online_mark(unsigned int cpu, bool online)
{
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else {
		if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask))
			atomic_dec(&__num_online_cpus);
	}
}

void cpuhp_present_mask_init(const struct cpumask *mask)
{
	__atomic_store_n(&__cpu_present_mask.bits[0], mask->bits[0], __ATOMIC_RELAXED);
}

void cpuhp_possible_mask_init(const struct cpumask *mask)
{
	__atomic_store_n(&__cpu_possible_mask.bits[0], mask->bits[0], __ATOMIC_RELAXED);
}
