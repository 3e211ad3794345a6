// The I/O APICs the firmware describes: registration (unique IDs where APIC IDs are 4 bits
// wide, hot-add after the interrupt set-up), the global system interrupts each serves,
// register access through each one's window, and the table of interrupt sources.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include <zantor/bug.h>
#include <zantor/compiler.h>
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

bool ioapic_initialized;
// The ID each slot's I/O APIC was registered with, which the firmware's sources name.
static u8 ioapic_fw_ids[MAX_IO_APICS];
// Defined beside the I/O APIC domains, which host tests of registration alone do not link;
// there the interrupt set-up never ran, so it is never called.
int ioapic_domain_create(int idx) __weak;

static inline unsigned int ioapic_version_of(u32 reg) { return reg & 0xff; }
static inline unsigned int ioapic_max_entry_of(u32 reg) { return (reg >> 16) & 0xff; }

void ioapic_reg_write(unsigned int idx, unsigned int reg, u32 value)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&ioapic_register_lock, flags);
	ioapic_regs->write(idx, reg, value);
	raw_spin_unlock_irqrestore(&ioapic_register_lock, flags);
}

u32 ioapic_reg_read(unsigned int idx, unsigned int reg)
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
		if (ioapic_slot_used(i) && ioapic_table[i].mp_record.apicaddr == address)
			return i;
	return -1;
}

// A hole left by an unregistration first, else the next slot; slots from ioapic_count up are free.
static int ioapic_free_slot(void)
{
	for (int i = 0; i < ioapic_count; i++)
		if (!ioapic_slot_used(i))
			return i;
	return ioapic_count < (int)MAX_IO_APICS ? ioapic_count : -1;
}

static int ioapic_registered_count(void)
{
	int n = 0;
	for (int i = 0; i < ioapic_count; i++)
		n += ioapic_slot_used(i);
	return n;
}

// Intel local APICs before the xAPIC (version 0x14) decode 4-bit APIC IDs on a shared bus, so
// every I/O APIC needs an ID no local APIC and no other I/O APIC holds.
bool ioapic_ids_4bit(void)
{
	return boot_cpu_data.vendor == X86_VENDOR_INTEL && boot_cpu_lapic_version < 0x14;
}

u32 lapic_ids_4bit_in_use(void)
{
	u32 used = 1u << IOAPIC_ID_BROADCAST;
	for (u32 id = 0; id < IOAPIC_ID_BROADCAST; id++)
		if (topology_get_logical_id(id, TOPO_SMT_DOMAIN) >= 0)
			used |= 1u << id;
	return used;
}

// The 4-bit IDs taken by local APICs and by I/O APICs other than skip.
static u32 ioapic_ids_in_use(int skip)
{
	u32 used = lapic_ids_4bit_in_use();
	for (int i = 0; i < ioapic_count; i++)
		if (i != skip && ioapic_slot_used(i) && ioapic_table[i].mp_record.apicid < IOAPIC_ID_BROADCAST)
			used |= 1u << ioapic_table[i].mp_record.apicid;
	return used;
}

// The ID I/O APIC idx is to use, written to its ID register when it differs; -ENOSPC when no
// 4-bit ID is free (the I/O APIC is then skipped: bad firmware does not stop the boot).
static int ioapic_unique_id(int idx, int id)
{
	if (!ioapic_ids_4bit())
		return id;
	u32 reg0 = ioapic_reg_read((unsigned int)idx, IOAPIC_REG_ID);
	int hw_id = (int)ioapic_id_of(reg0);
	u32 used = ioapic_ids_in_use(idx);
	if (id < 0 || id >= (int)IOAPIC_ID_BROADCAST) {
		pr_warn("IOAPIC[%d]: Invalid apic_id %d, trying %d\n", idx, id, hw_id);
		id = hw_id;
	}
	if (used & (1u << id)) {
		int free_id = __builtin_ctz(~used);
		if (free_id >= (int)IOAPIC_ID_BROADCAST) {
			pr_err("Max apic_id exceeded!\n");
			return -ENOSPC;
		}
		pr_warn("IOAPIC[%d]: apic_id %d already used, trying %d\n", idx, id, free_id);
		id = free_id;
	}
	if (id != hw_id) {
		u32 value = (reg0 & ~IOAPIC_ID_MASK_4BIT) | ((u32)id << 24);
		ioapic_reg_write((unsigned int)idx, IOAPIC_REG_ID, value);
		if ((int)ioapic_id_of(ioapic_reg_read((unsigned int)idx, IOAPIC_REG_ID)) != id)
			pr_err("IOAPIC[%d]: Unable to change apic_id!\n", idx);
	}
	if (apic_verbosity)
		pr_info("IOAPIC[%d]: Assigned apic_id %d\n", idx, id);
	return id;
}

