// The I/O APIC domain over the vector domain: firmware sources mapped to lines with the chip and
// flow handler their trigger implies, entries composed from the vector domain's target at
// activation, and the level acknowledgement that ends a line at the pin when the local APIC's
// TMR bit is clear.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/mpspec.h>
#include <asm/timer.h>
#include <asm/vector.h>
#include <zantor/bitops.h>
#include <zantor/errno.h>
#include <zantor/irq.h>
#include <zantor/irq_matrix.h>
#include <zantor/irqdesc.h>
#include <zantor/irqdomain.h>

#include <asm/acpi.h>

#include "irq_fakes.h"
#include "shim.h"

// The neighbours that live in kernel-only files.
DEFINE_PER_CPU(vector_desc_array, vector_desc_table);
unsigned long system_vectors[NR_VECTORS / 32];
u32 boot_cpu_lapic_version = 0x14;
DEFINE_PER_CPU_ALIGNED(struct irq_cpustat, irq_stat);
int apic_verbosity;
bool lapic_disabled;
bool reboot_forced;
void lapic_quiesce(void) {}
unsigned int ioapic_misroute_count;
struct clock_event_device *global_clock_event;
DEFINE_RAW_SPINLOCK(vector_domain_lock);

alignas(16) static u32 fake_lapic[1024];

namespace {

u32 ioregs_all[MAX_IO_APICS][0x40];
u32 (&ioregs)[0x40] = ioregs_all[0];
std::vector<unsigned int> ioapic_eois;
int fio_map(unsigned int, phys_addr_t) { return 0; }
void fio_unmap(unsigned int) {}
u32 fio_read(unsigned int idx, unsigned int reg) { return ioregs_all[idx][reg]; }
void fio_write(unsigned int idx, unsigned int reg, u32 value) { ioregs_all[idx][reg] = value; }
void fio_eoi(unsigned int, unsigned int vector) { ioapic_eois.push_back(vector); }
const ioapic_reg_ops fake_io = { fio_map, fio_unmap, fio_read, fio_write, fio_eoi };

unsigned int pic_masked;
void fpic_mask(unsigned int irq) { pic_masked |= 1u << irq; }
void fpic_unmask(unsigned int irq) { pic_masked &= ~(1u << irq); }
void fpic_none(void) {}
void fpic_init(int) {}
int fpic_probe(void) { return 16; }
int fpic_pending(unsigned int) { return 0; }
void fpic_make(unsigned int) {}
struct legacy_pic fake_pic = { 16, &fake_chip, fpic_mask, fpic_unmask, fpic_none, fpic_none,
			       fpic_init, fpic_probe, fpic_pending, fpic_make };

mpc_intsrc source(u8 bus, u8 busirq, u8 pin, u16 flags)
{
	return { MP_INTSRC, MP_INT, flags, bus, busirq, 0, pin };
}

class IoapicDomain : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_irq_reset();
		memset(fake_lapic, 0, sizeof(fake_lapic));
		apic_mmio_base = (unsigned long)fake_lapic;
		apic_driver_install(&apic_default_driver);
		legacy_pic = &fake_pic;
		pic_masked = 0;
		for (auto &r : ioregs_all)
			r[1] = 0x00170020;  // 24 pins, version 0x20 (EOI register)
		ioapic_eois.clear();
		static bool ready;
		if (ready)
			return;
		ready = true;
		for (unsigned int v = 0xec; v < NR_VECTORS; v++)
			__set_bit(v, system_vectors);
		irq_descriptors_init();
		ASSERT_EQ(vector_domain_init(), 0);
		lapic_reserve_system_vectors();
		// Bus 0 ISA, bus 1 PCI.
		__set_bit(0, mp_bus_known);
		__set_bit(0, mp_bus_not_pci);
		__set_bit(1, mp_bus_known);
		static const ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_LEGACY, nullptr, nullptr };
		ASSERT_EQ(ioapic_register(0, 0xfec00000, 0, &cfg), 0);
		mpc_intsrc rtc = source(0, 8, 8, 0);
		mpc_intsrc pci = source(1, (3 << 2) | 0, 19, 0);
		irq_source_add(&rtc);
		irq_source_add(&pci);
		ioapic_setup();
	}
	void TearDown() override { apic_mmio_base = 0; }
	static ioapic_entry pin_entry(unsigned int pin)
	{
		return { ioregs[IOAPIC_REG_TABLE + 2 * pin], ioregs[IOAPIC_REG_TABLE + 2 * pin + 1] };
	}
};

} // namespace

