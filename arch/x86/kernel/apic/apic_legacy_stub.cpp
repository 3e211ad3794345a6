// Local APIC and I/O APIC start-up pieces the ISA set-up calls while the APIC registers are not
// mapped: the PIC's interrupts keep reaching the CPU through the firmware's virtual wire.
#include <asm/apic.h>
#include <asm/io_apic.h>


void lapic_init_virtual_wire(void)
{
}

void lapic_reserve_system_vectors(void)
{
}
