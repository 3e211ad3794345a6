// The least firmware-table lookup the HPET needs while no ACPI table layer exists: the root
// pointer in the EBDA's first KiB or the BIOS area 0xE0000-0xFFFFF, the RSDT (or, from
// revision 2, the XSDT) entry by entry, and the first "HPET" table. Every table is checksummed
// and read only inside its mapped length; anything malformed means "no HPET".
#include <asm/fixmap.h>
#include <asm/hpet.h>
#include <zantor/printk.h>
#include <zantor/string.h>

#include "acpi_tables_min.h"

constexpr u32 ACPI_HEADER_SIZE = 36;
constexpr u32 RSDP_V1_SIZE = 20;
constexpr u32 RSDP_V2_SIZE = 36;
// Far more entries than any firmware lists; bounds the walk of a corrupt table.
constexpr u32 ACPI_MAX_ENTRIES = 256;

// Firmware areas and tables through the start-up mapping windows (at most 64 pages each).
static const void *native_acpi_map(phys_addr_t pa, u32 len)
{
	return acpi_boot_table_map(pa, len);
}

static void native_acpi_unmap(const void *va, u32 len)
{
	acpi_boot_table_unmap((void *)va, len);
}

const struct acpi_min_ops native_acpi_min_ops = {
	.map = native_acpi_map,
	.unmap = native_acpi_unmap,
};
const struct acpi_min_ops *acpi_min = &native_acpi_min_ops;

static u32 get_u32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static u64 get_u64(const u8 *p) { return get_u32(p) | (u64)get_u32(p + 4) << 32; }

static bool acpi_sum_ok(const u8 *p, u32 len)
{
	u8 sum = 0;
	for (u32 i = 0; i < len; i++)
		sum = (u8)(sum + p[i]);
	return sum == 0;
}

// A root pointer at p (len bytes mapped from there): 0 and the root table's address and
// whether it is an XSDT, or -1.
int acpi_rsdp_check(const u8 *p, u32 len, u64 *root, bool *xsdt)
{
	if (len < RSDP_V1_SIZE || memcmp(p, "RSD PTR ", 8) || !acpi_sum_ok(p, RSDP_V1_SIZE))
		return -1;
	u8 revision = p[15];
	if (revision >= 2) {
		if (len < RSDP_V2_SIZE)
			return -1;
		u32 length = get_u32(p + 20);
		if (length < RSDP_V2_SIZE || length > len || !acpi_sum_ok(p, length))
			return -1;
		*root = get_u64(p + 24);
		*xsdt = true;
		return 0;
	}
	*root = get_u32(p + 16);
	*xsdt = false;
	return 0;
}

// Searches [start, start + len) in 16-byte steps.
static bool acpi_rsdp_scan(phys_addr_t start, u32 len, u64 *root, bool *xsdt)
{
	const u8 *area = (const u8 *)acpi_min->map(start, len);
	if (!area)
		return false;
	bool found = false;
	for (u32 off = 0; off + RSDP_V1_SIZE <= len && !found; off += 16)
		found = acpi_rsdp_check(area + off, len - off, root, xsdt) == 0;
	acpi_min->unmap(area, len);
	return found;
}

bool acpi_rsdp_find(u64 *root, bool *xsdt)
{
	// The BIOS data area holds the EBDA's segment at 0x40E.
	const u8 *bda = (const u8 *)acpi_min->map(0x40e, 2);
	if (bda) {
		phys_addr_t ebda = (phys_addr_t)(bda[0] | bda[1] << 8) << 4;
		acpi_min->unmap(bda, 2);
		if (ebda >= 0x400 && ebda < 0xa0000 && acpi_rsdp_scan(ebda, 1024, root, xsdt))
			return true;
	}
	return acpi_rsdp_scan(0xe0000, 0x20000, root, xsdt);
}

// Maps a whole table after checking its header: null when it cannot be mapped, is shorter
// than a header or fails its checksum. *len is the mapped length.
static const u8 *acpi_table_map(u64 pa, u32 *len)
{
	if (pa > ~(phys_addr_t)0)
		return nullptr;
	const u8 *hdr = (const u8 *)acpi_min->map((phys_addr_t)pa, ACPI_HEADER_SIZE);
	if (!hdr)
		return nullptr;
	u32 length = get_u32(hdr + 4);
	acpi_min->unmap(hdr, ACPI_HEADER_SIZE);
	if (length < ACPI_HEADER_SIZE)
		return nullptr;
	const u8 *t = (const u8 *)acpi_min->map((phys_addr_t)pa, length);
	if (!t)
		return nullptr;
	if (!acpi_sum_ok(t, length)) {
		acpi_min->unmap(t, length);
		return nullptr;
	}
	*len = length;
	return t;
}

unsigned long acpi_hpet_table_parse(const u8 *t, u32 len)
{
	constexpr u32 hpet_table_size = 56;
	if (len < hpet_table_size)
		return 0;
	u32 id = get_u32(t + 36);
	// Address space 0 is memory.
	if (t[40] != 0) {
		pr_warn("ACPI: HPET timers must be located in memory.\n");
		return 0;
	}
	u64 base = get_u64(t + 44);
	if (!base || base > 0xffffffffULL - 0x3ff) {
		pr_warn("ACPI: HPET id: %#x base: %#lx is invalid\n", id, (unsigned long)base);
		return 0;
	}
	pr_info("ACPI: HPET id: %#x base: %#lx\n", id, (unsigned long)base);
	return (unsigned long)base;
}

unsigned long acpi_hpet_address_find(void)
{
	u64 root;
	bool xsdt;
	if (!acpi_rsdp_find(&root, &xsdt))
		return 0;
	u32 root_len;
	const u8 *rt = acpi_table_map(root, &root_len);
	if (!rt)
		return 0;
	if (memcmp(rt, xsdt ? "XSDT" : "RSDT", 4)) {
		acpi_min->unmap(rt, root_len);
		return 0;
	}
	u32 entry_size = xsdt ? 8 : 4;
	u32 entries = (root_len - ACPI_HEADER_SIZE) / entry_size;
	if (entries > ACPI_MAX_ENTRIES)
		entries = ACPI_MAX_ENTRIES;
	unsigned long base = 0;
	for (u32 i = 0; i < entries; i++) {
		const u8 *e = rt + ACPI_HEADER_SIZE + i * entry_size;
		u64 pa = xsdt ? get_u64(e) : get_u32(e);
		u32 len;
		const u8 *t = acpi_table_map(pa, &len);
		if (!t)
			continue;
		bool is_hpet = !memcmp(t, "HPET", 4);
		if (is_hpet)
			base = acpi_hpet_table_parse(t, len);
		acpi_min->unmap(t, len);
		if (is_hpet)
			break;
	}
	acpi_min->unmap(rt, root_len);
	return base;
}
