// CPU bookkeeping of the hot-plug code: the writers of the CPU masks (readers use
// <zantor/cpumask.h>) and the boot CPU's start-up marks.
#pragma once

#include <zantor/cpumask.h>

// Sets or clears the CPU's online bit; the online count follows only a real change.
void cpu_online_mark(unsigned int cpu, bool online);
// Whole-mask copies made by the architecture's start-up.
void cpuhp_present_mask_init(const struct cpumask *mask);
void cpuhp_possible_mask_init(const struct cpumask *mask);

// Start-up: the boot CPU is online, active, present and possible; its hot-plug state is online.
void boot_cpu_mark(void);
void boot_cpu_hotplug_mark(void);
