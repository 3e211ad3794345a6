// Set-up steps whose subsystems do not exist yet (empty).
#include "../init/start_calls.h"

void proc_irq_dirs_init(void)
{
}
