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

u32 ioregs[0x40];
std::vector<unsigned int> ioapic_eois;
int fio_map(unsigned int, phys_addr_t) { return 0; }
void fio_unmap(unsigned int) {}
u32 fio_read(unsigned int, unsigned int reg) { return ioregs[reg]; }
void fio_write(unsigned int, unsigned int reg, u32 value) { ioregs[reg] = value; }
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
		ioregs[1] = 0x00170020;  // 24 pins, version 0x20 (EOI register)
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
