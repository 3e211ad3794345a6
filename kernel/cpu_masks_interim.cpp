// Interim CPU masks until hot-plug exists: one CPU (0) that is possible, present, online and
// active, its own sibling. Host tests change them through their shim.
#include <zantor/atomic.h>
#include <zantor/cpumask.h>
#include <zantor/percpu.h>

// Every CPU id is allowed until the topology code finishes the possible CPUs and lowers it to
// their count (the firmware's CPUs are refused beyond it).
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
