// Set-up of RCU until it exists (empty).
#include "../init/start_calls.h"

void rcu_init(void)
{
}

void srcu_init(void)
{
}

void rcu_scheduler_starting(void)
{
}

void rcu_end_boot_expedited(void)
{
}

void proc_irq_dirs_init(void)
{
}
