// Interim CPU bookkeeping until SMP bring-up exists: the running CPU is 0. The CPU masks are in
// cpu_masks_interim.cpp; the preemption counter is the scheduler's (kernel/sched/preempt.cpp).
#include <zantor/cpumask.h>
#include <zantor/percpu.h>
#include <zantor/smp.h>

unsigned int raw_smp_processor_id(void)
{
	return 0;
}