const ioapic_reg_ops *ioapic_regs = &fake_io;

TEST_F(IoapicDomain, IsaSourceKeepsItsNumberAsAnEdgeLineOffThePic)
{
	irq_data *d = irq_get_irq_data(8);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->chip->name, "IO-APIC");
	EXPECT_EQ(d->hwirq, 8u);
	EXPECT_EQ(irq_descriptor_lookup(8)->handle_irq, handle_edge_irq);
	EXPECT_TRUE(legacy_ioapic_irqs & (1u << 8));
	ASSERT_NE(d->parent_data, nullptr);
	EXPECT_STREQ(d->parent_data->chip->name, "APIC");
	// A line no source lists is left alone.
	EXPECT_STRNE(irq_get_irq_data(3)->chip->name, "IO-APIC");
	EXPECT_FALSE(legacy_ioapic_irqs & (1u << 3));
}

TEST_F(IoapicDomain, ActivationWritesTheVectorDomainsTarget)
{
	irq_data *d = irq_get_irq_data(8);
	ASSERT_EQ(irq_domain_activate_irq(d, false), 0);
	vector_cfg *cfg = irqd_cfg(d);
	ASSERT_NE(cfg, nullptr);
	EXPECT_GE(cfg->vector, 0x20u);
	EXPECT_LT(cfg->vector, 0xecu);
	ioapic_entry e = pin_entry(8);
	EXPECT_EQ(ioapic_entry_vector(e), cfg->vector);
	EXPECT_EQ(ioapic_entry_dest(e), cfg->dest_apicid);
	EXPECT_FALSE(e.lo & (IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW | IOAPIC_ENTRY_MASKED));
	EXPECT_EQ(per_cpu(vector_desc_table, 0)[cfg->vector], irq_descriptor_lookup(8));
	irq_domain_deactivate_irq(d);
	EXPECT_EQ(pin_entry(8).lo, IOAPIC_ENTRY_MASKED);
}

TEST_F(IoapicDomain, PciSourceIsALevelLowLineMaskedUntilStarted)
{
	irq_data *top = nullptr;
	unsigned int irq = 0;
	for (unsigned int i = 16; i < irq_get_nr_irqs() && !top; i++) {
		irq_data *d = irq_get_irq_data(i);
		if (d && d->chip && !strcmp(d->chip->name, "IO-APIC") && d->hwirq == 19) {
			top = d;
			irq = i;
		}
	}
	ASSERT_NE(top, nullptr);
	EXPECT_GE(irq, 16u);  // a dynamic number, not the legacy one of its GSI
	EXPECT_EQ(irq_descriptor_lookup(irq)->handle_irq, handle_fasteoi_irq);
	ASSERT_EQ(irq_domain_activate_irq(top, false), 0);
	ioapic_entry e = pin_entry(19);
	EXPECT_EQ(e.lo & (IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW | IOAPIC_ENTRY_MASKED),
		  IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW | IOAPIC_ENTRY_MASKED);

	// The EOI of a level line whose TMR bit is clear ends it at the pin (version 0x20: the
	// EOI register) and counts it misrouted; a set TMR bit leaves it to the local EOI.
	unsigned int vector = irqd_cfg(top)->vector;
	unsigned int before = ioapic_misroute_count;
	top->chip->irq_eoi(top);
	EXPECT_EQ(ioapic_eois, std::vector<unsigned int>{ vector });
	EXPECT_EQ(ioapic_misroute_count, before + 1);
	fake_lapic[apic_vector_reg(APIC_TMR, vector) / 4] = apic_vector_bit(vector);
	top->chip->irq_eoi(top);
	EXPECT_EQ(ioapic_eois.size(), 1u);
	irq_domain_deactivate_irq(top);
}

