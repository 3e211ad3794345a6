// Even grouping of CPUs (interrupt vectors, hardware queues): hyper-thread siblings stay together,
// present CPUs are spread before possible-but-absent ones.
#pragma once

#include <zantor/cpumask.h>

// A newly allocated array of numgrps masks (the caller frees it with kfree) and in *nummasks
// how many were filled; null for 0 groups or when memory runs out.
[[nodiscard]] struct cpumask *group_cpus_evenly(unsigned int numgrps, unsigned int *nummasks);
