// The I/O APIC state printed at debug level ("apic=debug") at the end of the interrupt set-up:
// the source count, each I/O APIC's registers and redirection table, and the pins of each line.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <zantor/irqdesc.h>
#include <zantor/printk.h>
#include <zantor/sprintf.h>

static void ioapic_print_entries(int idx)
{
	pr_debug("IOAPIC %d:\n", idx);
	for (int pin = 0; pin < ioapic_table[idx].entry_count; pin++) {
		struct ioapic_entry e = ioapic_read_entry((unsigned int)idx, (unsigned int)pin);
		char buf[96];
		snprintf(buf, sizeof(buf), " pin%02x, %s, %s, %s, V(%02X), IRR(%1d), S(%1d)", pin,
			 e.lo & IOAPIC_ENTRY_MASKED ? "disabled" : "enabled ",
			 e.lo & IOAPIC_ENTRY_LEVEL ? "level" : "edge ",
			 e.lo & IOAPIC_ENTRY_ACTIVE_LOW ? "low " : "high", ioapic_entry_vector(e),
			 (e.lo & IOAPIC_ENTRY_REMOTE_IRR) ? 1 : 0, (e.lo & IOAPIC_ENTRY_DELIVERY_PENDING) ? 1 : 0);
		pr_debug("%s, %s, D(%02X%02X), M(%1d)\n", buf,
			 e.lo & IOAPIC_ENTRY_DEST_LOGICAL ? "logical " : "physical", (e.hi >> 17) & 0x7f,
			 ioapic_entry_dest(e), ioapic_entry_delivery(e));
	}
}

static void ioapic_print_one(int idx)
{
	u32 reg0 = ioapic_reg_read((unsigned int)idx, IOAPIC_REG_ID);
	u32 reg1 = ioapic_reg_read((unsigned int)idx, IOAPIC_REG_VERSION);
	u32 reg2 = ioapic_reg_read((unsigned int)idx, IOAPIC_REG_ARB);
	u32 reg3 = ioapic_reg_read((unsigned int)idx, IOAPIC_REG_BOOT);

	pr_debug("IO APIC #%d......\n", ioapic_table[idx].mp_record.apicid);
	pr_debug(".... register #00: %08X\n", reg0);
	pr_debug(".......    : physical APIC id: %02X\n", reg0 >> 24);
	pr_debug(".......    : Delivery Type: %X\n", (reg0 >> 16) & 1);
	pr_debug(".......    : LTS          : %X\n", (reg0 >> 15) & 1);
	pr_debug(".... register #01: %08X\n", reg1);
	pr_debug(".......     : max redirection entries: %02X\n", (reg1 >> 16) & 0xff);
	pr_debug(".......     : PRQ implemented: %X\n", (reg1 >> 15) & 1);
	pr_debug(".......     : IO APIC version: %02X\n", reg1 & 0xff);
	pr_debug(".... register #02: %08X\n", reg2);
	pr_debug(".......     : arbitration: %02X\n", (reg2 >> 24) & 0xf);
	pr_debug(".... register #03: %08X\n", reg3);
	pr_debug(".......     : Boot DT    : %X\n", reg3 & 1);
	pr_debug(".... IRQ redirection table:\n");
	ioapic_print_entries(idx);
}

static void ioapic_print_lines(void)
{
	pr_debug("IRQ to pin mappings:\n");
	for (unsigned int irq = 0; irq < irq_get_nr_irqs(); irq++) {
		struct ioapic_pin_ref pins[4];
		int n = ioapic_irq_pins(irq, pins, 4);
		if (n <= 0)
			continue;
		char buf[80];
		int len = snprintf(buf, sizeof(buf), "IRQ%u ", irq);
		for (int i = 0; i < n && len < (int)sizeof(buf); i++)
			len += snprintf(buf + len, sizeof(buf) - (size_t)len, "-> %d:%d", pins[i].apic, pins[i].pin);
		pr_debug("%s\n", buf);
	}
}

void ioapic_print_all(void)
{
	if (apic_verbosity < 2)
		return;
	pr_debug("number of MP IRQ sources: %d.\n", irq_source_count);
	for (int idx = 0; idx < ioapic_count; idx++)
		if (ioapic_slot_used(idx))
			pr_debug("number of IO-APIC #%d registers: %d.\n", ioapic_table[idx].mp_record.apicid,
				 ioapic_table[idx].entry_count);
	pr_debug("testing the IO APIC.......................\n");
	for (int idx = 0; idx < ioapic_count; idx++)
		if (ioapic_slot_used(idx))
			ioapic_print_one(idx);
	ioapic_print_lines();
	pr_debug(".................................... done.\n");
}
