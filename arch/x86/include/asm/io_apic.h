// The I/O APICs as the rest of the kernel sees them: the number of global system interrupts
// they serve and whether the firmware described one through ACPI.
#pragma once

#include <zantor/types.h>

// One above the highest global system interrupt of any registered I/O APIC (0 without one).
extern unsigned int gsi_top;
// Set when the ACPI tables describe an I/O APIC.
extern bool acpi_ioapic;
