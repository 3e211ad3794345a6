// The ACPI steps of the start-up: the early table set-up, the early MADT look (local APIC
// address and overrides, the 8259 flag), then the full pass over the FADT's boot facts and the
// MADT's processors, I/O APICs, overrides and SCI. Tables come through acpi_tables; with none
// reachable ACPI stays off and the MP table describes the machine.
#include <asm/acpi.h>
#include <asm/cpufeature.h>
#include <asm/topology.h>
#include <zantor/errno.h>
#include <zantor/printk.h>

u8 acpi_boot_cmos_index;
bool acpi_no_pnp_bios;
bool acpi_i8042_absent;
bool acpi_no_cmos_rtc;
bool acpi_no_vga;
u32 acpi_pm_timer_port;

static u8 acpi_fadt_revision;
static u8 acpi_fadt_minor;

// FADT fields this code reads, by byte offset (the table's own length bounds every read).
constexpr u32 FADT_SCI_INT = 46;           // u16
constexpr u32 FADT_PM_TMR_BLK = 76;        // u32
constexpr u32 FADT_IAPC_BOOT_ARCH = 109;   // u16
constexpr u32 FADT_FLAGS = 112;            // u32
constexpr u32 FADT_MINOR_REVISION = 131;   // u8
constexpr u32 FADT_X_PM_TMR_SPACE = 208;   // u8 of the generic address
constexpr u32 FADT_X_PM_TMR_ADDRESS = 212; // u64
constexpr u32 FADT_HW_REDUCED = 1u << 20;
constexpr u8 ACPI_SPACE_SYSTEM_IO = 1;
// IA-PC boot architecture flags.
constexpr u16 BOOT_ARCH_LEGACY_DEVICES = 1u << 0;
constexpr u16 BOOT_ARCH_8042 = 1u << 1;
constexpr u16 BOOT_ARCH_NO_VGA = 1u << 2;
constexpr u16 BOOT_ARCH_NO_CMOS_RTC = 1u << 5;
constexpr u32 ACPI_HEADER_LENGTH = 36;

static u64 table_read(const void *table, u32 len, u32 off, unsigned int size)
{
	if (off > len || size > len - off)
		return 0;
	u64 v = 0;
	const u8 *p = (const u8 *)table + off;
	for (unsigned int i = 0; i < size; i++)
		v |= (u64)p[i] << (8 * i);
	return v;
}

static const void *acpi_table(const char *sig, u32 *len)
{
	const void *t = acpi_tables->find(sig, len);
	if (t && *len < ACPI_HEADER_LENGTH)
		return nullptr;
	return t;
}

static void acpi_disable_all(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_no_irq_routing = 1;
}

void acpi_boot_table_init(void)
{
	if (acpi_disabled)
		return;
	if (acpi_tables->init())
		acpi_disable_all();
}

// "BOOT": the CMOS index of the simple boot flag.
static void acpi_parse_sbf(void)
{
	u32 len;
	const void *t = acpi_table("BOOT", &len);
	if (t)
		acpi_boot_cmos_index = (u8)table_read(t, len, ACPI_HEADER_LENGTH, 1);
}

// The FADT's revision decides how the MADT's online-capable bit is read, so the early pass
// records it too.
static const void *acpi_fadt(u32 *len)
{
	const void *t = acpi_table("FACP", len);
	if (t) {
		acpi_fadt_revision = (u8)table_read(t, *len, 8, 1);
		acpi_fadt_minor = (u8)table_read(t, *len, FADT_MINOR_REVISION, 1) & 0xf;
		acpi_fadt_sci_irq = (u32)table_read(t, *len, FADT_SCI_INT, 2);
		acpi_reduced_hardware = table_read(t, *len, FADT_FLAGS, 4) & FADT_HW_REDUCED;
	}
	return t;
}

int acpi_boot_early_init(void)
{
	if (acpi_disabled)
		return 1;
	acpi_parse_sbf();
	u32 fadt_len;
	(void)acpi_fadt(&fadt_len);
	u32 len = 0;
	const void *madt = acpi_table("APIC", &len);
	if (!madt || acpi_madt_parse_header(madt, len, acpi_fadt_revision, acpi_fadt_minor))
		return 0;
	if (boot_cpu_has(X86_FEATURE_APIC))
		(void)acpi_madt_parse_lapic_address(madt, len);
	return 0;
}

static void acpi_parse_fadt_facts(const void *t, u32 len)
{
	u16 boot_arch = (u16)table_read(t, len, FADT_IAPC_BOOT_ARCH, 2);
	if (!(boot_arch & BOOT_ARCH_LEGACY_DEVICES))
		acpi_no_pnp_bios = true;
	if (acpi_fadt_revision > 2 && !(boot_arch & BOOT_ARCH_8042))
		acpi_i8042_absent = true;
	if (boot_arch & BOOT_ARCH_NO_CMOS_RTC)
		acpi_no_cmos_rtc = true;
	if (boot_arch & BOOT_ARCH_NO_VGA)
		acpi_no_vga = true;

	u32 port = (u32)table_read(t, len, FADT_PM_TMR_BLK, 4);
	if (acpi_fadt_revision > 2 && table_read(t, len, FADT_X_PM_TMR_SPACE, 1) == ACPI_SPACE_SYSTEM_IO) {
		u64 x = table_read(t, len, FADT_X_PM_TMR_ADDRESS, 8);
		// An I/O port is 16 bits wide; a larger address cannot be one.
		if (x && x <= 0xffff)
			port = (u32)x;
	}
	acpi_pm_timer_port = port;
	if (port)
		pr_info("ACPI: PM-Timer IO Port: %#x\n", port);
}

int acpi_boot_full_init(void)
{
	(void)acpi_dmi_check(acpi_dmi_late_quirks, acpi_dmi_late_quirk_count);
	if (acpi_disabled)
		return 1;
	acpi_parse_sbf();
	u32 len;
	const void *fadt = acpi_fadt(&len);
	if (fadt)
		acpi_parse_fadt_facts(fadt, len);

	const void *madt = acpi_table("APIC", &len);
	if (!madt) {
		if (topology_platform.smp_config_found) {
			pr_warn("ACPI: No APIC-table, disabling MPS\n");
			topology_platform.smp_config_found = false;
		}
	} else if (!acpi_madt_parse_header(madt, len, acpi_fadt_revision, acpi_fadt_minor)) {
		acpi_madt_process(madt, len);
	}
	return 0;
}
