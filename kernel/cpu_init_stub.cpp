// Set-up of the CPUs' bring-up until the architecture's part exists: nothing to prepare (empty).
#include "../init/start_calls.h"

void smp_prepare_cpus_bounded(void)
{
}
