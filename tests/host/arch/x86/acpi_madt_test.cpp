// The ACPI interrupt configuration over MADT fixtures built byte by byte: entry lengths, local
// APICs, I/O APICs, overrides and the ISA-to-GSI map, the SCI, PCI GSI records, the boot
// options, the ELCR and the global lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/topology.h>

#include "shim.h"

namespace {

std::vector<std::pair<u32, bool>> cpus;
std::vector<std::pair<u16, u8>> port_writes;
u8 elcr[2];

bool logged(const std::string &s) { return shim_printk_text().find(s) != std::string::npos; }

// A MADT: the 44-byte header, then entries appended little-endian as the firmware lays them.
struct madt_builder {
	std::vector<u8> bytes = std::vector<u8>(44, 0);

	madt_builder()
	{
		memcpy(bytes.data(), "APIC", 4);
		bytes[8] = 4;
		put32(36, 0xfee00000);
		put32(40, 1);
	}
	void put32(size_t at, u32 v)
	{
		for (int i = 0; i < 4; i++)
			bytes[at + i] = (u8)(v >> (8 * i));
	}
	madt_builder &raw(std::vector<u8> e)
	{
		bytes.insert(bytes.end(), e.begin(), e.end());
		return *this;
	}
	static void le(std::vector<u8> &e, u64 v, int n)
	{
		for (int i = 0; i < n; i++)
			e.push_back((u8)(v >> (8 * i)));
	}
	madt_builder &lapic(u8 acpi_id, u8 apic_id, u32 flags)
	{
		std::vector<u8> e = { 0, 8, acpi_id, apic_id };
		le(e, flags, 4);
		return raw(e);
	}
	madt_builder &ioapic(u8 id, u32 addr, u32 gsi_base)
	{
		std::vector<u8> e = { 1, 12, id, 0 };
		le(e, addr, 4);
		le(e, gsi_base, 4);
		return raw(e);
	}
	madt_builder &override_(u8 irq, u32 gsi, u16 flags)
	{
		std::vector<u8> e = { 2, 10, 0, irq };
		le(e, gsi, 4);
		le(e, flags, 2);
		return raw(e);
	}
	madt_builder &lapic_nmi(u8 lint)
	{
		return raw({ 4, 6, 0xff, 5, 0, lint });
	}
	madt_builder &lapic_address(u64 addr)
	{
		std::vector<u8> e = { 5, 12, 0, 0 };
		le(e, addr, 8);
		return raw(e);
	}
	const void *data() { put32(4, (u32)bytes.size()); return bytes.data(); }
	u32 len() const { return (u32)bytes.size(); }
};

// The usual single I/O APIC at GSI 0 and two processors.
madt_builder qemu_like()
{
	madt_builder m;
	m.lapic(0, 0, 1).lapic(1, 1, 1).ioapic(0, 0xfec00000, 0);
	return m;
}

int fake_io_map(unsigned int, phys_addr_t) { return 0; }
void fake_io_unmap(unsigned int) {}
u32 fake_io_read(unsigned int, unsigned int reg) { return reg == 1 ? 0x00170020u : 0; }
void fake_io_write(unsigned int, unsigned int, u32) {}
const ioapic_reg_ops fake_io = { fake_io_map, fake_io_unmap, fake_io_read, fake_io_write, nullptr };

u8 fake_inb(u16 port) { return elcr[port - 0x4d0]; }
void fake_outb(u8 v, u16 port) { port_writes.push_back({ port, v }); }
const acpi_port_ops fake_port = { fake_inb, fake_outb };

int fake_map(u32 gsi, bool, bool) { return (int)gsi + 100; }
int fake_find(u32) { return -ENOENT; }
void fake_unmap(u32, unsigned int) {}
int fake_attributes(u32, bool *, bool *) { return -ENOENT; }
const acpi_gsi_map_ops fake_gsi_map = { fake_map, fake_find, fake_unmap, fake_attributes };

const mpc_intsrc *find_source(u8 bus, u8 irq)
{
	for (int i = 0; i < irq_source_count; i++)
		if (irq_source_table[i].srcbus == bus && irq_source_table[i].srcbusirq == irq)
			return &irq_source_table[i];
	return nullptr;
}

class Madt : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		cpus.clear();
		port_writes.clear();
		elcr[0] = elcr[1] = 0;
		acpi_irq_config_reset();
		acpi_disabled = acpi_pci_disabled = acpi_no_irq_routing = 0;
		acpi_forced = acpi_skip_timer_override = irq0_pin2_polarity_fix = 0;
		sci_option_flags = 0;
		acpi_fadt_sci_irq = 9;
		acpi_reduced_hardware = false;
		ioapic_support_off = false;
		ioapic_regs = &fake_io;
		ioapic_count = 0;
		gsi_top = 0;
		irq_source_count = 0;
		acpi_lapic = acpi_ioapic = false;
		topology_platform = {};
		update_mptable_enabled = false;
		memset(boot_cpu_data.capability, 0, sizeof(boot_cpu_data.capability));
		feature_set(&boot_cpu_data, X86_FEATURE_APIC);
	}
};

} // namespace

