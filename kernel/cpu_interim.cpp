// Interim CPU bookkeeping until SMP bring-up and hot-plug exist: one CPU (0) that is
// possible, present and online; the preemption counter; each CPU its own sibling.
#include <zantor/cpumask.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>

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

static DEFINE_PER_CPU(int, preempt_counter);

unsigned int raw_smp_processor_id(void)
{
	return 0;
}

int *preempt_count_ptr(void)
{
	return per_cpu_ptr(&preempt_counter, raw_smp_processor_id());
}

void preempt_count_add(int val)
{
	int *count = preempt_count_ptr();
	WRITE_ONCE(*count, *count + val);
}

void preempt_count_sub(int val)
{
	int *count = preempt_count_ptr();
	int now = *count - val;
	WRITE_ONCE(*count, now);
	if (now == 0 && preempt_count_reached_zero)
		preempt_count_reached_zero();
}
