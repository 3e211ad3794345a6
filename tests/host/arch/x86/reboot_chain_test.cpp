// Host tests of the emergency restart's method chain and board reset fix-ups, on recording fake
// hardware: the fake BIOS restart ends the walk (natively it never returns).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asm/reboot.h>
#include <zantor/preempt.h>

#include "shim/shim.h"

namespace {

struct fake_state {
	std::string methods;            // one letter per method reached
	std::vector<std::string> io;    // port, config and MSR writes in order
	std::vector<u16> reset_flags;
	u8 cf9_value;
	bool capsule;
	std::vector<std::pair<u16, u16>> devices;  // present PCI devices
	int device_refs;
	const char *dmi[5];
	bool efi_runtime, reduced_hw;
};
fake_state fs;

void note_method(char m)
{
	fs.methods.push_back(m);
}

std::string hex(unsigned long v)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "%lx", v);
	return buf;
}

u8 fake_in8(u16 port) { return port == 0xcf9 ? fs.cf9_value : 0; }
void fake_out8(u8 value, u16 port)
{
	// One 'k' per keyboard-controller step (ten pulses each).
	if (port == 0x64 && value == 0xfe && (fs.methods.empty() || fs.methods.back() != 'k'))
		note_method('k');
	if (port != 0x64)
		fs.io.push_back("out8 " + hex(port) + " " + hex(value));
}
u32 fake_in32(u16) { return 0x1; }
void fake_out32(u32 value, u16 port) { fs.io.push_back("out32 " + hex(port) + " " + hex(value)); }
void fake_delay(unsigned long) {}
void fake_reset_flag(u16 flag) { fs.reset_flags.push_back(flag); }
bool fake_capsule(void) { return fs.capsule; }
void fake_acpi(void) { note_method('a'); }
void fake_efi(int) { note_method('e'); }
void fake_bios(void) { note_method('b'); }
void fake_triple(void) { note_method('t'); }
void *fake_pci_get(u16 vendor, u16 device)
{
	for (const auto &d : fs.devices) {
		if (d.first == vendor && d.second == device) {
			fs.device_refs++;
			return (void *)&d;
		}
	}
	return nullptr;
}
void fake_pci_put(void *) { fs.device_refs--; }
void fake_config_write8(void *dev, int where, u8 value)
{
	auto *d = (const std::pair<u16, u16> *)dev;
	fs.io.push_back("cfg " + hex(d->first) + " " + hex((unsigned long)where) + " " + hex(value));
}
void fake_msr_write(u32 msr, u32 low, u32 high)
{
	fs.io.push_back("msr " + hex(msr) + " " + hex(high) + ":" + hex(low));
}

const char *fake_dmi_field(int field) { return fs.dmi[field]; }
bool fake_efi_runtime(void) { return fs.efi_runtime; }
bool fake_reduced_hw(void) { return fs.reduced_hw; }

} // namespace

const struct reboot_hw_ops reboot_hw_native = {
	.port_in8 = fake_in8,
	.port_out8 = fake_out8,
	.port_in32 = fake_in32,
	.port_out32 = fake_out32,
	.delay_us = fake_delay,
	.reset_flag_write = fake_reset_flag,
	.efi_capsule_pending = fake_capsule,
	.acpi_reset = fake_acpi,
	.efi_reset = fake_efi,
	.bios_restart = fake_bios,
	.triple_fault = fake_triple,
	.pci_device_get = fake_pci_get,
	.pci_device_put = fake_pci_put,
	.pci_config_write8 = fake_config_write8,
	.msr_write = fake_msr_write,
	.dmi_field = fake_dmi_field,
	.efi_runtime_enabled = fake_efi_runtime,
	.acpi_reduced_hw_efi_reset = fake_reduced_hw,
};

