// I/O APIC IDs from an MP table on machines with 4-bit APIC IDs: each made unique against the
// local APICs and the I/O APICs before it, the sources renamed with it, the hardware ID register
// rewritten, then the local APICs' arbitration IDs reloaded.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <zantor/printk.h>

// The ICR value of an INIT level de-assert to every APIC including this one.
constexpr u32 APIC_ICR_INIT_DEASSERT_ALL = 0x88500;

void lapic_sync_arb_ids(void)
{
	const struct cpu_info_record *c = &boot_cpu_data;
	if ((c->vendor == X86_VENDOR_AMD && c->family >= 15) || c->vendor == X86_VENDOR_HYGON ||
	    boot_cpu_lapic_version >= 0x14)
		return;
	apic->icr_wait_idle();
	if (apic_verbosity > 1)
		pr_debug("Synchronizing Arb IDs.\n");
	apic->icr_write_pair(APIC_ICR_INIT_DEASSERT_ALL, 0);
}

// Sources name I/O APICs by the ID the firmware gave; each is renamed to the ID its I/O APIC
// ended up with, judged from the original name so that renames never chain.
static void ioapic_sources_follow_ids(void)
{
	for (int i = 0; i < irq_source_count; i++) {
		struct mpc_intsrc *m = &irq_source_table[i];
		if (m->dstapic == MP_APIC_ALL)
			continue;
		for (int idx = 0; idx < ioapic_count; idx++) {
			if (ioapic_slot_used(idx) && ioapic_firmware_id(idx) == m->dstapic) {
				m->dstapic = ioapic_table[idx].mp_record.apicid;
				break;
			}
		}
	}
}

// The ID I/O APIC idx ends up with given the IDs in use; -1 when none is free (the firmware's
// ID then stays: a duplicate ID misroutes messages, a stopped boot helps nobody).
static int ioapic_mp_id_choose(int idx, u32 used, unsigned int hw_id)
{
	int id = ioapic_table[idx].mp_record.apicid;
	if (id >= (int)IOAPIC_ID_BROADCAST) {
		pr_err("[Firmware Bug]: IO-APIC#%d ID is %d in the MPC table!...\n", idx, id);
		pr_err("... fixing up to %d. (tell your hw vendor)\n", hw_id);
		id = (int)hw_id;
	}
	if (used & (1u << id)) {
		pr_err("[Firmware Bug]: IO-APIC#%d ID %d is already used!...\n", idx, id);
		int free_id = __builtin_ctz(~used);
		if (free_id >= (int)IOAPIC_ID_BROADCAST) {
			pr_err("Max apic_id exceeded!\n");
			return -1;
		}
		pr_err("... fixing up to %d. (tell your hw vendor)\n", free_id);
		return free_id;
	}
	if (apic_verbosity)
		pr_info("Setting %d in the phys_id_present_map\n", id);
	return id;
}

void ioapic_fix_mp_ids(void)
{
	if (acpi_ioapic || !ioapic_ids_4bit())
		return;
	u32 used = lapic_ids_4bit_in_use();
	for (int idx = 0; idx < ioapic_count; idx++) {
		if (!ioapic_slot_used(idx))
			continue;
		u32 reg0 = ioapic_reg_read((unsigned int)idx, IOAPIC_REG_ID);
		unsigned int hw_id = ioapic_id_of(reg0);
		int id = ioapic_mp_id_choose(idx, used, hw_id);
		if (id < 0)
			continue;
		used |= 1u << id;
		ioapic_table[idx].mp_record.apicid = (u8)id;
		if ((unsigned int)id == hw_id)
			continue;
		if (apic_verbosity)
			pr_info("...changing IO-APIC physical APIC ID to %d ...", id);
		ioapic_reg_write((unsigned int)idx, IOAPIC_REG_ID, (reg0 & ~IOAPIC_ID_MASK_4BIT) | ((u32)id << 24));
		if (ioapic_id_of(ioapic_reg_read((unsigned int)idx, IOAPIC_REG_ID)) != (unsigned int)id)
			pr_cont("could not set ID!\n");
		else if (apic_verbosity)
			pr_cont(" ok.\n");
	}
	ioapic_sources_follow_ids();
	lapic_sync_arb_ids();
}
