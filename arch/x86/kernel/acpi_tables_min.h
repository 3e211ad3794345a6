// The minimal firmware-table lookup: mapping through an operations record (host fixtures
// supply their own) and the steps of the walk.
#pragma once

#include <zantor/types.h>

struct acpi_min_ops {
	// Maps len bytes of physical memory for reading; null when they cannot be reached.
	const void *(*map)(phys_addr_t pa, u32 len);
	void (*unmap)(const void *va, u32 len);
};
extern const struct acpi_min_ops native_acpi_min_ops;
extern const struct acpi_min_ops *acpi_min;

int acpi_rsdp_check(const u8 *p, u32 len, u64 *root, bool *xsdt);
bool acpi_rsdp_find(u64 *root, bool *xsdt);
unsigned long acpi_hpet_table_parse(const u8 *t, u32 len);