namespace {

class RebootChain : public ::testing::Test {
protected:
	void SetUp() override
	{
		fs = fake_state{};
		reboot_method = REBOOT_ACPI;
		reboot_mode = REBOOT_COLD;
		pci_cf9_safe = false;
	}
};

TEST_F(RebootChain, MethodOrderFromEachStart)
{
	struct row { int start; const char *order; } rows[] = {
		{ 'a', "akakeb" }, { 'k', "keb" }, { 'e', "eb" }, { 'b', "b" },
		// A triple fault that returns goes on with 'k'; 'q' without the safe flag is 't'.
		{ 't', "tkeb" }, { 'q', "tkeb" }, { 'p', "tkeb" },
	};
	for (const row &r : rows) {
		fs = fake_state{};
		reboot_method = r.start;
		native_machine_emergency_restart();
		EXPECT_EQ(fs.methods, r.order) << (char)r.start;
	}
}

TEST_F(RebootChain, WarmAndColdResetCodes)
{
	struct row { int mode; u16 flag; const char *first, *second; } rows[] = {
		{ REBOOT_WARM, 0x1234, "out8 cf9 2", "out8 cf9 6" },
		{ REBOOT_COLD, 0, "out8 cf9 2", "out8 cf9 e" },
	};
	for (const row &r : rows) {
		fs = fake_state{};
		reboot_mode = r.mode;
		reboot_method = REBOOT_CF9_FORCE;
		native_machine_emergency_restart();
		ASSERT_EQ(fs.reset_flags.size(), 1u);
		EXPECT_EQ(fs.reset_flags[0], r.flag);
		EXPECT_TRUE(pci_cf9_safe);
		ASSERT_EQ(fs.io.size(), 2u);
		EXPECT_EQ(fs.io[0], r.first);
		EXPECT_EQ(fs.io[1], r.second);
		EXPECT_EQ(fs.methods, "tkeb");
	}
	// The register's other bits survive; the reset bits are replaced.
	fs = fake_state{};
	fs.cf9_value = 0xf1;
	reboot_mode = REBOOT_WARM;
	reboot_method = REBOOT_CF9_SAFE;
	native_machine_emergency_restart();
	ASSERT_EQ(fs.io.size(), 2u);
	EXPECT_EQ(fs.io[0], "out8 cf9 f3");
	EXPECT_EQ(fs.io[1], "out8 cf9 f7");
}

TEST_F(RebootChain, CapsuleForcesEfi)
{
	fs.capsule = true;
	native_machine_emergency_restart();
	EXPECT_EQ(fs.methods, "eb");
}

TEST_F(RebootChain, CF9WithoutSafeFlagWritesNothing)
{
	reboot_method = REBOOT_CF9_SAFE;
	native_machine_emergency_restart();
	EXPECT_TRUE(fs.io.empty());
	EXPECT_EQ(fs.methods, "tkeb");
}

TEST_F(RebootChain, BoardFixupsInTableOrder)
{
	// Intel listed before Cyrix here: the table's order still holds.
	fs.devices = { { 0x8086, 0x0708 }, { 0x1078, 0x0100 } };
	reboot_method = REBOOT_KBD;
	native_machine_emergency_restart();
	ASSERT_EQ(fs.io.size(), 11u);
	EXPECT_EQ(fs.io[0], "cfg 1078 44 1");
	for (size_t i = 1; i < 11; i++)
		EXPECT_EQ(fs.io[i], "out8 cf9 2");
	EXPECT_EQ(fs.device_refs, 0);
	EXPECT_EQ(fs.methods, "keb");

	fs.io.clear();
	fs.devices = { { 0x1022, 0x2090 }, { 0x17f3, 0x6030 }, { 0x100b, 0x0510 } };
	reboot_board_fixups();
	std::vector<std::string> want = { "msr 51400017 0:1", "cfg 100b 44 1", "out32 cf8 80003840",
					  "out32 cfc 1601", "out8 92 1" };
	EXPECT_EQ(fs.io, want);
	EXPECT_EQ(fs.device_refs, 0);
}

TEST_F(RebootChain, NoFixupsInInterruptContext)
{
	fs.devices = { { 0x8086, 0x0708 } };
	for (int offset : { (int)HARDIRQ_OFFSET, (int)SOFTIRQ_OFFSET, (int)NMI_OFFSET }) {
		fs.io.clear();
		preempt_count_add(offset);
		reboot_board_fixups();
		preempt_count_sub(offset);
		EXPECT_TRUE(fs.io.empty()) << std::hex << offset;
		EXPECT_EQ(fs.device_refs, 0);
	}
	// Preemption merely disabled is not interrupt context.
	preempt_count_add(1);
	reboot_board_fixups();
	preempt_count_sub(1);
	EXPECT_EQ(fs.io.size(), 10u);
}

TEST_F(RebootChain, BoardQuirksByFirmwareIdentification)
{
	struct row {
		const char *sys, *product, *board, *bios;
		bool efi, reduced_hw, is_default;
		int method;
		const char *message;  // null: none
	} rows[] = {
		{ nullptr, nullptr, nullptr, nullptr, false, false, true, 'a', nullptr },
		{ "Dell Inc.", "OptiPlex 745", "0MM599", nullptr, false, false, true, 'b',
		  "reboot: Dell OptiPlex 745 series board detected. Selecting BIOS-method for reboots.\n" },
		{ "Acer", "AOA110", nullptr, nullptr, false, false, true, 'k',
		  "reboot: Acer Aspire One A110 series board detected. Selecting KBD-method for reboot.\n" },
		{ "Acer", "TravelMate X514-51T", nullptr, nullptr, false, false, true, 'a', nullptr },
		{ "Acer", "TravelMate X514-51T", nullptr, nullptr, true, false, true, 'e',
		  "reboot: Acer TravelMate X514-51T series board detected. Selecting EFI-method for reboot.\n" },
		{ "Dell Inc.", "Latitude E6420 rev 2", nullptr, nullptr, false, false, true, 'p',
		  "reboot: Dell Latitude E6420 series board detected. Selecting PCI-method for reboots.\n" },
		{ "Dell Inc.", "OptiPlex 990", nullptr, "A05", false, false, true, 'p', nullptr },
		{ "Dell Inc.", "OptiPlex 990", nullptr, "B01", false, false, true, 'a', nullptr },
		// A "reboot=" option wins over every quirk.
		{ "Dell Inc.", "OptiPlex 745", nullptr, nullptr, false, false, false, 'a', nullptr },
		{ nullptr, nullptr, nullptr, nullptr, true, true, true, 'e', nullptr },
		{ nullptr, nullptr, nullptr, nullptr, false, true, true, 'a', nullptr },
	};
	for (const row &r : rows) {
		fs = fake_state{};
		fs.dmi[DMI_SYS_VENDOR] = r.sys;
		fs.dmi[DMI_PRODUCT_NAME] = r.product;
		fs.dmi[DMI_BOARD_NAME] = r.board;
		fs.dmi[DMI_BIOS_VERSION] = r.bios;
		fs.efi_runtime = r.efi;
		fs.reduced_hw = r.reduced_hw;
		reboot_method = REBOOT_ACPI;
		reboot_method_is_default = r.is_default;
		shim_printk_clear();
		reboot_dmi_quirks_apply();
		EXPECT_EQ(reboot_method, r.method) << (r.product ? r.product : "-");
		const std::string &log = shim_printk_text();
		if (r.message) {
			EXPECT_NE(log.find(r.message), std::string::npos) << log;
			// One line, however many rows of the board match.
			EXPECT_EQ(log.find("reboot:"), log.rfind("reboot:")) << log;
		} else if (r.method == 'a') {
			EXPECT_EQ(log.find("reboot:"), std::string::npos) << log;
		}
	}
	reboot_method_is_default = 1;
}

} // namespace
