// Set-up of workqueues and RCU until they exist (empty).
#include "../init/start_calls.h"

void workqueue_init_early(void)
{
}

void workqueue_init(void)
{
}

void workqueue_init_topology(void)
{
}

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
