// ACPI root pointer lookup of the boot image.
#pragma once

#include "boot.h"

// Root system description pointer, in the layout the firmware publishes.
struct __packed acpi_rsdp {
	char signature[8];   // "RSD PTR "
	u8 checksum;         // over the first 20 bytes
	char oem_id[6];
	u8 revision;         // 2 or more: the extended fields below are valid
	u32 rsdt_address;
	u32 length;
	u64 xsdt_address;
	u8 extended_checksum; // over the first 36 bytes
	u8 reserved[3];
};
static_assert(sizeof(struct acpi_rsdp) == 36);
static_assert(__builtin_offsetof(struct acpi_rsdp, revision) == 15);
constexpr u32 ACPI_RSDP_CHECKSUM_LENGTH = 20;
constexpr u32 ACPI_RSDP_XCHECKSUM_LENGTH = 36;

// Physical address of the root pointer (0 when none was found): the loader's value, else the
// EFI configuration table, else the BIOS areas.
u64 acpi_find_rsdp(struct boot_params *bp);
