// The ACPI root pointer (RSDP) address the boot loader handed over, kept for the table code.
#include <asm/acpi.h>

// Two halves: a 64-bit store is not one instruction on this CPU.
static u32 acpi_rsdp_lo, acpi_rsdp_hi;

void acpi_root_pointer_set(u64 addr)
{
	acpi_rsdp_lo = (u32)addr;
	acpi_rsdp_hi = (u32)(addr >> 32);
}

u64 acpi_root_pointer_get(void)
{
	return ((u64)acpi_rsdp_hi << 32) | acpi_rsdp_lo;
}
