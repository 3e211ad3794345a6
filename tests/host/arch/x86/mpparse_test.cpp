// MP-table reader over a fake low memory: floating-pointer scan, header checks, entry walk,
// default configurations, and the I/O APIC and interrupt-source registration it feeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/topology.h>

#include "shim.h"

namespace {

constexpr size_t FAKE_MEM = 0x100000;
std::vector<u8> mem(FAKE_MEM);
std::vector<phys_addr_t> reserved;
std::vector<std::pair<u32, bool>> cpus;
u16 fake_elcr;
u32 fake_ioapic_version = 0x00170020;  // 24 entries, version 0x20

const void *fake_map(phys_addr_t addr, size_t len)
{
	return addr < FAKE_MEM && len <= FAKE_MEM - addr ? &mem[addr] : nullptr;
}
void fake_unmap(const void *, size_t) {}
void fake_reserve(phys_addr_t addr, size_t) { reserved.push_back(addr); }
u8 fake_inb(u16 port) { return port == 0x4d0 ? (u8)fake_elcr : (u8)(fake_elcr >> 8); }
constexpr phys_addr_t NEW_TABLE_AT = 0x80000;
phys_addr_t fake_alloc_reserved(size_t, size_t) { return NEW_TABLE_AT; }
const mp_phys_ops fake_phys = { fake_map, fake_unmap, fake_reserve, fake_inb, fake_alloc_reserved };

int fake_io_map(unsigned int, phys_addr_t) { return 0; }
void fake_io_unmap(unsigned int) {}
u32 fake_io_read(unsigned int, unsigned int reg) { return reg == 1 ? fake_ioapic_version : 0; }
void fake_io_write(unsigned int, unsigned int, u32) {}
const ioapic_reg_ops fake_io = { fake_io_map, fake_io_unmap, fake_io_read, fake_io_write };

std::string log_text() { return shim_printk_text(); }
bool logged(const std::string &s) { return log_text().find(s) != std::string::npos; }

// Builds a floating pointer at mpf_at and, unless physptr is 0, a table of the given entries.
struct mp_fixture {
	phys_addr_t mpf_at = 0xf5a30;
	phys_addr_t table_at = 0xf5a40;
	u8 version = 4;
	u8 length = 1;
	u8 feature1 = 0;
	bool bad_mpf_checksum = false;
	std::vector<std::vector<u8>> entries;
	bool bad_table_checksum = false;
	char signature[5] = "PCMP";
	u8 table_version = 4;
	u32 lapic = 0xfee00000;
	int length_adjust = 0;

