// Interim CPU masks until hot-plug exists: one CPU (0) that is possible, present, online and
// active; each CPU its own sibling. Host tests change them through their shim.
#include <zantor/atomic.h>
#include <zantor/cpumask.h>
#include <zantor/percpu.h>

unsigned int nr_cpu_ids = 1;
struct cpumask __cpu_possible_mask = CPU_MASK_CPU0;
struct cpumask __cpu_present_mask = CPU_MASK_CPU0;
struct cpumask __cpu_online_mask = CPU_MASK_CPU0;
struct cpumask __cpu_active_mask = CPU_MASK_CPU0;
struct cpumask __cpu_dying_mask = CPU_MASK_NONE;
struct cpumask __cpu_enabled_mask = CPU_MASK_CPU0;
atomic_t __num_online_cpus = ATOMIC_INIT(1);

percpu_slots<cpumask_t> cpu_sibling_map = { {
	{ { 1UL << 0 } }, { { 1UL << 1 } }, { { 1UL << 2 } }, { { 1UL << 3 } },
	{ { 1UL << 4 } }, { { 1UL << 5 } }, { { 1UL << 6 } }, { { 1UL << 7 } },
} };
