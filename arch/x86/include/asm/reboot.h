// Restarting, halting and powering off the machine: the table of machine operations, the reset
// methods tried in turn by the emergency restart, and the hardware those methods drive.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct pt_regs;

// The machine operations, in slot order. They start as the native ones (crash shutdown empty);
// a platform may replace entries, and the native restart calls the shutdown and emergency
// slots through the table so that replacements take effect there too.
struct machine_reset_ops {
	void (*restart)(const char *cmd);
	void (*halt)(void);
	void (*power_off)(void);
	void (*shutdown)(void);
	void (*crash_shutdown)(struct pt_regs *regs);
	void (*emergency_restart)(void);
};
extern struct machine_reset_ops machine_reset_ops;

// Reset methods ("reboot=" letters): ACPI reset register, keyboard controller, BIOS, EFI, port
// 0xCF9 forced, port 0xCF9 when known safe, triple fault.
enum {
	REBOOT_ACPI = 'a', REBOOT_KBD = 'k', REBOOT_BIOS = 'b', REBOOT_EFI = 'e',
	REBOOT_CF9_FORCE = 'p', REBOOT_CF9_SAFE = 'q', REBOOT_TRIPLE = 't',
};
enum reboot_mode { REBOOT_COLD = 0, REBOOT_WARM = 1 };

// The method the next emergency restart starts with; it walks the fall-back chain as it goes.
extern int reboot_method;
// 1 until a "reboot=" option chose a method: only then may board quirks choose one.
extern int reboot_method_is_default;
extern int reboot_mode;
// Skip the orderly shutdown before restarting or powering off.
extern bool reboot_forced;
// The chipset's reset through port 0xCF9 is known to work.
extern bool pci_cf9_safe;
// The registered power-off handler, or null.
extern void (*pm_power_off)(void);

// BIOS data area reset flag (physical 0x472): warm boot, or a cold one.
constexpr u16 BIOS_RESET_FLAG_WARM = 0x1234;
constexpr u16 BIOS_RESET_FLAG_COLD = 0;

// The hardware the restart methods drive. Native: ports, the BIOS data area, the real-mode
// restart; host tests substitute recording fakes. The methods that reset the machine return
// when it did not reset.
struct reboot_hw_ops {
	u8 (*port_in8)(u16 port);
	void (*port_out8)(u8 value, u16 port);
	u32 (*port_in32)(u16 port);
	void (*port_out32)(u32 value, u16 port);
	void (*delay_us)(unsigned long usecs);
	void (*reset_flag_write)(u16 flag);
	bool (*efi_capsule_pending)(void);
	void (*acpi_reset)(void);
	void (*efi_reset)(int mode);
	void (*bios_restart)(void);
	void (*triple_fault)(void);
	// A counted reference to the first PCI device with these IDs, or null.
	void *(*pci_device_get)(u16 vendor, u16 device);
	void (*pci_device_put)(void *dev);
	void (*pci_config_write8)(void *dev, int where, u8 value);
	void (*msr_write)(u32 msr, u32 low, u32 high);
	// The firmware's identification strings (a dmi_field), null when there are none.
	const char *(*dmi_field)(int field);
	bool (*efi_runtime_enabled)(void);
	// The ACPI tables describe a reduced-hardware platform that needs the EFI reset.
	bool (*acpi_reduced_hw_efi_reset)(void);
};

enum dmi_field {
	DMI_SYS_VENDOR, DMI_PRODUCT_NAME, DMI_BOARD_VENDOR, DMI_BOARD_NAME, DMI_BIOS_VERSION,
};
extern const struct reboot_hw_ops *reboot_hw;
extern const struct reboot_hw_ops reboot_hw_native;

// Entry points of the reboot core: each calls its slot of machine_reset_ops.
void machine_do_restart(const char *cmd);
void machine_do_halt(void);
void machine_do_power_off(void);
void machine_do_shutdown(void);
__noreturn void machine_restart_emergency(void);

// The native operations.
void native_machine_restart(const char *cmd);
void native_machine_halt(void);
void native_machine_power_off(void);
void native_machine_shutdown(void);
// Walks the reset methods from reboot_method until one resets the machine: it only returns
// when a fake method in a host test stops it.
void native_machine_emergency_restart(void);
// Chipset-specific resets tried before the keyboard controller; none in interrupt context.
void reboot_board_fixups(void);
// Late start-up, without a "reboot=" option: the method the board is known to need.
void reboot_dmi_quirks_apply(void);

// Stops this CPU for good (interrupts off, halted).
__noreturn void machine_cpu_stop(void);

// NMI shoot-down (crash handling; arch/x86/kernel/reboot_crash.cpp).
typedef void (*crash_stop_fn)(unsigned int cpu, struct pt_regs *regs);
extern int crash_stopping_cpu;          // -1 until a shoot-down starts
extern crash_stop_fn crash_stop_callback;
extern int crash_nmi_sent;
// The SMP code's stop-this-CPU operation, when installed; it never returns.
extern void (*smp_stop_this_cpu)(void);
// Stops every other CPU by NMI after it ran callback; waits at most a second. Once only.
void crash_nmi_stop_cpus(crash_stop_fn callback);
// The NMI handler of the shoot-down: 1 (handled) on the stopping CPU, no return elsewhere.
int crash_nmi_handler(struct pt_regs *regs);
// For a CPU spinning with NMIs possibly blocked: run the handler now if the shoot-down began.
void crash_nmi_run_callback(struct pt_regs *regs);
__noreturn void crash_nmi_self_stop(struct pt_regs *regs);