	void write()
	{
		mpf_intel mpf{};
		memcpy(mpf.signature, "_MP_", 4);
		mpf.physptr = feature1 ? 0 : (u32)table_at;
		mpf.length = length;
		mpf.version = version;
		mpf.feature1 = feature1;
		u8 sum = 0;
		for (size_t i = 0; i < sizeof(mpf); i++)
			sum = (u8)(sum + ((u8 *)&mpf)[i]);
		mpf.checksum = (u8)(-sum + (bad_mpf_checksum ? 1 : 0));
		memcpy(&mem[mpf_at], &mpf, sizeof(mpf));
		if (feature1)
			return;

		std::vector<u8> body;
		for (auto &e : entries)
			body.insert(body.end(), e.begin(), e.end());
		mpc_table t{};
		memcpy(t.signature, signature, 4);
		t.length = (u16)(sizeof(t) + body.size() + length_adjust);
		t.version = table_version;
		memcpy(t.oem, "BOCHSCPU", 8);
		memcpy(t.productid, "0.1         ", 12);
		t.lapic = lapic;
		memcpy(&mem[table_at], &t, sizeof(t));
		memcpy(&mem[table_at + sizeof(t)], body.data(), body.size());
		u8 tsum = 0;
		for (size_t i = 0; i < t.length; i++)
			tsum = (u8)(tsum + mem[table_at + i]);
		mem[table_at + 7] = (u8)(-tsum + (bad_table_checksum ? 1 : 0));
	}
};

std::vector<u8> cpu_entry(u8 id, u8 flags)
{
	std::vector<u8> e(20, 0);
	e[0] = MP_PROCESSOR;
	e[1] = id;
	e[2] = 0x14;
	e[3] = flags;
	return e;
}
std::vector<u8> bus_entry(u8 id, const char *type)
{
	std::vector<u8> e(8, ' ');
	e[0] = MP_BUS;
	e[1] = id;
	memcpy(&e[2], type, strlen(type));
	return e;
}
std::vector<u8> ioapic_mp_entry(u8 id, u32 addr)
{
	std::vector<u8> e = { MP_IOAPIC, id, 0x11, MPC_APIC_USABLE, 0, 0, 0, 0 };
	memcpy(&e[4], &addr, 4);
	return e;
}
std::vector<u8> intsrc_entry(u8 irq, u8 pin, u8 flags = 0)
{
	return { MP_INTSRC, MP_INT, flags, 0, 0, irq, 0, pin };
}

u8 sum_bytes(phys_addr_t at, size_t len)
{
	u8 sum = 0;
	for (size_t i = 0; i < len; i++)
		sum = (u8)(sum + mem[at + i]);
	return sum;
}

const mpc_intsrc *entry_at(phys_addr_t table, size_t offset)
{
	return (const mpc_intsrc *)&mem[table + offset];
}

void set_records(std::initializer_list<mpc_intsrc> records)
{
	irq_source_count = 0;
	for (const mpc_intsrc &r : records)
		irq_source_table[irq_source_count++] = r;
}

mpc_intsrc level_low_record(u8 irq, u8 pin)
{
	return { MP_INTSRC, MP_INT, 0x000f, 0, irq, 0, pin };
}

class MpTable : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		std::fill(mem.begin(), mem.end(), 0);
		reserved.clear();
		cpus.clear();
		fake_elcr = 0;
		mp_phys = &fake_phys;
		ioapic_regs = &fake_io;
		mpf_address = 0;
		mpf_present = false;
		mp_processor_count = 0;
		acpi_lapic = false;
		acpi_ioapic = false;
		mp_lapic_addr = 0;
		topology_platform = {};
		ioapic_count = 0;
		gsi_top = 0;
		irq_source_count = 0;
		memset(mp_bus_not_pci, 0, sizeof(mp_bus_not_pci));
		apic_verbosity = 0;
		update_mptable_enabled = false;
		alloc_mptable_enabled = false;
		new_table_length = 4096;
		new_table_phys = 0;
	}
	void scan_and_read()
	{
		mp_table_scan();
		mp_table_read(true);
		mp_table_read(false);
	}
};

} // namespace

// The reader's neighbours on the machine, replaced by the fakes above.
const mp_phys_ops *mp_phys = &fake_phys;
const ioapic_reg_ops *ioapic_regs = &fake_io;

static void fake_register_cpu(u32 apicid, u32, bool present)
{
	cpus.push_back({ apicid, present });
}
void (*mp_register_cpu_apic)(u32, u32, bool) = fake_register_cpu;

u32 mp_lapic_addr;
bool mp_pic_mode;
int apic_verbosity;
// xAPIC: I/O APIC IDs stay as the firmware gives them unless a test says otherwise.
u32 boot_cpu_lapic_version = 0x14;
void lapic_register_address(u32 address)
{
	mp_lapic_addr = address;
}