TEST_F(IoapicDomain, NewTriggerSwapsTheFlowHandlerAndRewritesThePin)
{
	irq_data *d = irq_get_irq_data(8);
	irq_descriptor *desc = irq_descriptor_lookup(8);
	ASSERT_EQ(irq_domain_activate_irq(d, false), 0);
	EXPECT_EQ(d->chip->irq_set_type(d, IRQ_TYPE_LEVEL_LOW), IRQ_SET_MASK_OK);
	EXPECT_EQ(desc->handle_irq, handle_fasteoi_irq);
	EXPECT_EQ(pin_entry(8).lo & (IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW),
		  IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW);
	bool active = true;
	EXPECT_EQ(d->chip->irq_get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &active), 0);
	EXPECT_FALSE(active);
	ioregs[IOAPIC_REG_TABLE + 16] |= IOAPIC_ENTRY_REMOTE_IRR;
	EXPECT_EQ(d->chip->irq_get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &active), 0);
	EXPECT_TRUE(active);
	ioregs[IOAPIC_REG_TABLE + 16] &= ~IOAPIC_ENTRY_REMOTE_IRR;
	EXPECT_EQ(d->chip->irq_set_type(d, IRQ_TYPE_EDGE_RISING), IRQ_SET_MASK_OK);
	EXPECT_EQ(desc->handle_irq, handle_edge_irq);
	EXPECT_FALSE(pin_entry(8).lo & (IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW));
	irq_domain_deactivate_irq(d);
}

namespace {

int mapped_users(unsigned int irq)
{
	ioapic_pin_ref pins[4];
	return ioapic_irq_pins(irq, pins, 4);
}

irq_alloc_request attrs(bool level, bool low)
{
	irq_alloc_request info = {};
	info.ioapic_bits = IOAPIC_ALLOC_VALID | (level ? IOAPIC_ALLOC_LEVEL : 0) | (low ? IOAPIC_ALLOC_ACTIVE_LOW : 0);
	return info;
}

} // namespace

