// I/O APIC pins: redirection entries read and written in the order the hardware needs, the
// clear form, the end of a level interrupt at the I/O APIC, saving and masking every entry,
// the trigger and polarity that a source record implies, and the "pirq=" redirections of PCI
// interrupts 16-23.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <zantor/bitops.h>
#include <zantor/cmdline.h>
#include <zantor/init.h>
#include <zantor/errno.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>

DEFINE_RAW_SPINLOCK(ioapic_register_lock);

// "pirq=": PIRQ n (interrupt 16 + n) goes to the given IRQ; -1 where none was given.
int pirq_overrides[MAX_PIRQS] = { -1, -1, -1, -1, -1, -1, -1, -1 };

static u32 reg_read(unsigned int idx, unsigned int reg) { return ioapic_regs->read(idx, reg); }
static void reg_write(unsigned int idx, unsigned int reg, u32 v) { ioapic_regs->write(idx, reg, v); }

struct ioapic_entry ioapic_read_entry(unsigned int idx, unsigned int pin)
{
	unsigned long flags;
	struct ioapic_entry e;
	raw_spin_lock_irqsave(&ioapic_register_lock, flags);
	e.lo = reg_read(idx, IOAPIC_REG_TABLE + 2 * pin);
	e.hi = reg_read(idx, IOAPIC_REG_TABLE + 2 * pin + 1);
	raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
	return e;
}

// The high word first: the low word's unmasked write makes the entry live.
void ioapic_write_entry(unsigned int idx, unsigned int pin, struct ioapic_entry e)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&ioapic_register_lock, flags);
	reg_write(idx, IOAPIC_REG_TABLE + 2 * pin + 1, e.hi);
	reg_write(idx, IOAPIC_REG_TABLE + 2 * pin, e.lo);
	raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
}

// Masked first, so that the entry is never live with a half-cleared destination.
void ioapic_mask_entry(unsigned int idx, unsigned int pin)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&ioapic_register_lock, flags);
	reg_write(idx, IOAPIC_REG_TABLE + 2 * pin, IOAPIC_ENTRY_MASKED);
	reg_write(idx, IOAPIC_REG_TABLE + 2 * pin + 1, 0);
	raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
}

// Ends a level interrupt whose local EOI did not reach the I/O APIC: version 0x20 and later
// take the vector in their EOI register; older ones drop remote IRR when the entry turns
// edge-triggered, so it is rewritten masked and edge, then restored.
void ioapic_pin_eoi(unsigned int idx, unsigned int pin, unsigned int vector)
{
	if (ioapic_table[idx].mp_record.apicver >= 0x20) {
		unsigned long flags;
		raw_spin_lock_irqsave(&ioapic_register_lock, flags);
		ioapic_regs->eoi(idx, vector);
		raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
		return;
	}
	struct ioapic_entry saved = ioapic_read_entry(idx, pin);
	struct ioapic_entry edge = saved;
	edge.lo = (edge.lo | IOAPIC_ENTRY_MASKED) & ~IOAPIC_ENTRY_LEVEL;
	ioapic_write_entry(idx, pin, edge);
	ioapic_write_entry(idx, pin, saved);
}

void ioapic_pin_clear(unsigned int idx, unsigned int pin)
{
	struct ioapic_entry e = ioapic_read_entry(idx, pin);
	if (ioapic_entry_delivery(e) == IOAPIC_DM_SMI)
		return;
	if (!(e.lo & IOAPIC_ENTRY_MASKED)) {
		e.lo |= IOAPIC_ENTRY_MASKED;
		ioapic_write_entry(idx, pin, e);
		e = ioapic_read_entry(idx, pin);
	}
	if (e.lo & IOAPIC_ENTRY_REMOTE_IRR) {
		// Only a level entry's EOI clears remote IRR.
		if (!(e.lo & IOAPIC_ENTRY_LEVEL)) {
			e.lo |= IOAPIC_ENTRY_LEVEL;
			ioapic_write_entry(idx, pin, e);
		}
		ioapic_pin_eoi(idx, pin, ioapic_entry_vector(e));
	}
	ioapic_mask_entry(idx, pin);
	e = ioapic_read_entry(idx, pin);
	if (e.lo & IOAPIC_ENTRY_REMOTE_IRR)
		pr_err("Unable to reset IRR for apic: %d, pin :%d\n", ioapic_table[idx].mp_record.apicid, pin);
}