TEST_F(MpTable, QemuLikeTableRegistersCpusIoapicAndSources)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, CPU_ENABLED | CPU_BOOTPROCESSOR), cpu_entry(1, CPU_ENABLED), bus_entry(0, "ISA"),
		      ioapic_mp_entry(0, 0xfec00000), intsrc_entry(0, 2), intsrc_entry(1, 1), intsrc_entry(1, 1) };
	f.write();
	scan_and_read();

	EXPECT_TRUE(logged("found SMP MP-table at [mem 0x000f5a30-0x000f5a3f]"));
	EXPECT_TRUE(logged("Intel MultiProcessor Specification v1.4"));
	EXPECT_TRUE(logged("MPTABLE: APIC at: 0xFEE00000"));
	EXPECT_TRUE(logged("Processor #0 (Bootup-CPU)"));
	EXPECT_TRUE(logged("Processor #1\n"));
	EXPECT_TRUE(logged("IOAPIC[0]: apic_id 0, version 32, address 0xfec00000, GSI 0-23"));
	EXPECT_TRUE(logged("Processors: 2"));
	EXPECT_EQ(mp_lapic_addr, 0xfee00000u);
	ASSERT_EQ(cpus.size(), 2u);
	EXPECT_EQ(gsi_top, 24u);
	EXPECT_EQ(irq_source_count, 2);  // the duplicate source is ignored
	EXPECT_EQ(irq_source_table[0].dstirq, 2);
	EXPECT_EQ(reserved.size(), 2u);  // the pointer and the table
	EXPECT_TRUE(topology_platform.smp_config_found);
}

TEST_F(MpTable, FloatingPointerRejected)
{
	struct row {
		u8 length;
		bool bad_checksum;
		u8 version;
	} rows[] = { { 2, false, 4 }, { 1, true, 4 }, { 1, false, 2 } };
	for (const row &r : rows) {
		SetUp();
		mp_fixture f;
		f.length = r.length;
		f.bad_mpf_checksum = r.bad_checksum;
		f.version = r.version;
		f.entries = { cpu_entry(0, 3) };
		f.write();
		scan_and_read();
		EXPECT_FALSE(mpf_present) << (int)r.length << r.bad_checksum << (int)r.version;
		EXPECT_TRUE(cpus.empty());
	}
}

TEST_F(MpTable, HeaderErrorsDisableSmp)
{
	struct row {
		const char *sig;
		u8 version;
		u32 lapic;
		bool bad_checksum;
		const char *msg;
	} rows[] = {
		{ "PCMQ", 4, 0xfee00000, false, "MPTABLE: bad signature [PCMQ]!" },
		{ "PCMP", 4, 0xfee00000, true, "MPTABLE: checksum error!" },
		{ "PCMP", 3, 0xfee00000, false, "MPTABLE: bad table version (3)!!" },
		{ "PCMP", 4, 0, false, "MPTABLE: null local APIC address!" },
	};
	for (const row &r : rows) {
		SetUp();
		mp_fixture f;
		memcpy(f.signature, r.sig, 4);
		f.table_version = r.version;
		f.lapic = r.lapic;
		f.bad_table_checksum = r.bad_checksum;
		f.entries = { cpu_entry(0, 3) };
		f.write();
		scan_and_read();
		EXPECT_TRUE(logged(r.msg)) << r.msg;
		EXPECT_TRUE(logged("BIOS bug, MP table errors detected!...")) << r.msg;
		EXPECT_TRUE(logged("... disabling SMP support. (tell your hw vendor)")) << r.msg;
		EXPECT_FALSE(topology_platform.smp_config_found) << r.msg;
		EXPECT_TRUE(cpus.empty()) << r.msg;
	}
}

TEST_F(MpTable, EntryPastBaseLengthEndsWalk)
{
	mp_fixture f;
	// The processor entry claims 20 bytes but the table ends 12 bytes into it.
	f.entries = { cpu_entry(0, 3), bus_entry(0, "ISA"), cpu_entry(1, 1) };
	f.length_adjust = -8;
	f.write();
	scan_and_read();
	EXPECT_TRUE(logged("Your mptable is wrong, contact your HW vendor!"));
	EXPECT_EQ(cpus.size(), 1u);
}

TEST_F(MpTable, UnknownEntryTypeEndsWalk)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), { 9, 0, 0, 0, 0, 0, 0, 0 }, cpu_entry(1, 1) };
	f.write();
	scan_and_read();
	EXPECT_TRUE(logged("Your mptable is wrong, contact your HW vendor!"));
	EXPECT_TRUE(logged("type 9"));
	EXPECT_EQ(cpus.size(), 1u);
}

