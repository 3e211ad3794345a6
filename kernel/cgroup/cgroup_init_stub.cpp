// Set-up of control groups and cpusets until they exist (empty).
#include "../../init/start_calls.h"

void cgroup_init_early(void)
{
}

void cgroup_init(void)
{
}

void cpuset_init(void)
{
}

void cpuset_init_smp(void)
{
}
