// Stand-ins for what the cross-CPU calls expect of others until those exist: one CPU runs, so
// no CPU is brought up or woken from idle.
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

void platform_smp_cpus_done(unsigned int)
{
}

void smp_support_disable(void)
{
}
