// Set-up of CPU hot-plug and cross-CPU calls until they exist: one CPU, nothing to bring up (empty).
#include "../init/start_calls.h"

void boot_cpu_mark_online(void)
{
}

void nr_cpu_ids_setup(void)
{
}

void boot_cpu_hotplug_init(void)
{
}

void call_function_init(void)
{
}

void smp_prepare_cpus_bounded(void)
{
}

void smp_bring_up_secondaries(void)
{
}
