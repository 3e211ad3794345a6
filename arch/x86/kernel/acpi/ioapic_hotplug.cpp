// I/O APICs the ACPI core adds or removes at run time: the ID comes from the namespace object
// (its APIC ID, else its "_UID"), and registration goes through the I/O APIC code under the
// mutex that also serialises GSI mapping.
#include <asm/acpi.h>
#include <asm/io_apic.h>
#include <zantor/errno.h>
#include <zantor/printk.h>

int acpi_register_ioapic(void *handle, u64 phys_addr, u32 gsi_base)
{
	static const struct ioapic_domain_cfg dynamic_cfg = { IOAPIC_DOMAIN_DYNAMIC, nullptr, nullptr };

	int id = acpi_ioapic_handles->apic_id(handle, gsi_base);
	if (id < 0) {
		u64 uid;
		if (acpi_ioapic_handles->uid(handle, &uid) || uid > 0xff) {
			pr_warn("ACPI: %s: failed to get IOAPIC ID.\n", acpi_ioapic_handles->path(handle));
			return -EINVAL;
		}
		id = (int)uid;
	}
	// The register window is reached through a 32-bit fixed-map page.
	if (phys_addr > 0xffffffffull)
		return -EINVAL;
	mutex_lock(&acpi_ioapic_mutex);
	int ret = ioapic_register(id, (u32)phys_addr, gsi_base, &dynamic_cfg);
	mutex_unlock(&acpi_ioapic_mutex);
	return ret;
}

int acpi_unregister_ioapic(void *, u32 gsi_base)
{
	mutex_lock(&acpi_ioapic_mutex);
	int ret = ioapic_unregister(gsi_base);
	mutex_unlock(&acpi_ioapic_mutex);
	return ret;
}

bool acpi_ioapic_is_present(void *, u32 gsi_base)
{
	mutex_lock(&acpi_ioapic_mutex);
	bool present = ioapic_is_registered(gsi_base);
	mutex_unlock(&acpi_ioapic_mutex);
	return present;
}
