// Start-up of the interrupt layer: the legacy descriptors and the architecture's early set-up,
// from the boot pool while the general allocator does not run yet.
#include <zantor/irq_alloc.h>
#include <zantor/irqdesc.h>

#include "../../init/start_calls.h"

void early_irq_init(void)
{
	irq_boot_pool_enabled = true;
	irq_descriptors_init();
}