// The neighbours of the parse on the machine, replaced by the fakes above.
const ioapic_reg_ops *ioapic_regs = &fake_io;
const acpi_port_ops *acpi_port = &fake_port;
const acpi_gsi_map_ops *acpi_gsi_map = &fake_gsi_map;
static void fake_register_cpu(u32 apicid, u32, bool present) { cpus.push_back({ apicid, present }); }
void (*mp_register_cpu_apic)(u32, u32, bool) = fake_register_cpu;
static u8 unused_mem[16];
static const void *fake_phys_map(phys_addr_t, size_t) { return unused_mem; }
static void fake_phys_unmap(const void *, size_t) {}
static void fake_phys_reserve(phys_addr_t, size_t) {}
static phys_addr_t fake_phys_alloc(size_t, size_t) { return 0; }
const mp_phys_ops fake_phys = { fake_phys_map, fake_phys_unmap, fake_phys_reserve, fake_inb, fake_phys_alloc };
const mp_phys_ops *mp_phys = &fake_phys;
u32 mp_lapic_addr;
bool mp_pic_mode;
int apic_verbosity;
u32 boot_cpu_lapic_version = 0x14;
void lapic_register_address(u32 address) { mp_lapic_addr = address; }

TEST_F(Madt, MinimumLengthsPerType)
{
	const unsigned int table[][2] = { { 0, 8 }, { 1, 12 }, { 2, 10 }, { 3, 8 }, { 4, 6 },
					  { 5, 12 }, { 7, 16 }, { 9, 16 }, { 10, 12 }, { 6, 0 } };
	for (auto &row : table)
		EXPECT_EQ(acpi_madt_min_length(row[0]), row[1]) << "type " << row[0];
}

TEST_F(Madt, QemuLikeTableRegistersCpusIoapicAndSwitchesToIoapicModel)
{
	madt_builder m = qemu_like();
	m.override_(0, 2, 0).override_(9, 9, 0x000d).lapic_nmi(1);
	acpi_madt_process(m.data(), m.len());

	ASSERT_EQ(cpus.size(), 2u);
	EXPECT_EQ(cpus[1], (std::pair<u32, bool>{ 1, true }));
	EXPECT_EQ(ioapic_count, 1);
	EXPECT_EQ(acpi_interrupt_model, ACPI_IRQ_MODEL_IOAPIC);
	EXPECT_EQ(acpi_register_gsi_op, gsi_register_ioapic);
	EXPECT_TRUE(acpi_madt_lapic && acpi_madt_ioapic && acpi_lapic && acpi_ioapic);
	EXPECT_TRUE(topology_platform.smp_config_found);
	EXPECT_TRUE(logged("ACPI: Using ACPI (MADT) for SMP configuration information"));
	EXPECT_FALSE(logged("NMI not connected"));
	// Every ISA line but 2 (its pin now carries IRQ 0) has a source: the overrides plus
	// identity entries for the rest.
	for (u8 irq = 0; irq < 16; irq++)
		EXPECT_EQ(find_source(0, irq) != nullptr, irq != 2) << "irq " << (int)irq;
	EXPECT_EQ(find_source(0, 0)->dstirq, 2);
	EXPECT_EQ(sci_gsi, 9u);
}

