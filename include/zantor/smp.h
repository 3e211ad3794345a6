// The number of the CPU the caller runs on. Callers that act on the answer keep preemption
// disabled so that it stays true.
#pragma once

constexpr unsigned int NR_CPUS = 8;

// Out of line for now: 0 until the secondary CPUs come up (host tests: a per-thread number).
unsigned int raw_smp_processor_id(void);

#define smp_processor_id() raw_smp_processor_id()