TEST_F(IoapicDomain, GsiMappingLooksUpAllocatesAndChecksAttributes)
{
	irq_domain *domain = (irq_domain *)ioapic_table[0].domain;
	int pci = (int)irq_find_mapping(domain, 19);
	ASSERT_GT(pci, 0);
	// Look-up only: the mapped PCI pin, an unmapped one, an ISA line by its number.
	EXPECT_EQ(ioapic_map_gsi(19, 0, nullptr), pci);
	EXPECT_EQ(ioapic_map_gsi(11, 0, nullptr), -ENOENT);
	EXPECT_EQ(ioapic_map_gsi(8, 0, nullptr), 8);
	// A pin without a firmware source is refused when one is required.
	EXPECT_EQ(ioapic_map_gsi(11, IOAPIC_MAP_ALLOC | IOAPIC_MAP_CHECK, nullptr), -ENODEV);
	// Another user with the same attributes shares the line; different ones are refused.
	irq_alloc_request level_low = attrs(true, true), edge_high = attrs(false, false);
	EXPECT_EQ(ioapic_map_gsi(19, IOAPIC_MAP_ALLOC, &level_low), pci);
	EXPECT_EQ(ioapic_map_gsi(19, IOAPIC_MAP_ALLOC, &edge_high), -EBUSY);
	// No I/O APIC serves the GSI.
	shim_printk_clear();
	EXPECT_EQ(ioapic_map_gsi(99, IOAPIC_MAP_ALLOC, &edge_high), -ENODEV);
	EXPECT_EQ(log_count("ERROR: Unable to locate IOAPIC for GSI 99"), 1u);
	EXPECT_EQ(log_count("can't find IOAPIC for GSI 99"), 1u);

	// A legacy domain gives a GSI below 16 its own number, one above any number; the last
	// user's unmapping frees a dynamic line, never an ISA one.
	EXPECT_EQ(ioapic_map_gsi(11, IOAPIC_MAP_ALLOC, &edge_high), 11);
	EXPECT_EQ(mapped_users(11), 1);
	ioapic_unmap_irq(11);
	EXPECT_EQ(ioapic_map_gsi(11, 0, nullptr), 11);
	int dyn = ioapic_map_gsi(21, IOAPIC_MAP_ALLOC, &edge_high);
	ASSERT_GT(dyn, 0);
	EXPECT_NE(dyn, 21);
	EXPECT_EQ(ioapic_map_gsi(21, IOAPIC_MAP_ALLOC, &edge_high), dyn);
	ioapic_unmap_irq((unsigned int)dyn);
	EXPECT_EQ(ioapic_map_gsi(21, 0, nullptr), dyn);
	ioapic_unmap_irq((unsigned int)dyn);
	EXPECT_EQ(ioapic_map_gsi(21, 0, nullptr), -ENOENT);
	EXPECT_EQ(mapped_users((unsigned int)dyn), -1);

	// The firmware source's attributes (the ACPI GSI look-up).
	bool level = false, low = false;
	EXPECT_EQ(ioapic_gsi_attributes(19, &level, &low), 0);
	EXPECT_TRUE(level);
	EXPECT_TRUE(low);
	EXPECT_EQ(ioapic_gsi_attributes(8, &level, &low), 0);
	EXPECT_FALSE(level);
	EXPECT_FALSE(low);
	EXPECT_EQ(ioapic_gsi_attributes(12, &level, &low), -ENODEV);
}

TEST_F(IoapicDomain, PciInterruptLookupPrefersTheExactPin)
{
	irq_domain *domain = (irq_domain *)ioapic_table[0].domain;
	int pci = (int)irq_find_mapping(domain, 19);
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(1, 3, 0), pci);  // INTA: the source's own pin
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(1, 3, 2), pci);  // INTC: the slot's only source
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(1, 4, 0), -1);
	shim_printk_clear();
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(0, 3, 0), -1);
	EXPECT_EQ(log_count("PCI BIOS passed nonexistent PCI bus 0!"), 1u);
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(9, 3, 0), -1);
	EXPECT_EQ(log_count("PCI BIOS passed nonexistent PCI bus 9!"), 1u);
}

// What an ACPI namespace would say about hot-added I/O APICs.
namespace {
int fake_handle_id = -1;
int fake_handle_uid_ret = -ENODEV;
int handle_apic_id(void *, u32) { return fake_handle_id; }
int handle_uid(void *, u64 *uid)
{
	*uid = 9;
	return fake_handle_uid_ret;
}
const char *handle_path(void *) { return "\\_SB_.IOA1"; }
const acpi_ioapic_handle_ops fake_handles = { handle_apic_id, handle_uid, handle_path };
} // namespace
const acpi_ioapic_handle_ops *acpi_ioapic_handles = &fake_handles;
// The firmware-table code's other neighbours, unused here.
void (*mp_register_cpu_apic)(u32, u32, bool);
void lapic_register_address(u32) {}
const acpi_gsi_map_ops *acpi_gsi_map;
const acpi_port_ops *acpi_port;
const mp_phys_ops *mp_phys;
bool mp_pic_mode;

