// The machine operations of a PC: the table the reboot core calls through, the native restart,
// halt, power-off and shutdown, and the native hardware of the reset methods (ports, the BIOS
// data area, the real-mode BIOS restart, the triple fault).
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/msr.h>
#include <asm/reboot.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/printk.h>
#include <zantor/string.h>

// The shutdown step of the HPET: nothing to do until its driver has one.
static void hpet_disable(void) {}

void native_machine_shutdown(void)
{
	// The I/O APIC first: its entries must be gone before any local APIC is touched.
	ioapic_clear_all();
	local_irq_disable();
	halt_other_cpus(true);
	lapic_quiesce();
	lapic_restore_boot_irq_mode();
	hpet_disable();
}

void native_machine_restart(const char *cmd)
{
	(void)cmd;
	pr_notice("reboot: machine restart\n");
	if (!reboot_forced)
		machine_reset_ops.shutdown();
	machine_reset_ops.emergency_restart();
}

void native_machine_halt(void)
{
	machine_reset_ops.shutdown();
	machine_cpu_stop();
}

void native_machine_power_off(void)
{
	if (!pm_power_off)
		return;
	if (!reboot_forced)
		machine_reset_ops.shutdown();
	pm_power_off();
}

struct machine_reset_ops machine_reset_ops = {
	.restart = native_machine_restart,
	.halt = native_machine_halt,
	.power_off = native_machine_power_off,
	.shutdown = native_machine_shutdown,
	.crash_shutdown = nullptr,
	.emergency_restart = native_machine_emergency_restart,
};

void machine_do_restart(const char *cmd) { machine_reset_ops.restart(cmd); }
void machine_do_halt(void) { machine_reset_ops.halt(); }
void machine_do_power_off(void) { machine_reset_ops.power_off(); }
void machine_do_shutdown(void) { machine_reset_ops.shutdown(); }

void machine_restart_emergency(void)
{
	machine_reset_ops.emergency_restart();
	machine_cpu_stop();
}

void machine_cpu_stop(void)
{
	local_irq_disable();
	for (;;)
		__asm__ __volatile__("hlt");
}

static u8 native_port_in8(u16 port) { return inb(port); }
static void native_port_out8(u8 value, u16 port) { outb(value, port); }
static u32 native_port_in32(u16 port) { return inl(port); }
static void native_port_out32(u32 value, u16 port) { outl(value, port); }
static void native_delay_us(unsigned long usecs) { udelay(usecs); }

static constexpr phys_addr_t BIOS_RESET_FLAG_ADDR = 0x472;

static void native_reset_flag_write(u16 flag)
{
	*(volatile u16 *)phys_to_virt(BIOS_RESET_FLAG_ADDR) = flag;
}

// No EFI runtime, ACPI reset register or PCI devices yet: these methods do nothing.
static bool native_efi_capsule_pending(void) { return false; }
static void native_acpi_reset(void) {}
static void native_efi_reset(int) {}
static void *native_pci_device_get(u16, u16) { return nullptr; }
static void native_pci_device_put(void *) {}
static void native_pci_config_write8(void *, int, u8) {}
// No firmware identification strings are read yet.
static const char *native_dmi_field(int) { return nullptr; }
static bool native_efi_runtime_enabled(void) { return false; }
static bool native_acpi_reduced_hw_efi_reset(void) { return false; }

static void native_msr_write(u32 msr, u32 low, u32 high)
{
	// The row that writes it only runs on the chipset that has the register.
	(void)wrmsr_safe(msr, ((u64)high << 32) | low);
}

// The real-mode restart code (arch/x86/realmode/restart.S) runs from this physical address,
// which the initial page table maps one to one.
static constexpr phys_addr_t REALMODE_RESTART_BASE = 0x1000;
static constexpr int REALMODE_RESTART_BIOS = 0;
extern "C" const char realmode_restart_start[], realmode_restart_end[];
extern "C" void load_initial_page_table(void);

static void native_bios_restart(void)
{
	local_irq_disable();
	// Shutdown status 0: the BIOS does a proper reboot. Index 0x8F keeps NMIs disabled. The
	// other CPUs are stopped and interrupts are off, so nothing else touches the RTC ports.
	outb(0x8f, 0x70);
	outb(0x00, 0x71);

	memcpy(phys_to_virt(REALMODE_RESTART_BASE), realmode_restart_start,
	       (size_t)(realmode_restart_end - realmode_restart_start));
	load_initial_page_table();
	__asm__ __volatile__("jmp *%0" : : "r"((unsigned long)REALMODE_RESTART_BASE),
			     "a"(REALMODE_RESTART_BIOS) : "memory");
	__builtin_unreachable();
}

// An empty interrupt table: the breakpoint cannot be delivered, nor the double fault after it.
static void native_triple_fault(void)
{
	static const struct __attribute__((packed)) { u16 limit; u32 base; } no_idt = { 0, 0 };
	__asm__ __volatile__("lidt %0\n\tint3" : : "m"(no_idt) : "memory");
}

const struct reboot_hw_ops reboot_hw_native = {
	.port_in8 = native_port_in8,
	.port_out8 = native_port_out8,
	.port_in32 = native_port_in32,
	.port_out32 = native_port_out32,
	.delay_us = native_delay_us,
	.reset_flag_write = native_reset_flag_write,
	.efi_capsule_pending = native_efi_capsule_pending,
	.acpi_reset = native_acpi_reset,
	.efi_reset = native_efi_reset,
	.bios_restart = native_bios_restart,
	.triple_fault = native_triple_fault,
	.pci_device_get = native_pci_device_get,
	.pci_device_put = native_pci_device_put,
	.pci_config_write8 = native_pci_config_write8,
	.msr_write = native_msr_write,
	.dmi_field = native_dmi_field,
	.efi_runtime_enabled = native_efi_runtime_enabled,
	.acpi_reduced_hw_efi_reset = native_acpi_reduced_hw_efi_reset,
};

static int __init reboot_quirks_init(void)
{
	reboot_dmi_quirks_apply();
	return 0;
}
late_initcall(reboot_quirks_init);