TEST_F(MpTable, BusTypes)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), bus_entry(0, "ISA"), bus_entry(1, "PCI"), bus_entry(2, "XPRESS"),
		      intsrc_entry(1, 1) };
	f.write();
	scan_and_read();
	EXPECT_TRUE(logged("Unknown bustype XPRESS - ignoring"));
	EXPECT_TRUE(mp_bus_not_pci[0] & 1);
	EXPECT_FALSE(mp_bus_not_pci[0] & 2);
	EXPECT_TRUE(mp_bus_not_pci[0] & 4);
}

TEST_F(MpTable, AcpiLocalApicsSkipProcessors)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), cpu_entry(1, 1), bus_entry(0, "ISA"), ioapic_mp_entry(0, 0xfec00000),
		      intsrc_entry(1, 1) };
	f.write();
	acpi_lapic = true;
	scan_and_read();
	EXPECT_TRUE(cpus.empty());
	EXPECT_EQ(mp_lapic_addr, 0u);
	EXPECT_EQ(ioapic_count, 1);
	EXPECT_EQ(irq_source_count, 1);
}

TEST_F(MpTable, ZeroIoapicAddressSkipped)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), bus_entry(0, "ISA"), ioapic_mp_entry(0, 0), ioapic_mp_entry(1, 0xfec01000),
		      intsrc_entry(1, 1) };
	f.write();
	scan_and_read();
	EXPECT_TRUE(logged("\0014Bogus (zero) I/O APIC address found, skipping!"));
	EXPECT_EQ(ioapic_count, 1);
	EXPECT_EQ(ioapic_table[0].mp_record.apicid, 1);
}

TEST_F(MpTable, NoSourcesFallsBackToDefaultIsa)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), ioapic_mp_entry(0, 0xfec00000) };
	f.write();
	scan_and_read();
	EXPECT_TRUE(logged("BIOS bug, no explicit IRQ entries, using default mptable. (tell your hw vendor)"));
	EXPECT_EQ(irq_source_count, 16);  // 15 ISA lines and the ExtINT record
}

TEST_F(MpTable, DefaultConfigurations)
{
	struct row {
		u8 type;
		int sources;
		bool irq0;
		const char *bus0;
		bool pci_bus1;
	} rows[] = {
		{ 1, 16, true, "ISA", false },
		{ 2, 14, false, "EISA", false },
		{ 6, 16, true, "EISA", true },
	};
	for (const row &r : rows) {
		SetUp();
		mp_fixture f;
		f.feature1 = r.type;
		f.write();
		apic_verbosity = 1;
		scan_and_read();
		EXPECT_TRUE(logged("Default MP configuration #" + std::to_string(r.type))) << (int)r.type;
		EXPECT_EQ(mp_lapic_addr, 0xfee00000u);
		EXPECT_EQ(cpus.size(), 2u);
		EXPECT_EQ(irq_source_count, r.sources) << (int)r.type;
		bool has_irq0 = false, has_irq13 = false;
		for (int i = 0; i < irq_source_count; i++) {
			if (irq_source_table[i].irqtype == MP_INT && irq_source_table[i].srcbusirq == 0)
				has_irq0 = true;
			if (irq_source_table[i].srcbusirq == 13)
				has_irq13 = true;
		}
		EXPECT_EQ(has_irq0, r.irq0);
		EXPECT_EQ(has_irq13, r.irq0);
		EXPECT_TRUE(logged(std::string("Bus #0 is ") + r.bus0)) << (int)r.type;
		EXPECT_EQ(logged("Bus #1 is PCI   "), r.pci_bus1) << (int)r.type;
		EXPECT_EQ(ioapic_count, 1);
	}
}

