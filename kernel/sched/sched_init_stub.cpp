// Set-up of the scheduler until it exists: the boot task is the only task (empty).
#include "../../init/start_calls.h"

void sched_init(void)
{
}

void sched_init_smp(void)
{
}