TEST_F(Madt, TimerOverrideMovesIsaIrq0ToGsi2)
{
	madt_builder m = qemu_like();
	m.override_(0, 2, 0);
	acpi_madt_process(m.data(), m.len());
	EXPECT_EQ(isa_gsi_map[0], 2);
	EXPECT_EQ(isa_gsi_map[2], -1);
	u32 gsi = 0;
	EXPECT_EQ(acpi_isa_gsi_lookup(0, &gsi), 0);
	EXPECT_EQ(gsi, 2u);
	EXPECT_EQ(acpi_isa_gsi_lookup(2, &gsi), -1);
	EXPECT_EQ(acpi_isa_gsi_lookup(16, &gsi), -1);
	// No identity source claims pin 2 for ISA IRQ 2.
	EXPECT_EQ(find_source(0, 2), nullptr);
}

TEST_F(Madt, LevelTimerOverrideBecomesEdge)
{
	madt_builder m = qemu_like();
	m.override_(0, 2, 0x000d);  // level, active high
	acpi_madt_process(m.data(), m.len());
	const mpc_intsrc *s = find_source(0, 0);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(mp_irq_trigger(s), MADT_TRIGGER_EDGE);
	EXPECT_EQ(mp_irq_polarity(s), MADT_POLARITY_HIGH);
}

TEST_F(Madt, SciDefaultsToLevelActiveLowUnlessOptionSays)
{
	struct {
		const char *option;
		unsigned int trigger, polarity;
	} rows[] = { { nullptr, MADT_TRIGGER_LEVEL, MADT_POLARITY_LOW },
		     { "edge", MADT_TRIGGER_EDGE, MADT_POLARITY_LOW },
		     { "high", MADT_TRIGGER_LEVEL, MADT_POLARITY_HIGH } };
	for (auto &row : rows) {
		SetUp();
		if (row.option) {
			ASSERT_EQ(acpi_sci_option_parse(row.option), 0);
		}
		madt_builder m = qemu_like();
		acpi_madt_process(m.data(), m.len());
		const mpc_intsrc *s = find_source(0, 9);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(mp_irq_trigger(s), row.trigger) << (row.option ? row.option : "none");
		EXPECT_EQ(mp_irq_polarity(s), row.polarity) << (row.option ? row.option : "none");
		EXPECT_EQ(sci_gsi, 9u);
	}
}

TEST_F(Madt, SciBeyondEightBitsNeverAliasesAnIsaLine)
{
	acpi_fadt_sci_irq = 256;
	madt_builder m = qemu_like();
	m.ioapic(1, 0xfec01000, 256);
	acpi_madt_process(m.data(), m.len());
	EXPECT_EQ(ioapic_count, 2);
	EXPECT_TRUE(logged("ACPI: SCI 256 beyond the MP source range, not recorded"));
	EXPECT_EQ(isa_gsi_map[0], 0);
	EXPECT_EQ(sci_gsi, 256u);
	for (int i = 0; i < irq_source_count; i++)
		EXPECT_EQ(irq_source_table[i].dstapic, 0) << "source " << i;
}

TEST_F(Madt, UnusableLocalApicEntriesRegisterNothing)
{
	madt_builder m;
	m.lapic(0, 0, 1).lapic(1, 0xff, 1).lapic(2, 2, 0).lapic(3, 3, ACPI_MADT_ONLINE_CAPABLE);
	EXPECT_EQ(acpi_madt_parse_processors(m.data(), m.len()), 0);
	ASSERT_EQ(cpus.size(), 1u);
	EXPECT_EQ(cpus[0].first, 0u);

	// With an ACPI 6.3 FADT the online-capable entry is registered as not present.
	cpus.clear();
	acpi_online_capable = 1;
	EXPECT_EQ(acpi_madt_parse_processors(m.data(), m.len()), 0);
	ASSERT_EQ(cpus.size(), 2u);
	EXPECT_EQ(cpus[1], (std::pair<u32, bool>{ 3, false }));

	// Under a hypervisor a disabled entry may be hot-added later.
	cpus.clear();
	acpi_online_capable = 0;
	feature_set(&boot_cpu_data, X86_FEATURE_HYPERVISOR);
	EXPECT_EQ(acpi_madt_parse_processors(m.data(), m.len()), 0);
	EXPECT_EQ(cpus.size(), 3u);
}