TEST(IrqSources, TableFullDropsInsteadOfStopping)
{
	shim_reset();
	irq_source_count = 0;
	for (int i = 0; i < 300; i++) {
		mpc_intsrc m = { MP_INTSRC, MP_INT, 0, (u8)(i >> 8), (u8)i, 0, 1 };
		irq_source_add(&m);
	}
	EXPECT_EQ(irq_source_count, 255);
	EXPECT_NE(shim_printk_text().find("\0013Max # of irq sources exceeded!!"), std::string::npos);
}

// Entry offsets in the fixtures below: processor at 44, bus at 64, sources from 72.
constexpr size_t FIRST_SOURCE = 72;

TEST_F(MpTable, UpdateIntoNewTableFillsSpareSlotThenAppends)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), bus_entry(0, "PCI"), intsrc_entry(0x0c, 16, 0x0f) };
	f.write();
	mp_table_scan();
	set_records({ level_low_record(0x10, 17), level_low_record(0x14, 18) });
	update_mptable_enabled = alloc_mptable_enabled = true;
	mp_table_alloc_new();
	u16 old_length = ((const mpc_table *)&mem[f.table_at])->length;

	mp_table_update();

	auto *mpf = (const mpf_intel *)&mem[f.mpf_at];
	EXPECT_EQ(mpf->physptr, NEW_TABLE_AT);
	EXPECT_EQ(sum_bytes(f.mpf_at, 16), 0);
	auto *mpc = (const mpc_table *)&mem[NEW_TABLE_AT];
	EXPECT_EQ(mpc->length, old_length + 8);
	EXPECT_EQ(sum_bytes(NEW_TABLE_AT, mpc->length), 0);
	EXPECT_EQ(entry_at(NEW_TABLE_AT, FIRST_SOURCE)->dstirq, 17);  // the spare slot
	EXPECT_EQ(entry_at(NEW_TABLE_AT, FIRST_SOURCE + 8)->dstirq, 18);  // appended
	EXPECT_TRUE(logged("physptr new: 80000"));
}

TEST_F(MpTable, UpdateInPlaceWithoutRoomWarnsOnceAndKeepsLength)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), bus_entry(0, "PCI"), intsrc_entry(0x0c, 16, 0x0f) };
	f.write();
	mp_table_scan();
	set_records({ level_low_record(0x10, 17), level_low_record(0x14, 18), level_low_record(0x18, 19) });
	update_mptable_enabled = true;
	u16 old_length = ((const mpc_table *)&mem[f.table_at])->length;

	mp_table_update();

	auto *mpc = (const mpc_table *)&mem[f.table_at];
	EXPECT_TRUE(logged("use in-position replacing"));
	EXPECT_EQ(mpc->length, old_length);
	EXPECT_EQ(sum_bytes(f.table_at, mpc->length), 0);
	EXPECT_EQ(entry_at(f.table_at, FIRST_SOURCE)->dstirq, 17);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "update_mptable: No spare slots (length: 58)\n");
}

TEST_F(MpTable, UpdateSecondEntryForSameLineBecomesSpare)
{
	mp_fixture f;
	f.entries = { cpu_entry(0, 3), bus_entry(0, "PCI"), intsrc_entry(0x10, 16, 0x0f), intsrc_entry(0x10, 21, 0x0f),
		      intsrc_entry(0x20, 22, 0x00) };
	f.write();
	mp_table_scan();
	set_records({ level_low_record(0x10, 20) });
	update_mptable_enabled = true;

	mp_table_update();

	EXPECT_EQ(entry_at(f.table_at, FIRST_SOURCE)->dstirq, 20);
	EXPECT_EQ(entry_at(f.table_at, FIRST_SOURCE + 8)->dstirq, 21);   // spare, nothing left for it
	EXPECT_EQ(entry_at(f.table_at, FIRST_SOURCE + 16)->dstirq, 22);  // conforming flags: untouched
	EXPECT_TRUE(shim_warnings().empty());
	EXPECT_EQ(sum_bytes(f.table_at, ((const mpc_table *)&mem[f.table_at])->length), 0);
}
