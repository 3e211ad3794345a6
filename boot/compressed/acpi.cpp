// ACPI root pointer lookup: loader value, then the EFI configuration table, then the BIOS areas
// (extended BIOS data area, then 0xE0000-0xFFFFF).
#include "acpi.h"
#include "bootlib.h"
#include "console.h"

enum efi_kind { EFI_NONE, EFI_32, EFI_64 };

struct efi_guid {
	u8 b[16];
};

// GUIDs in their in-memory (mixed-endian) form.
static constexpr struct efi_guid ACPI_20_TABLE_GUID = { {
	0x71, 0xE8, 0x68, 0x88, 0xF1, 0xE4, 0xD3, 0x11,
	0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 } };
static constexpr struct efi_guid ACPI_TABLE_GUID = { {
	0x30, 0x2D, 0x9D, 0xEB, 0x88, 0x2D, 0xD3, 0x11,
	0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } };

// Published system-table offsets of the configuration-table count and address.
constexpr u32 EFI32_SYSTAB_NR_TABLES = 0x40, EFI32_SYSTAB_TABLES = 0x44;
constexpr u32 EFI64_SYSTAB_NR_TABLES = 0x68, EFI64_SYSTAB_TABLES = 0x70;
constexpr u32 EFI32_CONFIG_ENTRY_SIZE = 20, EFI64_CONFIG_ENTRY_SIZE = 24;

static u32 read_u32(u32 phys)
{
	u32 v;
	memcpy(&v, boot_phys_ptr(phys), sizeof(v));
	return v;
}

static enum efi_kind efi_get_kind(const struct firmware_info *fi)
{
	enum efi_kind kind = EFI_NONE;

	if (!memcmp(fi->loader_signature, "EL64", 4)) {
		kind = EFI_64;
	} else if (!memcmp(fi->loader_signature, "EL32", 4)) {
		kind = EFI_32;
	} else {
		boot_puts("No EFI environment detected.\n");
	}
	if (fi->systab_hi || fi->memmap_hi) {
		boot_puts("EFI system table is located above 4GB and cannot be accessed.\n");
		kind = EFI_NONE;
	}
	return kind;
}

// Pointer of the first configuration-table entry with this GUID; 0 when there is none, or when
// the matching entry lies above 4 GiB (*stop is then set).
static u32 efi_find_table(u32 tables, u32 count, enum efi_kind kind,
			  const struct efi_guid *guid, bool *stop)
{
	u32 stride = kind == EFI_64 ? EFI64_CONFIG_ENTRY_SIZE : EFI32_CONFIG_ENTRY_SIZE;

	for (u32 i = 0; i < count; i++) {
		u32 entry = tables + i * stride;
		if (memcmp(boot_phys_ptr(entry), guid->b, sizeof(guid->b)))
			continue;
		if (kind == EFI_64 && read_u32(entry + 20)) {
			boot_puts("Error: EFI config table entry located above 4GB.\n");
			*stop = true;
			return 0;
		}
		return read_u32(entry + 16);
	}
	return 0;
}

static u32 efi_find_rsdp(const struct firmware_info *fi, enum efi_kind kind)
{
	u32 systab = fi->systab;
	if (!systab) {
		boot_puts("EFI system table not found.");
		boot_error("EFI support advertised, but unable to locate system table.");
	}

	u32 count, tables;
	if (kind == EFI_64) {
		count = read_u32(systab + EFI64_SYSTAB_NR_TABLES);
		tables = read_u32(systab + EFI64_SYSTAB_TABLES);
	} else {
		count = read_u32(systab + EFI32_SYSTAB_NR_TABLES);
		tables = read_u32(systab + EFI32_SYSTAB_TABLES);
	}
	if (!tables)
		boot_error("EFI config table not found.");

	bool stop = false;
	u32 rsdp = efi_find_table(tables, count, kind, &ACPI_20_TABLE_GUID, &stop);
	if (!rsdp && !stop)
		rsdp = efi_find_table(tables, count, kind, &ACPI_TABLE_GUID, &stop);
	return rsdp;
}

static u8 checksum(const u8 *p, u32 len)
{
	u8 sum = 0;
	while (len--)
		sum += *p++;
	return sum;
}

static bool rsdp_valid(const struct acpi_rsdp *r)
{
	if (memcmp(r->signature, "RSD PTR ", 8))
		return false;
	if (checksum((const u8 *)r, ACPI_RSDP_CHECKSUM_LENGTH))
		return false;
	if (r->revision >= 2 && checksum((const u8 *)r, ACPI_RSDP_XCHECKSUM_LENGTH))
		return false;
	return true;
}

static u32 scan_rsdp(u32 start, u32 length)
{
	for (u32 a = start; a < start + length; a += 16)
		if (rsdp_valid((const struct acpi_rsdp *)boot_phys_ptr(a)))
			return a;
	return 0;
}

constexpr u32 BIOS_EBDA_SEGMENT_PTR = 0x40E;
constexpr u32 EBDA_SCAN_LENGTH = 1024;
constexpr u32 BIOS_AREA_START = 0xE0000, BIOS_AREA_END = 0x100000;

static u32 bios_find_rsdp()
{
	u16 segment;
	memcpy(&segment, boot_phys_ptr(BIOS_EBDA_SEGMENT_PTR), sizeof(segment));

	u32 rsdp = 0;
	// Segments up to 0x40 would point into the interrupt table and BIOS data area.
	if (segment > 0x40)
		rsdp = scan_rsdp((u32)segment * 16, EBDA_SCAN_LENGTH);
	if (!rsdp)
		rsdp = scan_rsdp(BIOS_AREA_START, BIOS_AREA_END - BIOS_AREA_START);
	return rsdp;
}

u64 acpi_find_rsdp(struct boot_params *bp)
{
	if (bp->acpi_rsdp_address)
		return bp->acpi_rsdp_address;

	enum efi_kind kind = efi_get_kind(&bp->firmware_info);
	if (kind != EFI_NONE) {
		u32 rsdp = efi_find_rsdp(&bp->firmware_info, kind);
		if (rsdp)
			return rsdp;
		boot_puts("Error getting RSDP address.\n");
	}
	return bios_find_rsdp();
}
