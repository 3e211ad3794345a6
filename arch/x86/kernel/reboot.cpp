// The emergency restart: the chain of reset methods (ACPI, keyboard controller, EFI, BIOS, port
// 0xCF9, triple fault) tried until one resets the machine, and the chipset-specific resets
// tried before each keyboard-controller attempt. The hardware is reached through reboot_hw.
#include <asm/reboot.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>

int reboot_method = REBOOT_ACPI;
int reboot_method_is_default = 1;
int reboot_mode = REBOOT_COLD;
bool reboot_forced;
bool pci_cf9_safe;
void (*pm_power_off)(void);

const struct reboot_hw_ops *reboot_hw = &reboot_hw_native;

static constexpr u16 KBD_STATUS_PORT = 0x64;
static constexpr u8 KBD_STATUS_INPUT_FULL = 0x02;
static constexpr u8 KBD_CMD_PULSE_RESET = 0xfe;
static constexpr u16 RESET_CONTROL_PORT = 0xcf9;
static constexpr u8 RESET_CONTROL_HARD = 0x02;
static constexpr u8 RESET_CONTROL_RESET = 0x06;       // warm
static constexpr u8 RESET_CONTROL_FULL_RESET = 0x0e;  // cold, with a power cycle

struct reboot_board_fixup {
	u16 vendor, device;
	void (*reset)(const struct reboot_hw_ops *hw, void *dev);
};

// Cyrix and National Semiconductor: the chipset's reset bit in configuration byte 0x44.
static void fixup_config_reset(const struct reboot_hw_ops *hw, void *dev)
{
	hw->pci_config_write8(dev, 0x44, 0x01);
	hw->delay_us(50);
}

// AMD Geode companion: the reset bit of its diverse-control MSR.
static void fixup_geode_reset(const struct reboot_hw_ops *hw, void *)
{
	hw->msr_write(0x51400017, 1, 0);
	hw->delay_us(50);
}

// RDC: register 0x40 of device 7 on bus 0 through the configuration ports themselves (no
// lock, no access operations), then the fast reset of port 0x92.
static void fixup_rdc_reset(const struct reboot_hw_ops *hw, void *)
{
	hw->port_out32(0x80003840, 0xcf8);
	u32 v = hw->port_in32(0xcfc) | 0x1600;
	hw->port_out32(v, 0xcfc);
	hw->port_out8(0x01, 0x92);
}

static void fixup_cf9_reset(const struct reboot_hw_ops *hw, void *)
{
	for (int i = 0; i < 10; i++) {
		hw->port_out8(RESET_CONTROL_HARD, RESET_CONTROL_PORT);
		hw->delay_us(50);
	}
}

static const struct reboot_board_fixup reboot_board_fixup_table[] = {
	{ 0x1078, 0x0100, fixup_config_reset },  // Cyrix
	{ 0x1022, 0x2090, fixup_geode_reset },   // AMD
	{ 0x100b, 0x0510, fixup_config_reset },  // National Semiconductor
	{ 0x17f3, 0x6030, fixup_rdc_reset },     // RDC
	{ 0x8086, 0x0708, fixup_cf9_reset },     // Intel
};

void reboot_board_fixups(void)
{
	const struct reboot_hw_ops *hw = reboot_hw;

	// The PCI device look-up is not done in interrupt context.
	if (irq_count())
		return;
	for (const struct reboot_board_fixup &f : reboot_board_fixup_table) {
		void *dev = hw->pci_device_get(f.vendor, f.device);
		if (!dev)
			continue;
		f.reset(hw, dev);
		hw->pci_device_put(dev);
	}
}

static void kbd_wait(const struct reboot_hw_ops *hw)
{
	for (int i = 0; i < 0x10000; i++) {
		if (!(hw->port_in8(KBD_STATUS_PORT) & KBD_STATUS_INPUT_FULL))
			return;
		hw->delay_us(2);
	}
}

static void reboot_kbd(const struct reboot_hw_ops *hw)
{
	reboot_board_fixups();
	for (int i = 0; i < 10; i++) {
		kbd_wait(hw);
		hw->delay_us(50);
		hw->port_out8(KBD_CMD_PULSE_RESET, KBD_STATUS_PORT);
		hw->delay_us(50);
	}
}

static void reboot_cf9(const struct reboot_hw_ops *hw)
{
	if (!pci_cf9_safe)
		return;
	u8 code = reboot_mode == REBOOT_WARM ? RESET_CONTROL_RESET : RESET_CONTROL_FULL_RESET;
	u8 v = (u8)(hw->port_in8(RESET_CONTROL_PORT) & ~code);
	hw->port_out8((u8)(v | RESET_CONTROL_HARD), RESET_CONTROL_PORT);
	hw->delay_us(50);
	hw->port_out8((u8)(v | code), RESET_CONTROL_PORT);
	hw->delay_us(50);
}

void native_machine_emergency_restart(void)
{
	const struct reboot_hw_ops *hw = reboot_hw;

	hw->reset_flag_write(reboot_mode == REBOOT_WARM ? BIOS_RESET_FLAG_WARM : BIOS_RESET_FLAG_COLD);
	if (hw->efi_capsule_pending()) {
		pr_info("reboot: EFI capsule is pending, forcing EFI reboot.\n");
		reboot_method = REBOOT_EFI;
	}

	const int configured = reboot_method;
	int attempt = 0;
	for (;;) {
		switch (reboot_method) {
		case REBOOT_ACPI:
			hw->acpi_reset();
			reboot_method = REBOOT_KBD;
			break;
		case REBOOT_KBD:
			reboot_kbd(hw);
			// With the default method, ACPI and the keyboard controller get a second try.
			if (attempt == 0 && configured == REBOOT_ACPI) {
				attempt = 1;
				reboot_method = REBOOT_ACPI;
			} else {
				reboot_method = REBOOT_EFI;
			}
			break;
		case REBOOT_EFI:
			hw->efi_reset(reboot_mode);
			reboot_method = REBOOT_BIOS;
			break;
		case REBOOT_BIOS:
			// Natively this never returns; a test's fake ends the walk here.
			hw->bios_restart();
			return;
		case REBOOT_CF9_FORCE:
			pci_cf9_safe = true;
			reboot_cf9(hw);
			reboot_method = REBOOT_TRIPLE;
			break;
		case REBOOT_CF9_SAFE:
			reboot_cf9(hw);
			reboot_method = REBOOT_TRIPLE;
			break;
		case REBOOT_TRIPLE:
			hw->triple_fault();
			reboot_method = REBOOT_KBD;
			break;
		default:
			// An unknown method: nothing left to try.
			for (;;)
				barrier();
		}
	}
}
