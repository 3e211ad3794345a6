// Set-up of RCU until it exists (empty).
#include "../init/start_calls.h"

void srcu_init(void)
{
}

void proc_irq_dirs_init(void)
{
}
