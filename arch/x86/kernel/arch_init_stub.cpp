// Architecture set-up calls of start-up until their owners land: the boot CPU's SMP identity,
// the text-poking area, the step after ACPI and kernel write protection (empty); the trap step.
#include <asm/traps.h>

#include "../../../init/start_calls.h"

void smp_processor_identity_setup(void)
{
}

void smp_prepare_boot_cpu(void)
{
}

void trap_init(void)
{
	trap_table_init();
}

void text_poke_area_init(void)
{
}

void arch_post_acpi_subsys_init(void)
{
}

void rodata_write_protect(void)
{
}
