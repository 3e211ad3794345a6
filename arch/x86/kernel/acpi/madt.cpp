// The MADT: the bounded entry walk, the handler of each entry type, interrupt source overrides
// with the ISA-to-GSI map, the SCI set-up and the identity sources of the legacy interrupts.
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/topology.h>
#include <zantor/errno.h>
#include <zantor/printk.h>
#include <zantor/string.h>

int acpi_madt_lapic;
int acpi_madt_ioapic;
int acpi_interrupt_model;
u8 acpi_online_capable;
u32 sci_gsi = (u32)-1;
// No FADT read yet: no SCI to set up.
u32 acpi_fadt_sci_irq = ACPI_SCI_NONE;
bool acpi_reduced_hardware;
int acpi_sci_trigger;
int acpi_sci_polarity;
int isa_gsi_map[NR_ISA_IRQS] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
u16 isa_irq_overridden;
u64 acpi_lapic_address;
bool acpi_madt_pcat_compat;
DEFINE_MUTEX(acpi_ioapic_mutex);

static bool sci_override_seen;
static unsigned int lapic_address_overrides;

constexpr unsigned int MAX_MADT_LAPICS = 256;
constexpr unsigned int MAX_MADT_IOAPICS = 64;
constexpr unsigned int MADT_BAD_APIC_ID = 0xff;

static void isa_gsi_map_reset(void)
{
	for (unsigned int i = 0; i < NR_ISA_IRQS; i++)
		isa_gsi_map[i] = (int)i;
}

void acpi_irq_config_reset(void)
{
	acpi_madt_lapic = 0;
	acpi_madt_ioapic = 0;
	acpi_interrupt_model = ACPI_IRQ_MODEL_PIC;
	acpi_online_capable = 0;
	sci_gsi = (u32)-1;
	acpi_sci_trigger = 0;
	acpi_sci_polarity = 0;
	isa_irq_overridden = 0;
	acpi_lapic_address = 0;
	acpi_madt_pcat_compat = false;
	sci_override_seen = false;
	lapic_address_overrides = 0;
	isa_gsi_map_reset();
	acpi_gsi_ops_reset();
}

unsigned int acpi_madt_min_length(unsigned int type)
{
	switch (type) {
	case ACPI_MADT_LOCAL_APIC: return sizeof(struct acpi_madt_local_apic);
	case ACPI_MADT_IO_APIC: return sizeof(struct acpi_madt_io_apic);
	case ACPI_MADT_INTERRUPT_OVERRIDE: return sizeof(struct acpi_madt_interrupt_override);
	case ACPI_MADT_NMI_SOURCE: return sizeof(struct acpi_madt_nmi_source);
	case ACPI_MADT_LOCAL_APIC_NMI: return sizeof(struct acpi_madt_local_apic_nmi);
	case ACPI_MADT_LOCAL_APIC_OVERRIDE: return sizeof(struct acpi_madt_local_apic_override);
	case ACPI_MADT_LOCAL_SAPIC: return sizeof(struct acpi_madt_local_sapic);
	case ACPI_MADT_LOCAL_X2APIC: return sizeof(struct acpi_madt_local_x2apic);
	case ACPI_MADT_LOCAL_X2APIC_NMI: return sizeof(struct acpi_madt_local_x2apic_nmi);
	default: return 0;
	}
}

// The table's own length bounds the walk when it is shorter than what is mapped.
static u32 madt_length(const void *table, u32 len)
{
	const struct acpi_table_madt *madt = (const struct acpi_table_madt *)table;
	return madt->length < len ? madt->length : len;
}

int acpi_madt_walk(const void *table, u32 len, struct madt_entry_proc *procs, unsigned int nprocs,
		   unsigned int max)
{
	if (!table || len < sizeof(struct acpi_table_madt))
		return -EINVAL;
	u32 end_off = madt_length(table, len);
	if (end_off < sizeof(struct acpi_table_madt))
		return -EINVAL;
	const u8 *base = (const u8 *)table;
	const void *end = base + end_off;
	u32 off = sizeof(struct acpi_table_madt);
	unsigned int handled = 0;
	for (unsigned int i = 0; i < nprocs; i++)
		procs[i].count = 0;

	while (off < end_off) {
		if (end_off - off < sizeof(struct acpi_subtable_header))
			return -EINVAL;
		const struct acpi_subtable_header *entry = (const struct acpi_subtable_header *)(base + off);
		if (entry->length < sizeof(*entry) || entry->length > end_off - off)
			return -EINVAL;
		for (unsigned int i = 0; i < nprocs; i++) {
			if (procs[i].type != entry->type)
				continue;
			if (max && handled >= max)
				break;
			if (entry->length < acpi_madt_min_length(entry->type))
				return -EINVAL;
			if (procs[i].handler(entry, end))
				return -EINVAL;
			procs[i].count++;
			handled++;
		}
		off += entry->length;
	}
	return (int)handled;
}

