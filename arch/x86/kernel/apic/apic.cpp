// The local APIC's address as the firmware tables give it, its register page in the fixed map,
// the boot CPU's APIC ID read from it, and the start-up settings that choose how it is used.
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/topology.h>
#include <zantor/init.h>
#include <zantor/printk.h>

u32 mp_lapic_addr;
bool mp_pic_mode;
// "apic=verbose" raises it; the per-entry lines of the firmware tables are printed only then.
int apic_verbosity;
u32 boot_cpu_physical_apicid = 0xffffffffu;
u32 boot_cpu_lapic_version;

// Before a driver is installed: plain loads from the mapped page.
static u32 lapic_mmio_read(u32 reg)
{
	return *(volatile u32 *)(apic_mmio_base + reg);
}

void lapic_register_address(u32 address)
{
	mp_lapic_addr = address;
	if (!apic_mmio_base) {
		set_fixmap_nocache(FIX_APIC_BASE, address);
		apic_mmio_base = __fix_to_virt(FIX_APIC_BASE);
		if (apic_verbosity)
			pr_info("Mapped APIC to %16lx (%16lx)\n", apic_mmio_base, (unsigned long)address);
	}
	if (boot_cpu_physical_apicid != 0xffffffffu)
		return;
	boot_cpu_physical_apicid = lapic_mmio_read(APIC_ID) >> 24;
	boot_cpu_lapic_version = apic_lvr_version(lapic_mmio_read(APIC_LVR));
	topology_enumerate_boot_apic(boot_cpu_physical_apicid);
}

// With an MP table or MADT the address came from the firmware; probing for an APIC the
// firmware did not describe is not built, so such machines keep the PIC.
void lapic_map_registers(void)
{
}
