// The vector reservations of the ISA set-up while the vector allocator's domain is not built:
// the legacy vectors stay where the ISA set-up put them.
#include <asm/apic.h>

void lapic_reserve_system_vectors(void)
{
}