int acpi_madt_parse_header(const void *table, u32 len, u8 fadt_revision, u8 fadt_minor)
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -EINVAL;
	if (!table || len < sizeof(struct acpi_table_madt)) {
		pr_warn("ACPI: Unable to map MADT\n");
		return -ENODEV;
	}
	const struct acpi_table_madt *madt = (const struct acpi_table_madt *)table;
	if (madt->lapic_address)
		acpi_lapic_address = madt->lapic_address;
	acpi_madt_pcat_compat = madt->flags & 1;
	// Dual 8259s the firmware vouches for need no probing.
	if (acpi_madt_pcat_compat)
		pic_pcat_compat = true;
	acpi_online_capable = fadt_revision > 6 || (fadt_revision == 6 && fadt_minor > 2);
	return 0;
}

static void acpi_madt_invalid(void)
{
	pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_no_irq_routing = 1;
}

static int madt_lapic_override(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_local_apic_override *e = (const struct acpi_madt_local_apic_override *)h;
	acpi_lapic_address = e->address;
	lapic_address_overrides++;
	return 0;
}

int acpi_madt_parse_lapic_address(const void *table, u32 len)
{
	struct madt_entry_proc proc = { ACPI_MADT_LOCAL_APIC_OVERRIDE, madt_lapic_override, 0 };
	lapic_address_overrides = 0;
	int count = acpi_madt_walk(table, len, &proc, 1, 0);
	if (count < 0) {
		pr_err("ACPI: Error parsing LAPIC address override entry\n");
		if (count == -EINVAL)
			acpi_madt_invalid();
		return count;
	}
	// The local APIC window is 32-bit addressable on this kernel.
	lapic_register_address((u32)acpi_lapic_address);
	if (!count) {
		acpi_madt_lapic = 1;
		acpi_lapic = true;
		topology_platform.smp_config_found = true;
	}
	return 0;
}

static bool lapic_entry_usable(u32 flags)
{
	if (flags & ACPI_MADT_ENABLED)
		return true;
	if (acpi_online_capable)
		return flags & ACPI_MADT_ONLINE_CAPABLE;
	// A hypervisor may add processors it listed as disabled.
	return boot_cpu_has(X86_FEATURE_HYPERVISOR);
}

