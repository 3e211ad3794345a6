// The start-up sequence's CPU calls: the boot CPU's marks, the call queues and the bring-up of
// the secondary CPUs are the hot-plug code's; preparing the CPUs for bring-up is the
// architecture's and empty until it exists.
#include <zantor/cpu.h>
#include <zantor/smp.h>

#include "../init/start_calls.h"

void boot_cpu_mark_online(void)
{
	boot_cpu_mark();
}

void boot_cpu_hotplug_init(void)
{
	boot_cpu_hotplug_mark();
}

void call_function_init(void)
{
	csd_queues_setup();
}

void smp_bring_up_secondaries(void)
{
	smp_bringup_secondaries();
}

void smp_prepare_cpus_bounded(void)
{
}
