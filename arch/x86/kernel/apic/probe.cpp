// Choosing and installing the APIC driver: the driver list, "apic=" (a driver name, or the
// verbosity words), the early set-up of the dispatch and the probe at the late time hook.
#include <asm/apic.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/string.h>

// The installed copy: eoi_direct filled in, paravirtual overrides applied.
static struct apic_driver apic_installed;
// Per-slot replacements registered by paravirtual code before installation (none yet).
struct apic_driver apic_overrides;

static const struct apic_driver *const apic_drivers[] = { &apic_default_driver };
static bool apic_driver_chosen;

#define APIC_OVERRIDE(slot)                                  \
	do {                                                 \
		if (apic_overrides.slot)                     \
			apic_installed.slot = apic_overrides.slot; \
	} while (0)

// The dispatch is a pointer load per call: retargeting is the pointer store.
void apic_driver_install(const struct apic_driver *driver)
{
	if (!strcmp(apic->name, driver->name))
		return;
	apic_installed = *driver;
	if (!apic_installed.eoi_direct)
		apic_installed.eoi_direct = apic_installed.eoi;
	APIC_OVERRIDE(eoi);
	APIC_OVERRIDE(eoi_direct);
	APIC_OVERRIDE(reg_write);
	APIC_OVERRIDE(reg_read);
	APIC_OVERRIDE(send_IPI_one);
	APIC_OVERRIDE(send_IPI_mask);
	APIC_OVERRIDE(send_IPI_mask_allbutself);
	APIC_OVERRIDE(send_IPI_others);
	APIC_OVERRIDE(send_IPI_everyone);
	APIC_OVERRIDE(send_IPI_self);
	APIC_OVERRIDE(icr_read64);
	APIC_OVERRIDE(icr_write_pair);
	APIC_OVERRIDE(wakeup_cpu);
	APIC_OVERRIDE(wakeup_cpu_64);
	WRITE_ONCE(apic, &apic_installed);
	pr_info("APIC: Switched APIC routing to: %s\n", apic_installed.name);
}

void apic_static_calls_init(void)
{
	pr_info("APIC: Static calls initialized\n");
}

// Without a mapped, enabled APIC the no-op driver stays.
void apic_probe_driver(void)
{
	if (apic_driver_chosen || lapic_disabled || !apic_mmio_base)
		return;
	for (const struct apic_driver *driver : apic_drivers) {
		if (driver->probe()) {
			apic_driver_install(driver);
			return;
		}
	}
	panic("Didn't find an APIC driver");
}

// "apic=debug" and "apic=verbose" set the log level; any other word names a driver (unknown
// names are ignored).
int apic_option_parse(const char *arg)
{
	if (!arg || !*arg)
		return -EINVAL;
	if (!strcmp(arg, "debug")) {
		apic_verbosity = 2;
		return 0;
	}
	if (!strcmp(arg, "verbose")) {
		apic_verbosity = 1;
		return 0;
	}
	for (const struct apic_driver *driver : apic_drivers) {
		if (!strcmp(arg, driver->name)) {
			apic_driver_install(driver);
			apic_driver_chosen = true;
			return 0;
		}
	}
	return 0;
}

static int __init apic_option(char *arg)
{
	return apic_option_parse(arg);
}
early_param("apic", apic_option);
