// The MultiProcessor configuration tables: the scan of low memory for the floating pointer,
// the checks of the configuration table, the registration of its processors, buses, I/O APICs
// and interrupt sources, and the default configurations for boards that give only a number.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/topology.h>
#include <zantor/bitops.h>
#include <zantor/hexdump.h>
#include <zantor/init.h>
#include <zantor/printk.h>
#include <zantor/string.h>

phys_addr_t mpf_address;
bool mpf_present;
unsigned int mp_processor_count;
bool acpi_lapic;


#define apic_printk_verbose(fmt, ...)                                         \
	do {                                                                  \
		if (apic_verbosity)                                           \
			pr_info(fmt, ##__VA_ARGS__);                          \
	} while (0)

static u8 mp_checksum(const u8 *p, size_t len)
{
	u8 sum = 0;
	while (len--)
		sum = (u8)(sum + *p++);
	return sum;
}

static bool smp_found_config(void)
{
	return topology_platform.smp_config_found;
}

static void smp_config_forget(void)
{
	topology_platform.smp_config_found = false;
}

// One region in 16-byte steps; true when a valid floating pointer was found and recorded.
static bool __init mp_scan_region(phys_addr_t base, size_t length)
{
	apic_printk_verbose("Scan for SMP in [mem %#010lx-%#010lx]\n", (unsigned long)base,
			    (unsigned long)(base + length - 1));
	const u8 *area = (const u8 *)mp_phys->map(base, length);
	if (!area)
		return false;
	for (size_t off = 0; off + sizeof(struct mpf_intel) <= length; off += 16) {
		auto *mpf = (const struct mpf_intel *)(area + off);
		if (memcmp(mpf->signature, "_MP_", 4) || mpf->length != 1 ||
		    mp_checksum((const u8 *)mpf, 16) || (mpf->version != 1 && mpf->version != 4))
			continue;

		mpf_address = base + off;
		mpf_present = true;
		topology_platform.smp_config_found = true;
		pr_info("found SMP MP-table at [mem %#010lx-%#010lx]\n", (unsigned long)mpf_address,
			(unsigned long)(mpf_address + sizeof(*mpf) - 1));
		mp_phys->reserve(mpf_address, sizeof(*mpf));
		if (mpf->physptr) {
			const auto *mpc = (const struct mpc_table *)mp_phys->map(mpf->physptr, sizeof(struct mpc_table));
			if (mpc) {
				size_t size = mpc->length ? mpc->length : sizeof(struct mpc_table);
				apic_printk_verbose("  mpc: %lx-%lx\n", (unsigned long)mpf->physptr,
						    (unsigned long)(mpf->physptr + size - 1));
				mp_phys->reserve(mpf->physptr, size);
				mp_phys->unmap(mpc, sizeof(struct mpc_table));
			}
		}
		mp_phys->unmap(area, length);
		return true;
	}
	mp_phys->unmap(area, length);
	return false;
}

void __init mp_table_scan(void)
{
	if (mp_scan_region(0x0, 0x400) || mp_scan_region(0x9fc00, 0x400) || mp_scan_region(0xf0000, 0x10000))
		return;
	const u16 *ebda_word = (const u16 *)mp_phys->map(0x40e, 2);
	if (!ebda_word)
		return;
	phys_addr_t ebda = (phys_addr_t)*ebda_word << 4;
	mp_phys->unmap(ebda_word, 2);
	if (ebda)
		(void)mp_scan_region(ebda, 0x400);
}

int mp_table_header_check(const struct mpc_table *mpc)
{
	if (mpc->length < sizeof(*mpc)) {
		pr_err("MPTABLE: checksum error!\n");
		return -1;
	}
	if (memcmp(mpc->signature, "PCMP", 4)) {
		pr_err("MPTABLE: bad signature [%c%c%c%c]!\n", mpc->signature[0], mpc->signature[1],
		       mpc->signature[2], mpc->signature[3]);
		return -1;
	}
	if (mp_checksum((const u8 *)mpc, mpc->length)) {
		pr_err("MPTABLE: checksum error!\n");
		return -1;
	}
	if (mpc->version != 0x01 && mpc->version != 0x04) {
		pr_err("MPTABLE: bad table version (%d)!!\n", mpc->version);
		return -1;
	}
	if (!mpc->lapic) {
		pr_err("MPTABLE: null local APIC address!\n");
		return -1;
	}
	return 0;
}

static void mp_print_fixed(const char *prefix, const char *text, size_t len)
{
	char buf[16];
	memcpy(buf, text, len);
	buf[len] = '\0';
	pr_info("MPTABLE: %s: %s\n", prefix, buf);
}

static void __init mp_register_processor(const struct mpc_cpu *m)
{
	bool enabled = m->cpuflag & CPU_ENABLED;

	mp_register_cpu_apic(m->apicid, 0xffffffffu, enabled);
	if (!enabled)
		return;
	pr_info("Processor #%d%s\n", m->apicid, (m->cpuflag & CPU_BOOTPROCESSOR) ? " (Bootup-CPU)" : "");
	mp_processor_count++;
}

static void __init mp_register_bus(const struct mpc_bus *m)
{
	char str[7];

	memcpy(str, m->bustype, 6);
	str[6] = '\0';
	apic_printk_verbose("Bus #%d is %s\n", m->busid, str);
	__set_bit(m->busid, mp_bus_known);
	__set_bit(m->busid, mp_bus_not_pci);
	if (!strncmp(str, "ISA", 3))
		return;
	if (!strncmp(str, "PCI", 3)) {
		__clear_bit(m->busid, mp_bus_not_pci);
		return;
	}
	pr_warn("Unknown bustype %s - ignoring\n", str);
}

static void __init mp_register_ioapic(const struct mpc_ioapic *m)
{
	static const struct ioapic_domain_cfg legacy_cfg = { IOAPIC_DOMAIN_LEGACY, nullptr, nullptr };

	if (!(m->flags & MPC_APIC_USABLE))
		return;
	(void)ioapic_register(m->apicid, m->apicaddr, gsi_top, &legacy_cfg);
}

static void mp_table_dump(const struct mpc_table *mpc, u8 type)
{
	pr_err("Your mptable is wrong, contact your HW vendor!\n");
	pr_cont("type %x\n", type);
	print_hex_dump(KERN_ERR, "  ", 1, 16, 1, mpc, mpc->length, true);
}

// The entries of a checked table. The walk never reads past the base table length: an entry
// that would cross it ends the walk like an unknown type.
static int __init mp_table_walk(const struct mpc_table *mpc)
{
	const u8 *base = (const u8 *)mpc;
	size_t count = sizeof(*mpc);
	int sources = 0;

	while (count < mpc->length) {
		const u8 *entry = base + count;
		size_t size = entry[0] == MP_PROCESSOR ? sizeof(struct mpc_cpu) : 8;
		if (entry[0] > MP_LINTSRC || size > mpc->length - count) {
			mp_table_dump(mpc, entry[0]);
			break;
		}
		switch (entry[0]) {
		case MP_PROCESSOR:
			if (!acpi_lapic)
				mp_register_processor((const struct mpc_cpu *)entry);
			break;
		case MP_BUS:
			mp_register_bus((const struct mpc_bus *)entry);
			break;
		case MP_IOAPIC:
			mp_register_ioapic((const struct mpc_ioapic *)entry);
			break;
		case MP_INTSRC:
			irq_source_add((const struct mpc_intsrc *)entry);
			sources++;
			break;
		default: {
			auto *m = (const struct mpc_intsrc *)entry;
			apic_printk_verbose("Lint: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC LINT %02x\n",
					    m->irqtype, mp_irq_polarity(m), mp_irq_trigger(m), m->srcbus,
					    m->srcbusirq, m->dstapic, m->dstirq);
			break;
		}
		}
		count += size;
	}
	return sources;
}

static void __init mp_add_source(u8 irqtype, u16 flags, u8 bus, u8 irq, u8 apic, u8 pin)
{
	struct mpc_intsrc m = { MP_INTSRC, irqtype, flags, bus, irq, apic, pin };
	irq_source_add(&m);
}

// The ELCR is trusted only when the lines that are always edge-triggered read as edge.
static bool __init elcr_usable(u16 elcr)
{
	return !(elcr & ((1u << 0) | (1u << 1) | (1u << 2) | (1u << 13)));
}

static void __init mp_default_isa_sources(int type)
{
	bool use_elcr = false;
	u16 elcr = 0;

	if (type == 5) {
		pr_info("ISA/PCI bus type with no IRQ information... falling back to ELCR\n");
		elcr = (u16)(mp_phys->inb(0x4d0) | (mp_phys->inb(0x4d1) << 8));
		if (!elcr_usable(elcr)) {
			pr_err("ELCR contains invalid data... not using ELCR\n");
		} else {
			pr_info("Using ELCR to identify PCI interrupts\n");
			use_elcr = true;
		}
	}
	u8 ioapic_id = ioapic_count ? ioapic_table[0].mp_record.apicid : 0;
	for (unsigned int i = 0; i < 16; i++) {
		if (i == 2 || (type == 2 && (i == 0 || i == 13)))
			continue;
		u16 flags = use_elcr && (elcr & (1u << i)) ? 0x0d : 0;
		mp_add_source(MP_INT, flags, 0, (u8)i, ioapic_id, (u8)(i ? i : 2));
	}
	mp_add_source(MP_EXTINT, 0, 0, 0, ioapic_id, 0);
}

static void __init mp_default_config(int type)
{
	static const char *const bus_names[] = { "ISA   ", "EISA  ", "PCI   " };
	const char *bus0 = bus_names[0];

	struct mpc_cpu cpu = {};
	cpu.type = MP_PROCESSOR;
	cpu.apicver = type > 4 ? 0x10 : 0x01;
	for (u8 id = 0; id < 2; id++) {
		cpu.apicid = id;
		cpu.cpuflag = (u8)(CPU_ENABLED | (id == 0 ? CPU_BOOTPROCESSOR : 0));
		if (!acpi_lapic)
			mp_register_processor(&cpu);
	}

	switch (type) {
	case 1:
	case 5:
		break;
	case 2:
	case 3:
	case 6:
		bus0 = bus_names[1];
		break;
	default:
		pr_err("???\nUnknown standard configuration %d\n", type);
		break;
	}
	struct mpc_bus bus = { MP_BUS, 0, {} };
	memcpy(bus.bustype, bus0, 6);
	mp_register_bus(&bus);
	if (type > 4) {
		bus.busid = 1;
		memcpy(bus.bustype, bus_names[2], 6);
		mp_register_bus(&bus);
	}

	struct mpc_ioapic io = { MP_IOAPIC, 2, cpu.apicver, MPC_APIC_USABLE, 0xfec00000 };
	mp_register_ioapic(&io);
	mp_default_isa_sources(type);
}

void __init mp_table_read(bool early)
{
	if (!mpf_present || !smp_found_config())
		return;
	if ((early && acpi_lapic) || (acpi_lapic && acpi_ioapic))
		return;

	const auto *mpf = (const struct mpf_intel *)mp_phys->map(mpf_address, sizeof(struct mpf_intel));
	if (!mpf) {
		pr_err("MPTABLE: error mapping MP table\n");
		return;
	}
	pr_info("Intel MultiProcessor Specification v1.%d\n", mpf->version);
	if (mpf->feature2 & (1u << 7)) {
		pr_info("    IMCR and PIC compatibility mode.\n");
		mp_pic_mode = true;
	} else {
		pr_info("    Virtual Wire compatibility mode.\n");
		mp_pic_mode = false;
	}

	if (mpf->feature1) {
		if (early) {
			lapic_register_address(APIC_DEFAULT_PHYS_BASE);
		} else {
			pr_info("Default MP configuration #%d\n", mpf->feature1);
			mp_default_config(mpf->feature1);
			pr_info("Processors: %d\n", mp_processor_count);
		}
		mp_phys->unmap(mpf, sizeof(*mpf));
		return;
	}

	u32 physptr = mpf->physptr;
	mp_phys->unmap(mpf, sizeof(*mpf));
	if (!physptr)
		return;
	const auto *head = (const struct mpc_table *)mp_phys->map(physptr, sizeof(struct mpc_table));
	if (!head) {
		pr_err("MPTABLE: error mapping MP table\n");
		return;
	}
	size_t length = head->length < sizeof(struct mpc_table) ? sizeof(struct mpc_table) : head->length;
	mp_phys->unmap(head, sizeof(struct mpc_table));
	const auto *mpc = (const struct mpc_table *)mp_phys->map(physptr, length);
	if (!mpc) {
		pr_err("MPTABLE: error mapping MP table\n");
		return;
	}

	if (mp_table_header_check(mpc)) {
		if (!early) {
			pr_err("BIOS bug, MP table errors detected!...\n");
			pr_cont("... disabling SMP support. (tell your hw vendor)\n");
			smp_config_forget();
		}
		mp_phys->unmap(mpc, length);
		return;
	}
	mp_print_fixed("OEM ID", mpc->oem, sizeof(mpc->oem));
	mp_print_fixed("Product ID", mpc->productid, sizeof(mpc->productid));
	pr_info("MPTABLE: APIC at: 0x%X\n", mpc->lapic);

	if (early) {
		if (!acpi_lapic)
			lapic_register_address(mpc->lapic);
		mp_phys->unmap(mpc, length);
		return;
	}

	int sources = mp_table_walk(mpc);
	if (!mp_processor_count && !acpi_lapic) {
		pr_err("MPTABLE: no processors registered!\n");
		smp_config_forget();
	}
	if (!sources) {
		pr_err("BIOS bug, no explicit IRQ entries, using default mptable. (tell your hw vendor)\n");
		struct mpc_bus bus = { MP_BUS, 0, { 'I', 'S', 'A', ' ', ' ', ' ' } };
		mp_register_bus(&bus);
		mp_default_isa_sources(0);
	}
	mp_phys->unmap(mpc, length);
	pr_info("Processors: %d\n", mp_processor_count);
}
