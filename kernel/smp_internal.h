// What the cross-CPU calls and the secondary-CPU bring-up use from the scheduler, the
// architecture and the CPU bring-up requests.
#pragma once

#include <zantor/smp.h>

// Scheduler: whether a CPU needs the interrupt (a CPU polling in its idle loop only gets its
// need-resched flag set), waking an idle CPU, and running a list of remote wake-up records.
bool idle_ipi_needed(int cpu);
void cpu_wake_if_idle(int cpu);
void remote_wakeups_run(struct csd_record *list);

// Architecture: the end of the bring-up of all CPUs, and turning SMP support off.
void platform_smp_cpus_done(unsigned int max_cpus);
void smp_support_disable(void);

// Brings up to count present CPUs online at start-up.
void cpuhp_bringup_present(unsigned int count);