TEST_F(Madt, MalformedEntriesDisableAcpi)
{
	struct {
		const char *name;
		std::vector<u8> entry;
	} rows[] = {
		{ "short local APIC", { 0, 6, 0, 0, 1, 0 } },
		{ "zero length", { 0, 0 } },
		{ "past the end", { 0, 40, 0, 0, 1, 0, 0, 0 } },
		{ "lone type byte", { 0 } },
		{ "short LAPIC NMI", { 4, 5, 0, 0, 0 } },
	};
	for (auto &row : rows) {
		SetUp();
		madt_builder m;
		m.lapic(0, 0, 1).raw(row.entry);
		acpi_madt_process(m.data(), m.len());
		EXPECT_TRUE(logged("ACPI: Invalid BIOS MADT, disabling ACPI")) << row.name;
		EXPECT_TRUE(acpi_disabled && acpi_pci_disabled && acpi_no_irq_routing) << row.name;
		EXPECT_EQ(ioapic_count, 0) << row.name;
	}
}

TEST_F(Madt, WalkNeverReadsPastTheTableLength)
{
	madt_builder m;
	m.lapic(0, 0, 1).lapic(1, 1, 1);
	m.data();
	// The header says one entry shorter than what is mapped: the walk stops at the header's end.
	m.put32(4, m.len() - 8);
	madt_entry_proc proc = { ACPI_MADT_LOCAL_APIC,
				 [](const acpi_subtable_header *, const void *) { return 0; }, 0 };
	EXPECT_EQ(acpi_madt_walk(m.bytes.data(), m.len(), &proc, 1, 0), 1);
	EXPECT_EQ(acpi_madt_walk(m.bytes.data(), 43, &proc, 1, 0), -EINVAL);
	EXPECT_EQ(acpi_madt_walk(nullptr, 100, &proc, 1, 0), -EINVAL);
}

TEST_F(Madt, OverrideOfBusIrqAbove15IsIgnored)
{
	madt_builder m = qemu_like();
	m.override_(20, 5, 0);
	acpi_madt_process(m.data(), m.len());
	EXPECT_TRUE(logged("ACPI: Invalid bus_irq 20 for legacy override"));
	EXPECT_EQ(find_source(0, 20), nullptr);
	EXPECT_EQ(isa_gsi_map[5], 5);
	EXPECT_FALSE(acpi_disabled);
}

TEST_F(Madt, OverrideToGsiWithoutIoapicIsReported)
{
	madt_builder m = qemu_like();
	m.override_(5, 40, 0);
	acpi_madt_process(m.data(), m.len());
	EXPECT_TRUE(logged("ACPI: Failed to find ioapic for gsi : 40"));
	EXPECT_EQ(isa_gsi_map[5], 5);
}

TEST_F(Madt, TimerOverrideSwitches)
{
	acpi_skip_timer_override = 1;
	madt_builder m = qemu_like();
	m.override_(0, 2, 0x0003);
	acpi_madt_process(m.data(), m.len());
	EXPECT_TRUE(logged("ACPI: BIOS IRQ0 override ignored."));
	EXPECT_EQ(isa_gsi_map[0], 0);

	SetUp();
	irq0_pin2_polarity_fix = 1;
	madt_builder m2 = qemu_like();
	m2.override_(0, 2, 0x0003);
	acpi_madt_process(m2.data(), m2.len());
	EXPECT_TRUE(logged("ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active."));
	EXPECT_EQ(mp_irq_polarity(find_source(0, 0)), 0u);
}

