// Set-up of processes until their subsystem exists: process caches, namespaces
// and signal queues (all empty). The task cache is kernel/fork.cpp's.
#include "../init/start_calls.h"

void task_stack_end_guard_set(void)
{
}

void proc_caches_init(void)
{
}

void signals_init(void)
{
}
