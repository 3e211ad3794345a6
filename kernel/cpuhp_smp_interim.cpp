// Stand-ins for what the cross-CPU calls expect of others until those exist: one CPU runs, so
// no CPU is brought up or woken from idle, and no workqueue runs calls yet.
#include <zantor/err.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/sched.h>
#include <zantor/smp.h>

#include "smp_internal.h"

void cpuhp_bringup_present(unsigned int)
{
}

void cpu_wake_if_idle(int)
{
}

// Remote wake-up records are queued only across CPUs, so none arrives yet.
void wakeups_pending_run(struct csd_record *list)
{
	while (list) {
		struct csd_record *next = list->next;
		struct task_struct *p = container_of((struct ll_node *)list, struct task_struct, wake_entry.node);
		wake_up_process(p);
		list = next;
	}
}

void platform_smp_cpus_done(unsigned int)
{
}

void smp_support_disable(void)
{
}

// Until the system workqueue exists the function runs in the caller, held on the CPU, which
// can only be the current one: the others are offline. No hypervisor interface pins virtual
// CPUs yet, so phys changes nothing.
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys)
{
	(void)phys;
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;
	migrate_disable();
	int ret = -ENXIO;
	if (cpu == smp_processor_id())
		ret = func(par);
	migrate_enable();
	return ret;
}