void ioapic_slot_release(int idx)
{
	ioapic_regs->unmap((unsigned int)idx);
	ioapic_table[idx] = {};
	while (ioapic_count > 0 && !ioapic_slot_used(ioapic_count - 1))
		ioapic_count--;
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
	int slot = ioapic_free_slot();
	if (slot < 0) {
		pr_warn("Max # of I/O APICs (%d) exceeded (found %d), skipping\n", (int)MAX_IO_APICS,
			ioapic_registered_count());
		return -ENOSPC;
	}

	unsigned int idx = (unsigned int)slot;
	int ret = ioapic_regs->map(idx, address);
	if (ret)
		return ret;
	u32 version = ioapic_reg_read(idx, IOAPIC_REG_VERSION);
	if (version == 0xffffffffu) {
		pr_warn("I/O APIC 0x%x registers return all ones, skipping!\n", address);
		ioapic_regs->unmap(idx);
		return -ENODEV;
	}

	unsigned int entries = ioapic_max_entry_of(version) + 1;
	u32 gsi_end = gsi_base + entries - 1;
	for (int i = 0; i < ioapic_count; i++) {
		if (!ioapic_slot_used(i))
			continue;
		if (gsi_base <= ioapic_table[i].gsi_last && gsi_end >= ioapic_table[i].gsi_first) {
			pr_warn("GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n", gsi_base, gsi_end,
				ioapic_table[i].gsi_first, ioapic_table[i].gsi_last);
			ioapic_regs->unmap(idx);
			return -ENOSPC;
		}
	}
	// The slot counts as taken from here on, so the ID search sees the other I/O APICs only.
	if (slot >= ioapic_count)
		ioapic_count = slot + 1;
	int unique = ioapic_unique_id(slot, id);
	if (unique < 0) {
		ioapic_slot_release(slot);
		return unique;
	}

	struct ioapic_record *rec = &ioapic_table[idx];
	*rec = {};
	rec->mp_record.type = MP_IOAPIC;
	rec->mp_record.apicid = (u8)unique;
	ioapic_fw_ids[idx] = (u8)id;
	rec->mp_record.apicver = (u8)ioapic_version_of(version);
	rec->mp_record.flags = MPC_APIC_USABLE;
	rec->mp_record.apicaddr = address;
	rec->entry_count = (int)entries;
	rec->gsi_first = gsi_base;
	rec->gsi_last = gsi_end;
	rec->cfg = *cfg;
	if (gsi_end + 1 > gsi_top)
		gsi_top = gsi_end + 1;
	if (ioapic_initialized) {
		ret = ioapic_domain_create(slot);
		if (ret) {
			ioapic_slot_release(slot);
			return ret;
		}
	}
	pr_info("IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", (int)idx, unique,
		rec->mp_record.apicver, address, (int)gsi_base, (int)gsi_end);
	return 0;
}

u8 ioapic_firmware_id(int idx)
{
	return ioapic_fw_ids[idx];
}

bool ioapic_is_registered(u32 gsi_base)
{
	for (int i = 0; i < ioapic_count; i++)
		if (ioapic_slot_used(i) && ioapic_table[i].gsi_first == gsi_base)
			return true;
	return false;
}

int ioapic_of_gsi(u32 gsi)
{
	for (int i = 0; i < ioapic_count; i++)
		if (ioapic_slot_used(i) && gsi >= ioapic_table[i].gsi_first && gsi <= ioapic_table[i].gsi_last)
			return i;
	pr_err("ERROR: Unable to locate IOAPIC for GSI %d\n", (int)gsi);
	return -1;
}

int ioapic_pin_of_gsi(int idx, u32 gsi)
{
	const struct ioapic_record *rec = &ioapic_table[idx];
	if (WARN_ON(gsi < rec->gsi_first || gsi > rec->gsi_last))
		return -1;
	return (int)(gsi - rec->gsi_first);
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