void ioapic_clear_all(void)
{
	for (int idx = 0; idx < ioapic_count; idx++)
		for (int pin = 0; pin < ioapic_table[idx].entry_count; pin++)
			ioapic_pin_clear((unsigned int)idx, (unsigned int)pin);
}

// Bus defaults: ISA edge and active high, PCI level and active low; a bus the tables never
// named is a parser or firmware error.
static bool source_bus_default_level(const struct mpc_intsrc *m)
{
	unsigned int bus = m->srcbus;
	if (!test_bit(bus, mp_bus_known)) {
		pr_err("broken BIOS or MPTABLE parser, ayiee!!\n");
		return false;
	}
	return !test_bit(bus, mp_bus_not_pci);
}

bool source_trigger_level(const struct mpc_intsrc *m)
{
	switch (mp_irq_trigger(m)) {
	case 1:
		return false;
	case 2:
		pr_warn("IOAPIC: Invalid trigger mode 2 defaulting to level\n");
		return true;
	case 3:
		return true;
	default:
		return source_bus_default_level(m);
	}
}

bool source_polarity_low(const struct mpc_intsrc *m)
{
	switch (mp_irq_polarity(m)) {
	case 1:
		return false;
	case 2:
		pr_warn("IOAPIC: Invalid polarity: 2, defaulting to low\n");
		return true;
	case 3:
		return true;
	default:
		return source_bus_default_level(m);
	}
}

int pirq_redirect(unsigned int irq)
{
	if (irq < 16 || irq >= 16 + MAX_PIRQS || pirq_overrides[irq - 16] < 0)
		return (int)irq;
	int pirq = (int)irq - 16;
	int target = pirq_overrides[pirq];
	if (!target) {
		pr_info("Disabling PIRQ%d\n", pirq);
		return 0;
	}
	pr_info("Using PIRQ%d -> IRQ %d\n", pirq, target);
	return target;
}

int pirq_option_parse(const char *str)
{
	int ints[MAX_PIRQS + 1] = {};

	(void)get_options(str, MAX_PIRQS + 1, ints);
	if (apic_verbosity)
		pr_info("PIRQ redirection, working around broken MP-BIOS.\n");
	// ints[0] is the count; values past the eighth are ignored.
	int count = ints[0] > (int)MAX_PIRQS ? (int)MAX_PIRQS : ints[0];
	for (int i = 0; i < count; i++) {
		if (apic_verbosity)
			pr_info("... PIRQ%d -> IRQ %d\n", i, ints[i + 1]);
		pirq_overrides[i] = ints[i + 1];
	}
	return 1;
}

static int __init pirq_option(char *str)
{
	return pirq_option_parse(str);
}
__setup("pirq=", pirq_option);

// The saved copies are allocated on first use; without them nothing is masked, since the
// entries could not be put back.
int ioapic_mask_all(void)
{
	int ret = 0;
	for (int idx = 0; idx < ioapic_count; idx++) {
		struct ioapic_record *rec = &ioapic_table[idx];
		if (!ioapic_slot_used(idx))
			continue;
		if (!rec->saved_entries) {
			rec->saved_entries = (u64 *)kcalloc((size_t)rec->entry_count, sizeof(u64), GFP_KERNEL);
			if (!rec->saved_entries) {
				pr_err("IOAPIC %d: suspend/resume impossible!\n", idx);
				ret = -ENOMEM;
				continue;
			}
		}
		for (int pin = 0; pin < rec->entry_count; pin++) {
			struct ioapic_entry e = ioapic_read_entry((unsigned int)idx, (unsigned int)pin);
			rec->saved_entries[pin] = ((u64)e.hi << 32) | e.lo;
			if (!(e.lo & IOAPIC_ENTRY_MASKED)) {
				e.lo |= IOAPIC_ENTRY_MASKED;
				ioapic_write_entry((unsigned int)idx, (unsigned int)pin, e);
			}
		}
	}
	return ret;
}

void ioapic_restore_all(void)
{
	for (int idx = 0; idx < ioapic_count; idx++) {
		const struct ioapic_record *rec = &ioapic_table[idx];
		if (!ioapic_slot_used(idx) || !rec->saved_entries)
			continue;
		for (int pin = 0; pin < rec->entry_count; pin++) {
			u64 v = rec->saved_entries[pin];
			ioapic_write_entry((unsigned int)idx, (unsigned int)pin, { (u32)v, (u32)(v >> 32) });
		}
	}
}