TEST_F(Madt, MissingEntriesAndNoapicOnlyReport)
{
	madt_builder m;
	m.ioapic(0, 0xfec00000, 0);
	acpi_madt_process(m.data(), m.len());
	EXPECT_TRUE(logged("ACPI: No LAPIC entries present"));
	EXPECT_EQ(acpi_madt_ioapic, 1);
	EXPECT_FALSE(acpi_disabled);

	SetUp();
	ioapic_support_off = true;
	madt_builder m2 = qemu_like();
	acpi_madt_process(m2.data(), m2.len());
	EXPECT_TRUE(logged("ACPI: Skipping IOAPIC probe due to 'noapic' option."));
	EXPECT_TRUE(logged("ACPI: Using ACPI for processor (LAPIC) configuration information"));
	EXPECT_EQ(acpi_interrupt_model, ACPI_IRQ_MODEL_PIC);

	SetUp();
	madt_builder m3;
	m3.lapic(0, 0, 1).lapic_nmi(0);
	acpi_madt_process(m3.data(), m3.len());
	EXPECT_TRUE(logged("ACPI: No IOAPIC entries present"));
	EXPECT_TRUE(logged("ACPI: NMI not connected to LINT 1!"));
}

TEST_F(Madt, LapicAddressOverrideReplacesHeaderAddress)
{
	madt_builder m;
	m.lapic(0, 0, 1);
	pic_pcat_compat = false;
	ASSERT_EQ(acpi_madt_parse_header(m.data(), m.len(), 6, 3), 0);
	EXPECT_EQ(acpi_lapic_address, 0xfee00000u);
	EXPECT_TRUE(acpi_madt_pcat_compat);
	EXPECT_TRUE(pic_pcat_compat);  // the PIC code skips its probe
	EXPECT_EQ(acpi_online_capable, 1);
	ASSERT_EQ(acpi_madt_parse_lapic_address(m.data(), m.len()), 0);
	EXPECT_EQ(acpi_madt_lapic, 1);

	SetUp();
	madt_builder m2;
	m2.lapic(0, 0, 1).lapic_address(0xfed00000);
	ASSERT_EQ(acpi_madt_parse_header(m2.data(), m2.len(), 6, 2), 0);
	EXPECT_EQ(acpi_online_capable, 0);
	ASSERT_EQ(acpi_madt_parse_lapic_address(m2.data(), m2.len()), 0);
	EXPECT_EQ(mp_lapic_addr, 0xfed00000u);
	EXPECT_EQ(acpi_madt_lapic, 0);

	SetUp();
	madt_builder m3;
	m3.raw({ 5, 8, 0, 0, 0, 0, 0, 0 });
	EXPECT_EQ(acpi_madt_parse_lapic_address(m3.data(), m3.len()), -EINVAL);
	EXPECT_TRUE(logged("ACPI: Error parsing LAPIC address override entry"));
	EXPECT_TRUE(logged("ACPI: Invalid BIOS MADT, disabling ACPI"));
}