static int madt_lapic(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_local_apic *e = (const struct acpi_madt_local_apic *)h;
	if (e->id == MADT_BAD_APIC_ID)
		return 0;
	if (!lapic_entry_usable(e->lapic_flags))
		return 0;
	mp_register_cpu_apic(e->id, e->processor_id, e->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int madt_sapic(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_local_sapic *e = (const struct acpi_madt_local_sapic *)h;
	mp_register_cpu_apic(((u32)e->id << 8) | e->eid, e->processor_id, e->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int madt_x2apic(const struct acpi_subtable_header *, const void *)
{
	pr_warn("ACPI: x2apic entry ignored\n");
	return 0;
}

static int madt_lapic_nmi(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_local_apic_nmi *e = (const struct acpi_madt_local_apic_nmi *)h;
	if (e->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

static int madt_x2apic_nmi(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_local_x2apic_nmi *e = (const struct acpi_madt_local_x2apic_nmi *)h;
	if (e->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

int acpi_madt_parse_processors(const void *table, u32 len)
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	struct madt_entry_proc sapic = { ACPI_MADT_LOCAL_SAPIC, madt_sapic, 0 };
	int count = acpi_madt_walk(table, len, &sapic, 1, MAX_MADT_LAPICS);
	if (!count) {
		struct madt_entry_proc procs[] = {
			{ ACPI_MADT_LOCAL_APIC, madt_lapic, 0 },
			{ ACPI_MADT_LOCAL_X2APIC, madt_x2apic, 0 },
		};
		count = acpi_madt_walk(table, len, procs, 2, MAX_MADT_LAPICS);
		if (count < 0) {
			pr_err("ACPI: Error parsing LAPIC/X2APIC entries\n");
			return count;
		}
		if (!procs[0].count && !procs[1].count) {
			pr_err("ACPI: No LAPIC entries present\n");
			return -ENODEV;
		}
	} else if (count < 0) {
		pr_err("ACPI: Error parsing LAPIC entry\n");
		return count;
	}
	struct madt_entry_proc nmis[] = {
		{ ACPI_MADT_LOCAL_X2APIC_NMI, madt_x2apic_nmi, 0 },
		{ ACPI_MADT_LOCAL_APIC_NMI, madt_lapic_nmi, 0 },
	};
	int ret = acpi_madt_walk(table, len, nmis, 2, 0);
	if (ret < 0) {
		pr_err("ACPI: Error parsing LAPIC NMI entry\n");
		return ret;
	}
	acpi_madt_lapic = 1;
	acpi_lapic = true;
	return 0;
}

static int madt_ioapic(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_io_apic *e = (const struct acpi_madt_io_apic *)h;
	static const struct ioapic_domain_cfg legacy_cfg = { IOAPIC_DOMAIN_LEGACY, nullptr, nullptr };
	static const struct ioapic_domain_cfg dynamic_cfg = { IOAPIC_DOMAIN_DYNAMIC, nullptr, nullptr };
	const struct ioapic_domain_cfg *cfg = e->global_irq_base < NR_ISA_IRQS ? &legacy_cfg : &dynamic_cfg;
	// A rejected I/O APIC has been reported by the registration; the others still count.
	(void)ioapic_register(e->id, e->address, e->global_irq_base, cfg);
	return 0;
}

int acpi_gsi_ioapic(u32 gsi)
{
	for (int i = 0; i < ioapic_count; i++)
		if (ioapic_slot_used(i) && gsi >= ioapic_table[i].gsi_first && gsi <= ioapic_table[i].gsi_last)
			return i;
	return -1;
}

static int isa_source_record(u32 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	int idx = acpi_gsi_ioapic(gsi);
	if (idx < 0) {
		pr_warn("ACPI: Failed to find ioapic for gsi : %u\n", gsi);
		return -ENODEV;
	}
	struct mpc_intsrc m = {};
	m.type = MP_INTSRC;
	m.irqtype = MP_INT;
	m.irqflag = (u16)((trigger << 2) | polarity);
	m.srcbus = 0;
	m.srcbusirq = (u8)bus_irq;
	m.dstapic = ioapic_table[idx].mp_record.apicid;
	m.dstirq = (u8)(gsi - ioapic_table[idx].gsi_first);
	irq_source_add(&m);
	return 0;
}

void acpi_legacy_override(u32 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	if (bus_irq >= NR_ISA_IRQS) {
		pr_warn("ACPI: Invalid bus_irq %u for legacy override\n", bus_irq);
		return;
	}
	// The timer is an edge source whatever the table says.
	if (bus_irq == 0 && trigger == MADT_TRIGGER_LEVEL)
		trigger = MADT_TRIGGER_EDGE;
	if (isa_source_record(bus_irq, polarity, trigger, gsi))
		return;
	if (gsi < NR_ISA_IRQS && isa_gsi_map[gsi] == (int)gsi)
		isa_gsi_map[gsi] = -1;
	isa_gsi_map[bus_irq] = (int)gsi;
}

void acpi_sci_setup(u32 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	if (!trigger)
		trigger = MADT_TRIGGER_LEVEL;
	if (!polarity)
		polarity = MADT_POLARITY_LOW;
	if (sci_option_flags & 0x0c)
		trigger = (u16)((sci_option_flags >> 2) & 3);
	if (sci_option_flags & 0x03)
		polarity = (u16)(sci_option_flags & 3);
	if (bus_irq < NR_ISA_IRQS)
		acpi_legacy_override(bus_irq, polarity, trigger, gsi);
	else if (bus_irq <= 0xff)
		(void)isa_source_record(bus_irq, polarity, trigger, gsi);
	else
		// An MP source holds an 8-bit bus IRQ: a wider one would alias an ISA line.
		pr_warn("ACPI: SCI %u beyond the MP source range, not recorded\n", bus_irq);
	acpi_sci_trigger = trigger == MADT_TRIGGER_EDGE ? ACPI_EDGE_SENSITIVE : ACPI_LEVEL_SENSITIVE;
	acpi_sci_polarity = polarity == MADT_POLARITY_HIGH ? ACPI_ACTIVE_HIGH : ACPI_ACTIVE_LOW;
	sci_gsi = gsi;
}

static int madt_interrupt_override(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_interrupt_override *e = (const struct acpi_madt_interrupt_override *)h;
	u16 polarity = (u16)madt_flags_polarity(e->inti_flags);
	u16 trigger = (u16)madt_flags_trigger(e->inti_flags);
	if (e->source_irq < NR_ISA_IRQS)
		isa_irq_overridden = (u16)(isa_irq_overridden | (1u << e->source_irq));
	if (e->source_irq == acpi_fadt_sci_irq) {
		acpi_sci_setup(e->source_irq, polarity, trigger, e->global_irq);
		sci_override_seen = true;
		return 0;
	}
	if (e->source_irq == 0) {
		if (acpi_skip_timer_override) {
			pr_warn("ACPI: BIOS IRQ0 override ignored.\n");
			return 0;
		}
		if (e->global_irq == 2 && irq0_pin2_polarity_fix && polarity) {
			polarity = 0;
			pr_warn("ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active.\n");
		}
	}
	acpi_legacy_override(e->source_irq, polarity, trigger, e->global_irq);
	return 0;
}

static int madt_nmi_source(const struct acpi_subtable_header *h, const void *)
{
	const struct acpi_madt_nmi_source *e = (const struct acpi_madt_nmi_source *)h;
	pr_info("ACPI: NMI_SRC (flags 0x%x gsi %u)\n", e->inti_flags, e->global_irq);
	return 0;
}

static bool source_exists_for(unsigned int isa_irq, int idx, unsigned int pin)
{
	u8 apicid = ioapic_table[idx].mp_record.apicid;
	for (int i = 0; i < irq_source_count; i++) {
		const struct mpc_intsrc *m = &irq_source_table[i];
		if (m->srcbus == 0 && m->srcbusirq == isa_irq)
			return true;
		if (m->dstapic == apicid && m->dstirq == pin)
			return true;
	}
	return false;
}

void acpi_legacy_identity_sources(void)
{
	for (unsigned int i = 0; i < NR_ISA_IRQS; i++) {
		if (isa_gsi_map[i] < 0)
			continue;
		u32 gsi = (u32)isa_gsi_map[i];
		int idx = acpi_gsi_ioapic(gsi);
		if (idx < 0)
			continue;
		unsigned int pin = gsi - ioapic_table[idx].gsi_first;
		if (source_exists_for(i, idx, pin))
			continue;
		struct mpc_intsrc m = {};
		m.type = MP_INTSRC;
		m.irqtype = MP_INT;
		m.srcbusirq = (u8)i;
		m.dstapic = ioapic_table[idx].mp_record.apicid;
		m.dstirq = (u8)pin;
		irq_source_add(&m);
	}
}

static int madt_parse_ioapics_locked(const void *table, u32 len)
{
	struct madt_entry_proc ioapics = { ACPI_MADT_IO_APIC, madt_ioapic, 0 };
	int count = acpi_madt_walk(table, len, &ioapics, 1, MAX_MADT_IOAPICS);
	if (!count) {
		pr_err("ACPI: No IOAPIC entries present\n");
		return -ENODEV;
	}
	if (count < 0) {
		pr_err("ACPI: Error parsing IOAPIC entry\n");
		return count;
	}
	struct madt_entry_proc overrides = { ACPI_MADT_INTERRUPT_OVERRIDE, madt_interrupt_override, 0 };
	sci_override_seen = false;
	count = acpi_madt_walk(table, len, &overrides, 1, MAX_IRQ_SOURCES);
	if (count < 0) {
		pr_err("ACPI: Error parsing interrupt source overrides entry\n");
		return count;
	}
	if (!sci_override_seen && !acpi_reduced_hardware && acpi_fadt_sci_irq != ACPI_SCI_NONE)
		acpi_sci_setup(acpi_fadt_sci_irq, 0, 0, acpi_fadt_sci_irq);
	mp_bus_not_pci[0] |= 1ul;
	acpi_legacy_identity_sources();
	struct madt_entry_proc nmis = { ACPI_MADT_NMI_SOURCE, madt_nmi_source, 0 };
	count = acpi_madt_walk(table, len, &nmis, 1, 0);
	if (count < 0) {
		pr_err("ACPI: Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

int acpi_madt_parse_ioapics(const void *table, u32 len)
{
	if (acpi_disabled || acpi_no_irq_routing || !boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	if (ioapic_support_off) {
		pr_info("ACPI: Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}
	mutex_lock(&acpi_ioapic_mutex);
	int ret = madt_parse_ioapics_locked(table, len);
	mutex_unlock(&acpi_ioapic_mutex);
	return ret;
}

void acpi_madt_process(const void *table, u32 len)
{
	int ret = acpi_madt_parse_processors(table, len);
	if (ret == -EINVAL) {
		acpi_madt_invalid();
		return;
	}
	ret = acpi_madt_parse_ioapics(table, len);
	if (!ret) {
		acpi_interrupt_model = ACPI_IRQ_MODEL_IOAPIC;
		acpi_register_gsi_op = gsi_register_ioapic;
		acpi_unregister_gsi_op = gsi_unregister_ioapic;
		acpi_madt_ioapic = 1;
		acpi_ioapic = true;
		topology_platform.smp_config_found = true;
	} else if (ret == -EINVAL) {
		acpi_madt_invalid();
		return;
	}
	if (acpi_madt_lapic) {
		if (acpi_madt_ioapic)
			pr_info("ACPI: Using ACPI (MADT) for SMP configuration information\n");
		else
			pr_info("ACPI: Using ACPI for processor (LAPIC) configuration information\n");
	}
}
