// The I/O APICs the firmware describes: their table with the global system interrupts each
// serves, register access through each one's window, and the table of interrupt sources.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/printk.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>

struct ioapic_record ioapic_table[MAX_IO_APICS];
int ioapic_count;
unsigned int gsi_top;
bool acpi_ioapic;
bool ioapic_support_off;
struct mpc_intsrc irq_source_table[MAX_IRQ_SOURCES];
int irq_source_count;
unsigned long mp_bus_not_pci[MAX_MP_BUSSES / 32];
unsigned long mp_bus_known[MAX_MP_BUSSES / 32];

constexpr unsigned int IOAPIC_REG_VERSION = 0x01;

static inline unsigned int ioapic_version_of(u32 reg) { return reg & 0xff; }
static inline unsigned int ioapic_max_entry_of(u32 reg) { return (reg >> 16) & 0xff; }


static u32 ioapic_read(unsigned int idx, unsigned int reg)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&ioapic_register_lock, flags);
	u32 value = ioapic_regs->read(idx, reg);
	raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
	return value;
}

static int ioapic_find_address(u32 address)
{
	for (int i = 0; i < ioapic_count; i++)
		if (ioapic_table[i].mp_record.apicaddr == address)
			return i;
	return -1;
}

int ioapic_register(int id, u32 address, u32 gsi_base, const struct ioapic_domain_cfg *cfg)
{
	if (!address) {
		pr_warn("Bogus (zero) I/O APIC address found, skipping!\n");
		return -EINVAL;
	}
	int other = ioapic_find_address(address);
	if (other >= 0) {
		pr_warn("address 0x%x conflicts with IOAPIC%d\n", address, other);
		return -EEXIST;
	}
	if (ioapic_count >= (int)MAX_IO_APICS) {
		pr_warn("Max # of I/O APICs (%d) exceeded (found %d), skipping\n", (int)MAX_IO_APICS, ioapic_count);
		return -ENOSPC;
	}

	unsigned int idx = (unsigned int)ioapic_count;
	int ret = ioapic_regs->map(idx, address);
	if (ret)
		return ret;
	u32 version = ioapic_read(idx, IOAPIC_REG_VERSION);
	if (version == 0xffffffffu) {
		pr_warn("I/O APIC 0x%x registers return all ones, skipping!\n", address);
		ioapic_regs->unmap(idx);
		return -ENODEV;
	}

	struct ioapic_record *rec = &ioapic_table[idx];
	unsigned int entries = ioapic_max_entry_of(version) + 1;
	u32 gsi_end = gsi_base + entries - 1;
	for (int i = 0; i < ioapic_count; i++) {
		if (gsi_base <= ioapic_table[i].gsi_last && gsi_end >= ioapic_table[i].gsi_first) {
			pr_warn("GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n", gsi_base, gsi_end,
				ioapic_table[i].gsi_first, ioapic_table[i].gsi_last);
			ioapic_regs->unmap(idx);
			return -ENOSPC;
		}
	}

	*rec = {};
	rec->mp_record.type = MP_IOAPIC;
	rec->mp_record.apicid = (u8)id;
	rec->mp_record.apicver = (u8)ioapic_version_of(version);
	rec->mp_record.flags = MPC_APIC_USABLE;
	rec->mp_record.apicaddr = address;
	rec->entry_count = (int)entries;
	rec->gsi_first = gsi_base;
	rec->gsi_last = gsi_end;
	rec->cfg = *cfg;
	if (gsi_end + 1 > gsi_top)
		gsi_top = gsi_end + 1;
	ioapic_count++;
	pr_info("IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", (int)idx, id,
		rec->mp_record.apicver, address, (int)gsi_base, (int)gsi_end);
	return 0;
}

void irq_source_add(const struct mpc_intsrc *m)
{
	pr_debug("Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n", m->irqtype,
		 mp_irq_polarity(m), mp_irq_trigger(m), m->srcbus, m->srcbusirq, m->dstapic, m->dstirq);
	for (int i = 0; i < irq_source_count; i++)
		if (!memcmp(&irq_source_table[i], m, sizeof(*m)))
			return;
	// Firmware with too many sources loses the excess ones instead of stopping the boot.
	if (irq_source_count >= (int)MAX_IRQ_SOURCES - 1) {
		pr_err("Max # of irq sources exceeded!!\n");
		return;
	}
	irq_source_table[irq_source_count++] = *m;
}

static int __init noapic_option(char *)
{
	ioapic_support_off = true;
	return 0;
}
early_param("noapic", noapic_option);
