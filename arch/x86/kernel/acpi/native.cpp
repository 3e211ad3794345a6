// The machine's side of the ACPI interrupt code: ELCR port access, and GSI mapping, which
// waits for the I/O APIC code to map a bare GSI (until then a registration reports -ENOSYS).
#include <asm/acpi.h>
#include <asm/io.h>
#include <zantor/errno.h>

static u8 acpi_native_inb(u16 port) { return inb(port); }
static void acpi_native_outb(u8 value, u16 port) { outb(value, port); }

const struct acpi_port_ops native_acpi_port_ops = {
	.inb = acpi_native_inb,
	.outb = acpi_native_outb,
};
const struct acpi_port_ops *acpi_port = &native_acpi_port_ops;

static int acpi_gsi_map_none(u32, bool, bool) { return -ENOSYS; }
static int acpi_gsi_find_none(u32) { return -ENOSYS; }
static void acpi_gsi_unmap_none(u32, unsigned int) {}
static int acpi_gsi_attributes_none(u32, bool *, bool *) { return -ENOSYS; }

const struct acpi_gsi_map_ops native_acpi_gsi_map_ops = {
	.map = acpi_gsi_map_none,
	.find = acpi_gsi_find_none,
	.unmap = acpi_gsi_unmap_none,
	.attributes = acpi_gsi_attributes_none,
};
const struct acpi_gsi_map_ops *acpi_gsi_map = &native_acpi_gsi_map_ops;
