// Global system interrupts: turning a GSI into an interrupt number in the PIC and I/O APIC
// models, the MP source records of PCI interrupts, the ISA look-up and the SCI's ELCR bit.
#include <asm/acpi.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <zantor/errno.h>
#include <zantor/printk.h>

// PIC model: the interrupt number is the GSI; the PCI interrupt code marks level lines in
// the ELCR before they are used.
static int acpi_register_gsi_pic(void *, u32 gsi, int, int)
{
	return (int)gsi;
}

int (*acpi_register_gsi_op)(void *dev, u32 gsi, int trigger, int polarity) = acpi_register_gsi_pic;
void (*acpi_unregister_gsi_op)(u32 gsi);

void acpi_gsi_ops_reset(void)
{
	acpi_register_gsi_op = acpi_register_gsi_pic;
	acpi_unregister_gsi_op = nullptr;
}

int acpi_register_gsi(void *, u32 gsi, int trigger, int polarity)
{
	return acpi_register_gsi_op(nullptr, gsi, trigger, polarity);
}

void acpi_unregister_gsi(u32 gsi)
{
	if (acpi_unregister_gsi_op)
		acpi_unregister_gsi_op(gsi);
}

int acpi_gsi_to_irq(u32 gsi, unsigned int *irq)
{
	if (acpi_interrupt_model == ACPI_IRQ_MODEL_PIC) {
		*irq = gsi;
		return 0;
	}
	bool level = false, active_low = false;
	int ret = acpi_gsi_map->attributes(gsi, &level, &active_low);
	if (ret)
		return ret;
	ret = acpi_register_gsi(nullptr, gsi, level ? ACPI_LEVEL_SENSITIVE : ACPI_EDGE_SENSITIVE,
				active_low ? ACPI_ACTIVE_LOW : ACPI_ACTIVE_HIGH);
	if (ret < 0)
		return ret;
	*irq = (unsigned int)ret;
	return 0;
}

int acpi_isa_gsi_lookup(unsigned int isa_irq, u32 *gsi)
{
	if (isa_irq >= NR_ISA_IRQS || isa_gsi_map[isa_irq] == -1)
		return -1;
	*gsi = (u32)isa_gsi_map[isa_irq];
	return 0;
}

static void pci_gsi_record(const struct acpi_pci_irq_dev *dev, u32 gsi, int trigger, int polarity)
{
	int idx = acpi_gsi_ioapic(gsi);
	if (idx < 0)
		return;
	u16 pol = polarity == ACPI_ACTIVE_HIGH ? MADT_POLARITY_HIGH : MADT_POLARITY_LOW;
	u16 trig = trigger == ACPI_EDGE_SENSITIVE ? MADT_TRIGGER_EDGE : MADT_TRIGGER_LEVEL;
	struct mpc_intsrc m = {};
	m.type = MP_INTSRC;
	m.irqtype = MP_INT;
	m.irqflag = (u16)((trig << 2) | pol);
	m.srcbus = dev->bus;
	m.srcbusirq = (u8)((dev->device << 2) | ((dev->pin - 1) & 3));
	m.dstapic = ioapic_table[idx].mp_record.apicid;
	m.dstirq = (u8)(gsi - ioapic_table[idx].gsi_first);
	irq_source_add(&m);
}

int gsi_register_ioapic(void *dev, u32 gsi, int trigger, int polarity)
{
	bool level = trigger != ACPI_EDGE_SENSITIVE;
	bool active_low = polarity != ACPI_ACTIVE_HIGH;
	mutex_lock(&acpi_ioapic_mutex);
	int irq = acpi_gsi_map->map(gsi, level, active_low);
	mutex_unlock(&acpi_ioapic_mutex);
	if (irq < 0)
		return irq;
	const struct acpi_pci_irq_dev *pdev = (const struct acpi_pci_irq_dev *)dev;
	if (update_mptable_enabled && acpi_madt_ioapic && gsi != acpi_fadt_sci_irq && pdev && pdev->is_pci)
		pci_gsi_record(pdev, gsi, trigger, polarity);
	return irq;
}

void gsi_unregister_ioapic(u32 gsi)
{
	mutex_lock(&acpi_ioapic_mutex);
	int irq = acpi_gsi_map->find(gsi);
	if (irq > 0)
		acpi_gsi_map->unmap(gsi, (unsigned int)irq);
	mutex_unlock(&acpi_ioapic_mutex);
}

void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger)
{
	if (irq >= NR_ISA_IRQS)
		return;
	u16 old = (u16)(acpi_port->inb(0x4d0) | (acpi_port->inb(0x4d1) << 8));
	u16 mask = (u16)(1u << irq);
	// With ACPI routing the other lines' bits are the PCI code's to set again.
	u16 value = acpi_no_irq_routing ? old : 0;
	if (trigger == MADT_TRIGGER_EDGE)
		value = (u16)(value & ~mask);
	else if (trigger == MADT_TRIGGER_LEVEL)
		value = (u16)(value | mask);
	if (value == old)
		return;
	pr_warn("ACPI: setting ELCR to %04x (from %04x)\n", value, old);
	acpi_port->outb((u8)value, 0x4d0);
	acpi_port->outb((u8)(value >> 8), 0x4d1);
}