TEST_F(Madt, PciGsiRecordsCarryTriggerAndPolarity)
{
	madt_builder m = qemu_like();
	acpi_madt_process(m.data(), m.len());
	update_mptable_enabled = true;
	acpi_pci_irq_dev dev = { true, 2, 3, 1 };  // 02:03, INTA
	EXPECT_EQ(gsi_register_ioapic(&dev, 10, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), 110);
	const mpc_intsrc *s = find_source(2, 3 << 2);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(mp_irq_trigger(s), 1u);  // 01
	EXPECT_EQ(mp_irq_polarity(s), 1u);
	EXPECT_EQ(s->dstirq, 10);

	acpi_pci_irq_dev dev2 = { true, 1, 4, 2 };  // 01:04, INTB
	EXPECT_EQ(gsi_register_ioapic(&dev2, 11, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 111);
	s = find_source(1, (4 << 2) | 1);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(mp_irq_trigger(s), 3u);  // 11
	EXPECT_EQ(mp_irq_polarity(s), 3u);

	// The SCI and non-PCI devices leave no record.
	int before = irq_source_count;
	EXPECT_EQ(gsi_register_ioapic(&dev, 9, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 109);
	EXPECT_EQ(gsi_register_ioapic(nullptr, 12, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 112);
	EXPECT_EQ(irq_source_count, before);
}

TEST_F(Madt, GsiRegistrationInPicModel)
{
	unsigned int irq = 0;
	EXPECT_EQ(acpi_register_gsi(nullptr, 11, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 11);
	EXPECT_EQ(acpi_gsi_to_irq(7, &irq), 0);
	EXPECT_EQ(irq, 7u);
	acpi_unregister_gsi(11);  // no unregister operation in this model
	acpi_interrupt_model = ACPI_IRQ_MODEL_IOAPIC;
	EXPECT_EQ(acpi_gsi_to_irq(7, &irq), -ENOENT);
}

TEST_F(Madt, BootOptions)
{
	EXPECT_EQ(acpi_option_parse("off"), 0);
	EXPECT_TRUE(acpi_disabled && acpi_pci_disabled && acpi_no_irq_routing);
	EXPECT_EQ(acpi_option_parse("force"), 0);
	EXPECT_EQ(acpi_disabled, 0);
	EXPECT_EQ(acpi_forced, 1);
	EXPECT_EQ(acpi_option_parse("bogus"), -EINVAL);
	EXPECT_EQ(acpi_option_parse(nullptr), -EINVAL);

	acpi_pci_disabled = acpi_no_irq_routing = 0;
	EXPECT_EQ(acpi_pci_option_parse("nomsi"), 0);
	EXPECT_EQ(acpi_pci_disabled, 0);
	EXPECT_EQ(acpi_pci_option_parse("noacpi"), 0);
	EXPECT_TRUE(acpi_pci_disabled && acpi_no_irq_routing);

	EXPECT_EQ(acpi_sci_option_parse("level"), 0);
	EXPECT_EQ(acpi_sci_option_parse("low"), 0);
	EXPECT_EQ(sci_option_flags, 0x0f);
	EXPECT_EQ(acpi_sci_option_parse("sideways"), -EINVAL);
	EXPECT_EQ(sci_option_flags, 0x0f);
}

TEST_F(Madt, SciTriggerOnTheElcr)
{
	elcr[0] = 0x20;  // IRQ 5 level
	acpi_pic_sci_set_trigger(9, MADT_TRIGGER_LEVEL);
	EXPECT_TRUE(logged("ACPI: setting ELCR to 0200 (from 0020)"));
	ASSERT_EQ(port_writes.size(), 2u);
	EXPECT_EQ(port_writes[0], (std::pair<u16, u8>{ 0x4d0, 0x00 }));
	EXPECT_EQ(port_writes[1], (std::pair<u16, u8>{ 0x4d1, 0x02 }));

	// Without ACPI routing the other bits stay; an unchanged value is not written.
	port_writes.clear();
	acpi_no_irq_routing = 1;
	elcr[1] = 0x02;
	acpi_pic_sci_set_trigger(9, MADT_TRIGGER_LEVEL);
	EXPECT_TRUE(port_writes.empty());
	acpi_pic_sci_set_trigger(9, MADT_TRIGGER_EDGE);
	ASSERT_EQ(port_writes.size(), 2u);
	EXPECT_EQ(port_writes[0].second, 0x20);
	EXPECT_EQ(port_writes[1].second, 0x00);
}

TEST_F(Madt, HotAddOfUnknownApicIdIsRefused)
{
	int cpu = -1;
	EXPECT_LT(acpi_map_cpu(nullptr, 0x12345678, 7, &cpu), 0);
	EXPECT_EQ(cpu, -1);
	EXPECT_TRUE(logged("ACPI: Unable to map lapic to logical cpu number"));
}

// The start-up over fixture tables: a FADT and a "BOOT" table written field by field at their
// byte offsets, and the MADT builder's bytes.
namespace {

std::vector<u8> fadt_bytes, madt_bytes, boot_bytes;
bool tables_reachable;

struct fadt_builder {
	std::vector<u8> b = std::vector<u8>(244, 0);
	fadt_builder(u8 revision, u8 minor)
	{
		memcpy(b.data(), "FACP", 4);
		put(4, 244, 4);
		b[8] = revision;
		b[131] = minor;
	}
	fadt_builder &put(size_t at, u64 v, int n)
	{
		for (int i = 0; i < n; i++)
			b[at + i] = (u8)(v >> (8 * i));
		return *this;
	}
	fadt_builder &sci(u16 irq) { return put(46, irq, 2); }
	fadt_builder &pm_timer(u32 port) { return put(76, port, 4); }
	fadt_builder &boot_arch(u16 flags) { return put(109, flags, 2); }
	fadt_builder &flags(u32 f) { return put(112, f, 4); }
	fadt_builder &x_pm_timer(u8 space, u64 addr) { b[208] = space; return put(212, addr, 8); }
};

int fake_tables_init() { return tables_reachable ? 0 : -ENODEV; }
const void *fake_table_find(const char *sig, u32 *len)
{
	const std::vector<u8> *t = !strcmp(sig, "FACP") ? &fadt_bytes : !strcmp(sig, "APIC") ? &madt_bytes
				 : !strcmp(sig, "BOOT") ? &boot_bytes : nullptr;
	if (!t || t->empty())
		return nullptr;
	*len = (u32)t->size();
	return t->data();
}
const acpi_table_ops fake_tables = { fake_tables_init, fake_table_find };

void start_up()
{
	acpi_boot_table_init();
	(void)acpi_boot_early_init();
	(void)acpi_boot_full_init();
}

class AcpiStartUp : public Madt {
protected:
	void SetUp() override
	{
		Madt::SetUp();
		tables_reachable = true;
		fadt_bytes = fadt_builder(6, 3).sci(9).pm_timer(0x608).boot_arch(0x3).b;
		madt_builder m = qemu_like();
		m.override_(0, 2, 0).data();
		madt_bytes = m.bytes;
		boot_bytes.assign(40, 0);
		memcpy(boot_bytes.data(), "BOOT", 4);
		boot_bytes[36] = 0x38;
		acpi_no_pnp_bios = acpi_i8042_absent = acpi_no_cmos_rtc = acpi_no_vga = false;
		acpi_pm_timer_port = 0;
		acpi_boot_cmos_index = 0;
		pic_pcat_compat = false;
	}
};

} // namespace

const acpi_table_ops *acpi_tables = &fake_tables;

TEST_F(AcpiStartUp, WithoutTablesAcpiStaysOffAndTheMpTableCounts)
{
	tables_reachable = false;
	topology_platform.smp_config_found = true;
	start_up();
	EXPECT_EQ(acpi_disabled, 1);
	EXPECT_EQ(acpi_no_irq_routing, 1);
	EXPECT_TRUE(cpus.empty());
	EXPECT_EQ(ioapic_count, 0);
	EXPECT_TRUE(topology_platform.smp_config_found);
	EXPECT_TRUE(shim_printk_text().empty()) << shim_printk_text();
}

TEST_F(AcpiStartUp, TablesGiveProcessorsIoapicSciAndBootFacts)
{
	start_up();
	EXPECT_EQ(acpi_disabled, 0);
	EXPECT_EQ(acpi_boot_cmos_index, 0x38);
	EXPECT_EQ(mp_lapic_addr, 0xfee00000u);
	EXPECT_TRUE(pic_pcat_compat);
	EXPECT_EQ(acpi_online_capable, 1);
	EXPECT_EQ(cpus.size(), 2u);
	EXPECT_EQ(acpi_interrupt_model, ACPI_IRQ_MODEL_IOAPIC);
	EXPECT_TRUE(logged("ACPI: PM-Timer IO Port: 0x608"));
	EXPECT_TRUE(logged("ACPI: Using ACPI (MADT) for SMP configuration information"));
	// The FADT's SCI without an override: level, active low on its own pin.
	ASSERT_NE(find_source(0, 9), nullptr);
	EXPECT_EQ(find_source(0, 9)->irqflag, 0x0f);
	EXPECT_EQ(sci_gsi, 9u);
	EXPECT_EQ(isa_gsi_map[0], 2);
	EXPECT_FALSE(acpi_no_pnp_bios || acpi_i8042_absent || acpi_no_cmos_rtc || acpi_no_vga);
}

TEST_F(AcpiStartUp, FadtBootFlagsAndPmTimerPort)
{
	struct row {
		u8 revision;
		u16 boot_arch;
		u8 x_space;
		u64 x_addr;
		u32 port;
		bool no_pnp, no_8042, no_rtc, no_vga;
	} rows[] = {
		{ 6, 0x0003, 1, 0xb008, 0xb008, false, false, false, false },  // the extended block wins
		{ 6, 0x0003, 1, 0, 0x608, false, false, false, false },        // empty: the legacy block
		{ 6, 0x0003, 0, 0xb008, 0x608, false, false, false, false },   // not I/O space
		{ 2, 0x0000, 1, 0xb008, 0x608, true, false, false, false },    // revision 2: no 8042 flag, no X block
		{ 6, 0x0024, 1, 0, 0x608, true, true, true, true },
	};
	for (const auto &r : rows) {
		SetUp();
		fadt_bytes = fadt_builder(r.revision, 0).sci(9).pm_timer(0x608).boot_arch(r.boot_arch)
				     .x_pm_timer(r.x_space, r.x_addr).b;
		start_up();
		EXPECT_EQ(acpi_pm_timer_port, r.port) << (int)r.revision << " " << r.boot_arch;
		EXPECT_EQ(acpi_no_pnp_bios, r.no_pnp) << r.boot_arch;
		EXPECT_EQ(acpi_i8042_absent, r.no_8042) << r.boot_arch;
		EXPECT_EQ(acpi_no_cmos_rtc, r.no_rtc) << r.boot_arch;
		EXPECT_EQ(acpi_no_vga, r.no_vga) << r.boot_arch;
	}
}

TEST_F(AcpiStartUp, MissingOrMalformedMadt)
{
	madt_bytes.clear();
	topology_platform.smp_config_found = true;
	start_up();
	EXPECT_TRUE(logged("ACPI: No APIC-table, disabling MPS"));
	EXPECT_FALSE(logged("ACPI: Unable to map MADT"));
	EXPECT_FALSE(topology_platform.smp_config_found);

	SetUp();
	madt_builder m = qemu_like();
	m.raw({ 1, 12, 0, 0 }).data();  // an I/O APIC entry cut short by the table's end
	madt_bytes = m.bytes;
	start_up();
	EXPECT_TRUE(logged("ACPI: Invalid BIOS MADT, disabling ACPI"));
	EXPECT_EQ(acpi_disabled, 1);
	EXPECT_EQ(acpi_interrupt_model, ACPI_IRQ_MODEL_PIC);
}

TEST(AcpiGlobalLock, AcquireContendRelease)
{
	u32 word = 0;
	EXPECT_EQ(acpi_global_lock_acquire(&word), -1);
	EXPECT_EQ(word, 2u);
	EXPECT_EQ(acpi_global_lock_acquire(&word), 0);
	EXPECT_EQ(word, 3u);
	EXPECT_EQ(acpi_global_lock_release(&word), 1);
	EXPECT_EQ(word, 0u);
	EXPECT_EQ(acpi_global_lock_acquire(&word), -1);
	EXPECT_EQ(acpi_global_lock_release(&word), 0);
	// Other bits of the word belong to the firmware and survive.
	word = 0x100;
	EXPECT_EQ(acpi_global_lock_acquire(&word), -1);
	EXPECT_EQ(word, 0x102u);
}

TEST(AcpiRootPointer, KeepsBothHalves)
{
	acpi_root_pointer_set(0x1234567890ull);
	EXPECT_EQ(acpi_root_pointer_get(), 0x1234567890ull);
	acpi_root_pointer_set(0xf5a40);
	EXPECT_EQ(acpi_root_pointer_get(), 0xf5a40ull);
}
