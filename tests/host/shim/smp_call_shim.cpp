// Cross-CPU calls for host tests without the call queues: a host test process has no other
// CPU to interrupt, so each CPU of the mask has the function run here, one after the other.
// A member of its own, so that tests linking the real queues keep them.
#include <zantor/cpumask.h>
#include <zantor/smp.h>

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	(void)wait;
	unsigned int cpu;
	for_each_cpu(cpu, mask)
		func(info);
}
