// The ACPI boot options ("acpi=", "pci=noacpi", "acpi_sci=", the timer-override switches) and
// the firmware quirk lists they sit beside.
#include <asm/acpi.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/string.h>

int acpi_disabled;
int acpi_pci_disabled;
int acpi_no_irq_routing;
int acpi_forced;
int acpi_strict_mode;
int acpi_skip_timer_override;
int acpi_use_timer_override;
int irq0_pin2_polarity_fix;
int acpi_rsdt_forced;
int acpi_copy_dsdt;
int acpi_ignore_cmcff;
u8 sci_option_flags;

static void acpi_disable_all(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_no_irq_routing = 1;
}

int acpi_option_parse(const char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off")) {
		acpi_disable_all();
	} else if (!strcmp(arg, "force")) {
		acpi_forced = 1;
		acpi_disabled = 0;
	} else if (!strcmp(arg, "strict")) {
		acpi_strict_mode = 1;
	} else if (!strcmp(arg, "rsdt")) {
		acpi_rsdt_forced = 1;
	} else if (!strcmp(arg, "noirq")) {
		acpi_no_irq_routing = 1;
	} else if (!strcmp(arg, "copy_dsdt")) {
		acpi_copy_dsdt = 1;
	} else if (!strcmp(arg, "nocmcff")) {
		acpi_ignore_cmcff = 1;
	} else {
		return -EINVAL;
	}
	return 0;
}

// Other "pci=" values belong to the PCI code: not an error here.
int acpi_pci_option_parse(const char *arg)
{
	if (arg && !strcmp(arg, "noacpi")) {
		acpi_pci_disabled = 1;
		acpi_no_irq_routing = 1;
	}
	return 0;
}

int acpi_sci_option_parse(const char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "edge"))
		sci_option_flags = (u8)((sci_option_flags & ~0x0cu) | (MADT_TRIGGER_EDGE << 2));
	else if (!strcmp(arg, "level"))
		sci_option_flags = (u8)((sci_option_flags & ~0x0cu) | (MADT_TRIGGER_LEVEL << 2));
	else if (!strcmp(arg, "high"))
		sci_option_flags = (u8)((sci_option_flags & ~0x03u) | MADT_POLARITY_HIGH);
	else if (!strcmp(arg, "low"))
		sci_option_flags = (u8)((sci_option_flags & ~0x03u) | MADT_POLARITY_LOW);
	else
		return -EINVAL;
	return 0;
}

static int __init acpi_option(char *arg) { return acpi_option_parse(arg); }
early_param("acpi", acpi_option);

static int __init acpi_pci_option(char *arg) { return acpi_pci_option_parse(arg); }
early_param("pci", acpi_pci_option);

static int __init acpi_sci_option(char *arg) { return acpi_sci_option_parse(arg); }
early_param("acpi_sci", acpi_sci_option);

static int __init acpi_skip_timer_override_option(char *)
{
	acpi_skip_timer_override = 1;
	return 0;
}
early_param("acpi_skip_timer_override", acpi_skip_timer_override_option);

static int __init acpi_use_timer_override_option(char *)
{
	acpi_use_timer_override = 1;
	return 0;
}
early_param("acpi_use_timer_override", acpi_use_timer_override_option);

static int __init bgrt_disable_option(char *) { return 0; }
early_param("bgrt_disable", bgrt_disable_option);

// No firmware identification data is read yet, so the lists hold no rows; each keeps one
// terminator so that the arrays are never empty.
const struct acpi_dmi_quirk acpi_dmi_early_quirks[] = { { nullptr, nullptr } };
const unsigned int acpi_dmi_early_quirk_count = 0;
const struct acpi_dmi_quirk acpi_dmi_late_quirks[] = { { nullptr, nullptr } };
const unsigned int acpi_dmi_late_quirk_count = 0;

unsigned int acpi_dmi_check(const struct acpi_dmi_quirk *list, unsigned int count)
{
	unsigned int matched = 0;
	for (unsigned int i = 0; i < count; i++) {
		// A row matches only on identification data, of which there is none yet.
		(void)list[i];
	}
	return matched;
}