TEST_F(IoapicDomain, HotAddedIoapicGetsItsDomainAndLeavesOnlyWhenUnused)
{
	// No APIC ID and no _UID: refused.
	shim_printk_clear();
	EXPECT_EQ(acpi_register_ioapic(nullptr, 0xfec01000, 24), -EINVAL);
	EXPECT_EQ(log_count("ACPI: \\_SB_.IOA1: failed to get IOAPIC ID."), 1u);
	EXPECT_EQ(acpi_register_ioapic(nullptr, 0x1fec01000ull, 24), -EINVAL);

	// The _UID stands in for the ID; the domain exists at once (dynamic numbers).
	fake_handle_uid_ret = 0;
	ASSERT_EQ(acpi_register_ioapic(nullptr, 0xfec01000, 24), 0);
	EXPECT_TRUE(acpi_ioapic_is_present(nullptr, 24));
	EXPECT_EQ(ioapic_table[1].mp_record.apicid, 9);
	ASSERT_NE(ioapic_table[1].domain, nullptr);
	irq_alloc_request level_low = attrs(true, true);
	int irq = ioapic_map_gsi(30, IOAPIC_MAP_ALLOC, &level_low);
	ASSERT_GT(irq, 0);
	EXPECT_EQ(irq_get_irq_data((unsigned int)irq)->hwirq, 6u);

	shim_printk_clear();
	EXPECT_EQ(acpi_unregister_ioapic(nullptr, 24), -EBUSY);
	EXPECT_EQ(log_count("pin6 on IOAPIC1 is still in use."), 1u);
	ioapic_unmap_irq((unsigned int)irq);
	EXPECT_EQ(acpi_unregister_ioapic(nullptr, 24), 0);
	EXPECT_FALSE(acpi_ioapic_is_present(nullptr, 24));
	EXPECT_EQ(acpi_unregister_ioapic(nullptr, 24), -ENODEV);
	EXPECT_EQ(ioapic_count, 1);

	// A strict domain numbers its lines by GSI.
	static const ioapic_domain_cfg strict = { IOAPIC_DOMAIN_STRICT, nullptr, nullptr };
	ASSERT_EQ(ioapic_register(5, 0xfec02000, 48, &strict), 0);
	irq = ioapic_map_gsi(50, IOAPIC_MAP_ALLOC, &level_low);
	EXPECT_EQ(irq, 50);
	ioapic_unmap_irq(50);
	EXPECT_EQ(ioapic_unregister(48), 0);
	fake_handle_uid_ret = -ENODEV;
}

TEST_F(IoapicDomain, DebugDumpAtApicDebug)
{
	shim_printk_clear();
	ioapic_print_all();
	EXPECT_EQ(log_count("testing the IO APIC"), 0u);
	apic_verbosity = 2;
	irq_data *d = irq_get_irq_data(8);
	ASSERT_EQ(irq_domain_activate_irq(d, false), 0);
	unsigned int vector = irqd_cfg(d)->vector;
	ioapic_print_all();
	apic_verbosity = 0;
	EXPECT_EQ(log_count("number of MP IRQ sources: 2."), 1u);
	EXPECT_EQ(log_count("number of IO-APIC #0 registers: 24."), 1u);
	EXPECT_EQ(log_count(".... register #01: 00170020"), 1u);
	EXPECT_EQ(log_count(".......     : max redirection entries: 17"), 1u);
	EXPECT_EQ(log_count(".......     : IO APIC version: 20"), 1u);
	char pin8[96];
	snprintf(pin8, sizeof(pin8), " pin08, enabled , edge , high, V(%02X), IRR(0), S(0), %s, D(00%02X), M(0)",
		 vector, pin_entry(8).lo & IOAPIC_ENTRY_DEST_LOGICAL ? "logical " : "physical",
		 ioapic_entry_dest(pin_entry(8)));
	EXPECT_EQ(log_count(pin8), 1u) << shim_printk_text();
	EXPECT_EQ(log_count("IOAPIC 0:"), 1u);
	EXPECT_EQ(log_count("IRQ8 -> 0:8"), 1u);
	EXPECT_EQ(log_count(".................................... done."), 1u);
	irq_domain_deactivate_irq(d);
}
