// The machine's side of the ACPI interrupt code: ELCR port access, GSI mapping through the
// I/O APIC code, and the table look-up and namespace answers that wait for the ACPI core.
#include <asm/acpi.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/vector.h>
#include <zantor/errno.h>

static u8 acpi_native_inb(u16 port) { return inb(port); }
static void acpi_native_outb(u8 value, u16 port) { outb(value, port); }

const struct acpi_port_ops native_acpi_port_ops = {
	.inb = acpi_native_inb,
	.outb = acpi_native_outb,
};
const struct acpi_port_ops *acpi_port = &native_acpi_port_ops;

static int acpi_ioapic_gsi_map(u32 gsi, bool level, bool active_low)
{
	struct irq_alloc_request info = {};
	info.ioapic_bits = IOAPIC_ALLOC_VALID;
	if (level)
		info.ioapic_bits |= IOAPIC_ALLOC_LEVEL;
	if (active_low)
		info.ioapic_bits |= IOAPIC_ALLOC_ACTIVE_LOW;
	return ioapic_map_gsi(gsi, IOAPIC_MAP_ALLOC, &info);
}

static int acpi_ioapic_gsi_find(u32 gsi)
{
	return ioapic_map_gsi(gsi, 0, nullptr);
}

static void acpi_ioapic_gsi_unmap(u32, unsigned int irq)
{
	ioapic_unmap_irq(irq);
}

const struct acpi_gsi_map_ops native_acpi_gsi_map_ops = {
	.map = acpi_ioapic_gsi_map,
	.find = acpi_ioapic_gsi_find,
	.unmap = acpi_ioapic_gsi_unmap,
	.attributes = ioapic_gsi_attributes,
};
const struct acpi_gsi_map_ops *acpi_gsi_map = &native_acpi_gsi_map_ops;

// Without an ACPI namespace no object carries an APIC ID or a "_UID".
static int acpi_no_ioapic_id(void *, u32) { return -1; }
static int acpi_no_uid(void *, u64 *) { return -ENODEV; }
static const char *acpi_no_path(void *) { return "?"; }

const struct acpi_ioapic_handle_ops native_acpi_ioapic_handle_ops = {
	.apic_id = acpi_no_ioapic_id,
	.uid = acpi_no_uid,
	.path = acpi_no_path,
};
const struct acpi_ioapic_handle_ops *acpi_ioapic_handles = &native_acpi_ioapic_handle_ops;

// The ACPI core's table code comes later: no root pointer is found, so ACPI stays off and the
// MP table describes the machine.
static int acpi_no_tables_init(void) { return -ENODEV; }
static const void *acpi_no_table(const char *, u32 *) { return nullptr; }

const struct acpi_table_ops native_acpi_table_ops = {
	.init = acpi_no_tables_init,
	.find = acpi_no_table,
};
const struct acpi_table_ops *acpi_tables = &native_acpi_table_ops;
