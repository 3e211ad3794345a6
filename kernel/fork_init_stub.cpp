// Set-up of processes until their subsystem exists: the stack-end guard (empty). The task
// cache is kernel/fork.cpp's.
#include "../init/start_calls.h"

void task_stack_end_guard_set(void)
{
}
