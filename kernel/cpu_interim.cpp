// Interim CPU bookkeeping until SMP bring-up exists: the running CPU is 0, and the preemption
// counter. The CPU masks are in cpu_masks_interim.cpp.
#include <zantor/cpumask.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>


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
