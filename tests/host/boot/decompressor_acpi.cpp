// ACPI root pointer lookup: loader value, EFI configuration tables (32- and 64-bit), BIOS scan.
#include "decompressor_fakes.h"

namespace {

const u8 ACPI_20_GUID[16] = { 0x71, 0xE8, 0x68, 0x88, 0xF1, 0xE4, 0xD3, 0x11,
			      0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 };
const u8 ACPI_10_GUID[16] = { 0x30, 0x2D, 0x9D, 0xEB, 0x88, 0x2D, 0xD3, 0x11,
			      0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D };
const u8 OTHER_GUID[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

void put32(u32 addr, u32 v)
{
	memcpy(fake_phys(addr), &v, 4);
}

u8 sum(const u8 *p, int n)
{
	u8 s = 0;
	while (n--)
		s += *p++;
	return s;
}

// A root pointer at addr; a revision of 2 or more gets the extended checksum, right or wrong.
void put_rsdp(u32 addr, u8 revision = 0, bool good_xsum = true)
{
	u8 *p = fake_phys(addr);
	memset(p, 0, 36);
	memcpy(p, "RSD PTR ", 8);
	memcpy(p + 9, "ZANTOR", 6);
	p[15] = revision;
	p[20] = 36;
	p[8] = (u8)-sum(p, 20);
	if (revision >= 2)
		p[32] = (u8)(-sum(p, 36) + (good_xsum ? 0 : 1));
}

void fix_checksum(u32 addr)
{
	u8 *p = fake_phys(addr);
	p[8] = 0;
	p[8] = (u8)-sum(p, 20);
}

class Rsdp : public ::testing::Test {
protected:
	boot_params bp;
	u64 found = 0;
	void SetUp() override
	{
		fake_reset(&bp);
		serial_port_base = 0x3F8;
	}
	bool lookup()
	{
		return !boot_halts([&] { found = acpi_find_rsdp(&bp); });
	}
	void set_ebda(u16 segment) { memcpy(fake_phys(0x40E), &segment, 2); }
	void set_firmware(const char *sig, u32 systab)
	{
		memcpy(bp.firmware_info.loader_signature, sig, 4);
		bp.firmware_info.systab = systab;
	}
	// Configuration table at 0x60000 with the given entries; system table at 0x50000.
	void put_config(bool efi64, const std::vector<std::pair<const u8 *, u64>> &entries)
	{
		const u32 systab = 0x50000, tables = 0x60000;
		u32 stride = efi64 ? 24 : 20;
		put32(systab + (efi64 ? 0x68 : 0x40), (u32)entries.size());
		put32(systab + (efi64 ? 0x70 : 0x44), tables);
		for (size_t i = 0; i < entries.size(); i++) {
			u32 e = tables + (u32)i * stride;
			memcpy(fake_phys(e), entries[i].first, 16);
			put32(e + 16, (u32)entries[i].second);
			if (efi64)
				put32(e + 20, (u32)(entries[i].second >> 32));
		}
		set_firmware(efi64 ? "EL64" : "EL32", systab);
	}
};

TEST_F(Rsdp, LoaderValueIsReturnedWithoutLooking)
{
	bp.acpi_rsdp_address = 0x123456789ull;
	set_firmware("EL32", 0);   // would halt if consulted
	put_rsdp(0xE0000);
	EXPECT_TRUE(lookup());
	EXPECT_EQ(found, 0x123456789ull);
	EXPECT_EQ(serial_output(), "");
}

TEST_F(Rsdp, BiosScanPrefersTheExtendedBiosDataArea)
{
	set_ebda(0x9FC0);
	put_rsdp(0x9FC00 + 0x40);
	put_rsdp(0xE0000);
	EXPECT_TRUE(lookup());
	EXPECT_EQ(found, 0x9FC40u);
	EXPECT_EQ(serial_output(), "No EFI environment detected.\r\n");
}

TEST_F(Rsdp, BiosScanRows)
{
	struct row {
		const char *name;
		std::function<void()> setup;
		u64 expect;
	} rows[] = {
		// A pointer at 0x400 covers 0x40E itself: its checksum is redone around the segment.
		{ "EBDA segment 0x40 is not scanned",
		  [&] { put_rsdp(0x400); set_ebda(0x40); fix_checksum(0x400); }, 0 },
		{ "EBDA segment 0x41 is scanned", [&] { set_ebda(0x41); put_rsdp(0x410); }, 0x410 },
		{ "match beyond the EBDA's first KiB is missed",
		  [&] { set_ebda(0x9000); put_rsdp(0x90400); }, 0 },
		{ "last paragraph of the BIOS area", [&] { put_rsdp(0xFFFF0); }, 0xFFFF0 },
		{ "revision 2 with a bad extended checksum is skipped",
		  [&] { put_rsdp(0xE0010, 2, false); put_rsdp(0xE0040, 2, true); }, 0xE0040 },
		{ "revision 0 ignores the extended checksum",
		  [&] { put_rsdp(0xE0010, 0); fake_phys(0xE0010)[32] = 0x55; }, 0xE0010 },
		{ "bad checksum", [&] { put_rsdp(0xE0010); fake_phys(0xE0010)[8]++; }, 0 },
		{ "off the 16-byte grid", [&] { put_rsdp(0xE0018); }, 0 },
		{ "nothing anywhere", [] {}, 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		fake_reset(&bp);
		r.setup();
		EXPECT_TRUE(lookup());
		EXPECT_EQ(found, r.expect);
	}
}

TEST_F(Rsdp, EfiTablePrefersAcpi20)
{
	for (bool efi64 : { false, true }) {
		SCOPED_TRACE(efi64 ? "64-bit" : "32-bit");
		fake_reset(&bp);
		serial_port_base = 0x3F8;
		put_rsdp(0xE0000);
		put_config(efi64, { { OTHER_GUID, 0x7000 }, { ACPI_10_GUID, 0x8000 },
				    { ACPI_20_GUID, 0x9000 } });
		EXPECT_TRUE(lookup());
		EXPECT_EQ(found, 0x9000u);
		EXPECT_EQ(serial_output(), "");

		put_config(efi64, { { OTHER_GUID, 0x7000 }, { ACPI_10_GUID, 0x8000 } });
		EXPECT_TRUE(lookup());
		EXPECT_EQ(found, 0x8000u);
	}
}

TEST_F(Rsdp, EfiMissesFallBackToTheBiosScan)
{
	struct row {
		const char *name;
		std::function<void()> setup;
		const char *log;
	} rows[] = {
		{ "no ACPI entry", [&] { put_config(false, { { OTHER_GUID, 0x7000 } }); },
		  "Error getting RSDP address.\r\n" },
		{ "64-bit entry above 4 GiB",
		  [&] { put_config(true, { { ACPI_20_GUID, 0x100009000ull }, { ACPI_10_GUID, 0x8000 } }); },
		  "Error: EFI config table entry located above 4GB.\r\nError getting RSDP address.\r\n" },
		{ "system table above 4 GiB",
		  [&] { put_config(false, { { ACPI_20_GUID, 0x9000 } }); bp.firmware_info.systab_hi = 1; },
		  "EFI system table is located above 4GB and cannot be accessed.\r\n" },
		{ "memory map above 4 GiB",
		  [&] { put_config(true, { { ACPI_20_GUID, 0x9000 } }); bp.firmware_info.memmap_hi = 1; },
		  "EFI system table is located above 4GB and cannot be accessed.\r\n" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		fake_reset(&bp);
		serial_port_base = 0x3F8;
		put_rsdp(0xE0000);
		r.setup();
		EXPECT_TRUE(lookup());
		EXPECT_EQ(found, 0xE0000u);
		EXPECT_EQ(serial_output(), r.log);
	}
}

TEST_F(Rsdp, AdvertisedEfiWithoutTablesHalts)
{
	set_firmware("EL32", 0);
	EXPECT_FALSE(lookup());
	EXPECT_EQ(serial_output(), "EFI system table not found." +
		  error_text("EFI support advertised, but unable to locate system table."));

	fake_reset(&bp);
	serial_port_base = 0x3F8;
	set_firmware("EL64", 0x50000);   // system table with a zero configuration-table address
	EXPECT_FALSE(lookup());
	EXPECT_EQ(serial_output(), error_text("EFI config table not found."));
}

} // namespace
