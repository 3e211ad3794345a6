// I/O APIC registration, redirection entries and pins over fake registers: the order of the
// register writes, the EOI by version, the trigger and polarity defaults of source records,
// "pirq=" and the registration errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include <zantor/bitops.h>
#include <zantor/errno.h>

#include "panic_shim.h"
#include "shim.h"

int apic_verbosity;
void topology_state_reset(void);
// xAPIC: I/O APIC IDs stay as the firmware gives them unless a test says otherwise.
u32 boot_cpu_lapic_version = 0x14;

namespace {

std::vector<std::pair<unsigned int, u32>> writes;
std::vector<unsigned int> eois;
u32 regs[MAX_IO_APICS][0x40];

int fake_map(unsigned int, phys_addr_t) { return 0; }
void fake_unmap(unsigned int) {}
u32 fake_read(unsigned int idx, unsigned int reg) { return regs[idx][reg]; }
bool id_register_stuck;  // the ID register ignores writes
void fake_write(unsigned int idx, unsigned int reg, u32 value)
{
	writes.push_back({ reg, value });
	if (reg == IOAPIC_REG_ID && id_register_stuck)
		return;
	regs[idx][reg] = value;
}
void fake_eoi(unsigned int, unsigned int vector) { eois.push_back(vector); }
const ioapic_reg_ops fake_ops = { fake_map, fake_unmap, fake_read, fake_write, fake_eoi };

bool logged(const std::string &s) { return shim_printk_text().find(s) != std::string::npos; }

class Ioapic : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		writes.clear();
		eois.clear();
		id_register_stuck = false;
		boot_cpu_lapic_version = 0x14;
		apic_verbosity = 0;
		acpi_ioapic = false;
		irq_source_count = 0;
		memset(regs, 0, sizeof(regs));
		for (auto &r : regs)
			r[1] = 0x00170020;  // 24 entries, version 0x20
		ioapic_count = 0;
		gsi_top = 0;
		memset(mp_bus_not_pci, 0, sizeof(mp_bus_not_pci));
		memset(mp_bus_known, 0, sizeof(mp_bus_known));
		for (int &p : pirq_overrides)
			p = -1;
		static const ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_LEGACY, nullptr, nullptr };
		ASSERT_EQ(ioapic_register(0, 0xfec00000, 0, &cfg), 0);
		writes.clear();
	}
};

} // namespace

const ioapic_reg_ops *ioapic_regs = &fake_ops;

TEST_F(Ioapic, EntryWrittenHighThenLowAndClearedLowThenHigh)
{
	ioapic_write_entry(0, 3, { 0x41, 0x01000000 });
	ioapic_mask_entry(0, 3);
	std::vector<std::pair<unsigned int, u32>> expect = {
		{ 0x17, 0x01000000 }, { 0x16, 0x41 }, { 0x16, 0x10000 }, { 0x17, 0 } };
	EXPECT_EQ(writes, expect);
}

TEST_F(Ioapic, PinEoiByVersion)
{
	ioapic_write_entry(0, 5, { IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW | 0x52, 0x01000000 });
	writes.clear();
	ioapic_pin_eoi(0, 5, 0x52);
	EXPECT_EQ(eois, std::vector<unsigned int>{ 0x52 });
	EXPECT_TRUE(writes.empty());

	ioapic_table[0].mp_record.apicver = 0x11;
	ioapic_pin_eoi(0, 5, 0x52);
	ASSERT_EQ(writes.size(), 4u);
	EXPECT_EQ(writes[1].second, IOAPIC_ENTRY_MASKED | IOAPIC_ENTRY_ACTIVE_LOW | 0x52);  // masked, edge
	EXPECT_EQ(writes[3].second, IOAPIC_ENTRY_LEVEL | IOAPIC_ENTRY_ACTIVE_LOW | 0x52);   // restored
	EXPECT_EQ(eois.size(), 1u);
}

TEST_F(Ioapic, SourceTriggerAndPolarityDefaults)
{
	__set_bit(0, mp_bus_known);
	__set_bit(0, mp_bus_not_pci);  // bus 0 ISA
	__set_bit(1, mp_bus_known);    // bus 1 PCI
	struct {
		u16 flags;
		u8 bus;
		bool level, low;
		const char *message;
	} rows[] = {
		{ 0x0, 0, false, false, nullptr },
		{ 0x0, 1, true, true, nullptr },
		{ 0x0, 7, false, false, "broken BIOS or MPTABLE parser, ayiee!!" },
		{ 0x5, 1, false, false, nullptr },
		{ 0xf, 0, true, true, nullptr },
		{ 0x8, 0, true, false, "IOAPIC: Invalid trigger mode 2 defaulting to level" },
		{ 0x6, 0, false, true, "IOAPIC: Invalid polarity: 2, defaulting to low" },
	};
	for (const auto &r : rows) {
		shim_printk_clear();
		mpc_intsrc m = { MP_INTSRC, MP_INT, r.flags, r.bus, 3, 0, 3 };
		EXPECT_EQ(source_trigger_level(&m), r.level) << r.flags << " bus " << (int)r.bus;
		EXPECT_EQ(source_polarity_low(&m), r.low) << r.flags << " bus " << (int)r.bus;
		if (r.message) {
			EXPECT_TRUE(logged(r.message)) << r.message;
		}
	}
}

TEST_F(Ioapic, PirqOverrides)
{
	EXPECT_EQ(pirq_option_parse("11,10,9,0,1,2,3,4,5,6"), 1);
	EXPECT_EQ(pirq_redirect(19), 0);
	EXPECT_TRUE(logged("Disabling PIRQ3"));
	EXPECT_EQ(pirq_redirect(16), 11);
	EXPECT_TRUE(logged("Using PIRQ0 -> IRQ 11"));
	EXPECT_EQ(pirq_redirect(23), 4);   // the eighth value; the rest are ignored
	EXPECT_EQ(pirq_redirect(24), 24);
	EXPECT_EQ(pirq_redirect(5), 5);
}

TEST_F(Ioapic, RegistrationErrors)
{
	static const ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_LEGACY, nullptr, nullptr };
	EXPECT_EQ(ioapic_register(1, 0, 24, &cfg), -EINVAL);
	EXPECT_TRUE(logged("Bogus (zero) I/O APIC address found, skipping!"));
	EXPECT_EQ(ioapic_register(1, 0xfec00000, 24, &cfg), -EEXIST);
	EXPECT_TRUE(logged("address 0xfec00000 conflicts with IOAPIC0"));
	regs[1][1] = 0xffffffff;
	EXPECT_EQ(ioapic_register(1, 0xfec01000, 24, &cfg), -ENODEV);
	EXPECT_TRUE(logged("I/O APIC 0xfec01000 registers return all ones, skipping!"));
	regs[1][1] = 0x00170020;
	EXPECT_EQ(ioapic_register(1, 0xfec01000, 10, &cfg), -ENOSPC);
	EXPECT_TRUE(logged("GSI range [10-33] for new IOAPIC conflicts with GSI[0-23]"));
	EXPECT_EQ(ioapic_register(1, 0xfec01000, 24, &cfg), 0);
	EXPECT_EQ(gsi_top, 48u);
	EXPECT_EQ(ioapic_count, 2);
}

TEST_F(Ioapic, GsiLookupAndSlotReuse)
{
	static const ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_DYNAMIC, nullptr, nullptr };
	ASSERT_EQ(ioapic_register(1, 0xfec01000, 24, &cfg), 0);
	EXPECT_EQ(ioapic_of_gsi(30), 1);
	EXPECT_EQ(ioapic_pin_of_gsi(1, 30), 6);
	EXPECT_EQ(ioapic_of_gsi(48), -1);
	EXPECT_TRUE(logged("ERROR: Unable to locate IOAPIC for GSI 48"));
	shim_warnings_clear();
	EXPECT_EQ(ioapic_pin_of_gsi(0, 30), -1);
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_TRUE(ioapic_is_registered(24));
	EXPECT_FALSE(ioapic_is_registered(25));

	// A released slot below the last is a hole that serves no GSI and is taken next.
	ioapic_slot_release(0);
	EXPECT_EQ(ioapic_count, 2);
	EXPECT_FALSE(ioapic_is_registered(0));
	EXPECT_EQ(ioapic_of_gsi(0), -1);
	ASSERT_EQ(ioapic_register(2, 0xfec02000, 0, &cfg), 0);
	EXPECT_EQ(ioapic_table[0].mp_record.apicaddr, 0xfec02000u);
	EXPECT_EQ(ioapic_of_gsi(3), 0);
	// Releasing the last slot shrinks the count.
	ioapic_slot_release(1);
	EXPECT_EQ(ioapic_count, 1);
}

// Intel local APICs before version 0x14 share 4-bit IDs with the I/O APICs: a registration
// takes an ID no local APIC (here 2) and no other I/O APIC (here 0) holds.
TEST_F(Ioapic, UniqueIdWhereApicIdsAreFourBits)
{
	struct row {
		int requested;
		u32 hw_id;  // what the ID register holds
		bool stuck;
		int expect;
		const char *line;
	} rows[] = {
		{ 3, 3, false, 3, nullptr },
		{ 2, 2, false, 1, "IOAPIC[1]: apic_id 2 already used, trying 1" },
		{ 0, 7, false, 1, "IOAPIC[1]: apic_id 0 already used, trying 1" },
		{ 15, 5, false, 5, "IOAPIC[1]: Invalid apic_id 15, trying 5" },
		{ 20, 15, false, 1, "IOAPIC[1]: apic_id 15 already used, trying 1" },
		{ 4, 9, true, 4, "IOAPIC[1]: Unable to change apic_id!" },
	};
	static const ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_LEGACY, nullptr, nullptr };
	topology_state_reset();
	topology_enumerate_boot_apic(2);
	boot_cpu_data.vendor = X86_VENDOR_INTEL;
	boot_cpu_lapic_version = 0x11;
	for (const auto &r : rows) {
		shim_printk_clear();
		writes.clear();
		regs[1][IOAPIC_REG_ID] = r.hw_id << 24;
		id_register_stuck = r.stuck;
		ASSERT_EQ(ioapic_register(r.requested, 0xfec01000, 24, &cfg), 0) << r.requested;
		EXPECT_EQ(ioapic_table[1].mp_record.apicid, r.expect) << r.requested;
		bool written = false;
		for (const auto &w : writes)
			written |= w.first == IOAPIC_REG_ID && w.second == (u32)r.expect << 24;
		EXPECT_EQ(written, (u32)r.expect != r.hw_id) << r.requested;
		if (r.line) {
			EXPECT_TRUE(logged(r.line)) << shim_printk_text();
		}
		ioapic_slot_release(1);
	}

	// xAPIC or another vendor: the firmware's ID stands.
	for (auto [vendor, version] : { std::pair{ X86_VENDOR_INTEL, 0x14u }, std::pair{ X86_VENDOR_AMD, 0x11u } }) {
		boot_cpu_data.vendor = vendor;
		boot_cpu_lapic_version = version;
		writes.clear();
		ASSERT_EQ(ioapic_register(2, 0xfec01000, 24, &cfg), 0);
		EXPECT_EQ(ioapic_table[1].mp_record.apicid, 2);
		EXPECT_TRUE(writes.empty());
		ioapic_slot_release(1);
	}
	boot_cpu_data.vendor = X86_VENDOR_INTEL;
	boot_cpu_lapic_version = 0x11;

	// With every ID taken the I/O APIC is skipped with a message instead of a panic.
	shim_printk_clear();
	regs[0][IOAPIC_REG_ID] = 0;
	int added = 0;
	while (ioapic_register(0, 0xfec01000 + 0x1000 * (u32)added, 24 * (u32)(added + 1), &cfg) == 0)
		added++;
	EXPECT_EQ(added, 13);  // 15 IDs less the local APIC's and I/O APIC 0's
	EXPECT_TRUE(logged("Max apic_id exceeded!"));
	EXPECT_EQ(ioapic_count, 14);
	EXPECT_FALSE(ioapic_is_registered(24 * 14));
	topology_state_reset();
	boot_cpu_lapic_version = 0x14;
}

namespace {
std::vector<std::pair<u32, u32>> icr_writes;
void fake_icr_write(u32 low, u32 dest) { icr_writes.push_back({ low, dest }); }
void fake_icr_idle(void) {}
}

// The MP table's I/O APIC IDs on 4-bit APICs: fixed up against the local APICs and the I/O
// APICs before, the sources renamed, the register rewritten, then the arbitration IDs reloaded.
TEST_F(Ioapic, MpTableIdFixups)
{
	struct row {
		u8 mp_id;
		u32 hw_id;
		bool stuck;
		u8 expect;
		std::vector<const char *> lines;
	} rows[] = {
		{ 0, 0, false, 0, { "Setting 0 in the phys_id_present_map" } },
		{ 2, 2, false, 0, { "[Firmware Bug]: IO-APIC#0 ID 2 is already used!...",
				    "... fixing up to 0. (tell your hw vendor)",
				    "...changing IO-APIC physical APIC ID to 0 ...", " ok." } },
		{ 15, 4, false, 4, { "[Firmware Bug]: IO-APIC#0 ID is 15 in the MPC table!...",
				     "... fixing up to 4. (tell your hw vendor)" } },
		{ 6, 1, true, 6, { "...changing IO-APIC physical APIC ID to 6 ...", "could not set ID!" } },
	};
	apic_driver drv = apic_noop_driver;
	drv.icr_write_pair = fake_icr_write;
	drv.icr_wait_idle = fake_icr_idle;
	const apic_driver *saved = apic;
	apic = &drv;
	topology_state_reset();
	topology_enumerate_boot_apic(2);
	boot_cpu_data.vendor = X86_VENDOR_INTEL;
	boot_cpu_lapic_version = 0x11;
	apic_verbosity = 1;
	static const ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_LEGACY, nullptr, nullptr };
	for (const auto &r : rows) {
		// Registered as the table says (xAPIC rules), then checked as a 4-bit APIC.
		boot_cpu_lapic_version = 0x14;
		ioapic_slot_release(0);
		regs[0][IOAPIC_REG_ID] = r.hw_id << 24;
		ASSERT_EQ(ioapic_register(r.mp_id, 0xfec00000, 0, &cfg), 0);
		boot_cpu_lapic_version = 0x11;
		shim_printk_clear();
		icr_writes.clear();
		id_register_stuck = r.stuck;
		irq_source_count = 0;
		mpc_intsrc m = { MP_INTSRC, MP_INT, 0, 0, 8, r.mp_id, 8 };
		irq_source_add(&m);
		ioapic_fix_mp_ids();
		EXPECT_EQ(ioapic_table[0].mp_record.apicid, r.expect) << (int)r.mp_id;
		EXPECT_EQ(irq_source_table[0].dstapic, r.expect) << (int)r.mp_id;
		if (!r.stuck) {
			EXPECT_EQ(ioapic_id_of(regs[0][IOAPIC_REG_ID]), r.expect);
		}
		for (const char *line : r.lines)
			EXPECT_TRUE(logged(line)) << line << "\n" << shim_printk_text();
		EXPECT_EQ(icr_writes, (std::vector<std::pair<u32, u32>>{ { 0x88500, 0 } }));
	}

	// An ID the registration already changed: the table's sources, which name the old ID,
	// follow it.
	id_register_stuck = false;
	ioapic_slot_release(0);
	regs[0][IOAPIC_REG_ID] = 2u << 24;
	ASSERT_EQ(ioapic_register(2, 0xfec00000, 0, &cfg), 0);
	EXPECT_EQ(ioapic_table[0].mp_record.apicid, 0);
	irq_source_count = 0;
	mpc_intsrc late = { MP_INTSRC, MP_INT, 0, 0, 8, 2, 8 };
	irq_source_add(&late);
	ioapic_fix_mp_ids();
	EXPECT_EQ(ioapic_table[0].mp_record.apicid, 0);
	EXPECT_EQ(irq_source_table[0].dstapic, 0);

	// ACPI-described I/O APICs and xAPIC machines keep their IDs.
	icr_writes.clear();
	acpi_ioapic = true;
	ioapic_table[0].mp_record.apicid = 2;
	ioapic_fix_mp_ids();
	EXPECT_EQ(ioapic_table[0].mp_record.apicid, 2);
	acpi_ioapic = false;
	boot_cpu_lapic_version = 0x14;
	ioapic_fix_mp_ids();
	EXPECT_EQ(ioapic_table[0].mp_record.apicid, 2);
	EXPECT_TRUE(icr_writes.empty());
	apic = saved;
	topology_state_reset();
}

TEST_F(Ioapic, MaskAllSavesAndRestoreWritesBack)
{
	for (unsigned int pin = 0; pin < 24; pin++)
		regs[0][IOAPIC_REG_TABLE + 2 * pin] = IOAPIC_ENTRY_MASKED;
	ioapic_write_entry(0, 1, { 0x31, 0x01000000 });
	ioapic_write_entry(0, 9, { IOAPIC_ENTRY_MASKED | IOAPIC_ENTRY_LEVEL | 0x39, 0 });
	writes.clear();
	ASSERT_EQ(ioapic_mask_all(), 0);
	EXPECT_EQ(regs[0][IOAPIC_REG_TABLE + 2], IOAPIC_ENTRY_MASKED | 0x31);
	// Only the unmasked entry was rewritten.
	EXPECT_EQ(writes.size(), 2u);
	ioapic_restore_all();
	EXPECT_EQ(regs[0][IOAPIC_REG_TABLE + 2], 0x31u);
	EXPECT_EQ(regs[0][IOAPIC_REG_TABLE + 3], 0x01000000u);
	EXPECT_EQ(regs[0][IOAPIC_REG_TABLE + 18], IOAPIC_ENTRY_MASKED | IOAPIC_ENTRY_LEVEL | 0x39);

	// Without room for the copies nothing is masked.
	kfree(ioapic_table[0].saved_entries);
	ioapic_table[0].saved_entries = nullptr;
	ioapic_write_entry(0, 1, { 0x31, 0 });
	shim_fail_alloc_after(0);
	EXPECT_EQ(ioapic_mask_all(), -ENOMEM);
	shim_fail_alloc_after(-1);
	EXPECT_TRUE(logged("IOAPIC 0: suspend/resume impossible!"));
	EXPECT_EQ(regs[0][IOAPIC_REG_TABLE + 2], 0x31u);
}

// The IRQ 0 check over fake routes: each route records its name, tick_works answers from a
// script of results, one per try.
namespace {

std::string timer_trace;
std::vector<bool> tick_script;
size_t tick_pos;

bool fake_tick_works()
{
	timer_trace += "tick ";
	return tick_pos < tick_script.size() && tick_script[tick_pos++];
}
void fake_pin1_route() { timer_trace += "pin1 "; }
void fake_pin1_clear() { timer_trace += "pin1-clear "; }
void fake_pic_route() { timer_trace += "8259 "; }
void fake_pic_unroute() { timer_trace += "8259-undo "; }
void fake_vw_route() { timer_trace += "vw "; }
void fake_vw_unroute() { timer_trace += "vw-undo "; }
void fake_extint_route() { timer_trace += "extint "; }
const timer_check_ops fake_timer_ops = { fake_tick_works, fake_pin1_route, fake_pin1_clear, fake_pic_route,
					 fake_pic_unroute, fake_vw_route, fake_vw_unroute, fake_extint_route };

class TimerCheck : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		timer_trace.clear();
		tick_pos = 0;
		no_timer_check = false;
		disable_timer_pin_1 = false;
	}
	void TearDown() override { no_timer_check = false; disable_timer_pin_1 = false; }
};

} // namespace

TEST_F(TimerCheck, FallsBackInOrderUntilARouteTicks)
{
	struct row {
		std::vector<bool> ticks;
		timer_route route;
		const char *trace;
		const char *line;  // printed on the way (null: nothing to check)
	} rows[] = {
		{ { true }, TIMER_VIA_IOAPIC, "pin1 tick ", nullptr },
		{ { false, true }, TIMER_VIA_8259, "pin1 tick pin1-clear 8259 tick ",
		  "..MP-BIOS bug: 8254 timer not connected to IO-APIC" },
		{ { false, false, true }, TIMER_VIA_VIRTUAL_WIRE,
		  "pin1 tick pin1-clear 8259 tick 8259-undo vw tick ", "...trying to set up timer as Virtual Wire IRQ..." },
		{ { false, false, false, true }, TIMER_VIA_EXTINT,
		  "pin1 tick pin1-clear 8259 tick 8259-undo vw tick vw-undo extint tick ",
		  "...trying to set up timer as ExtINT IRQ..." },
	};
	for (const auto &r : rows) {
		SetUp();
		tick_script = r.ticks;
		timer_check_pins pins = { 0, 2, 0, 0, false };
		EXPECT_EQ(timer_check_run(&fake_timer_ops, &pins), r.route);
		EXPECT_EQ(timer_trace, r.trace);
		if (r.line) {
			EXPECT_TRUE(logged(r.line)) << shim_printk_text();
		}
	}
}

TEST_F(TimerCheck, NoTimerCheckPassesTheFirstStep)
{
	no_timer_check = true;
	tick_script = {};
	timer_check_pins pins = { 0, 2, -1, -1, false };
	EXPECT_EQ(timer_check_run(&fake_timer_ops, &pins), TIMER_VIA_IOAPIC);
	EXPECT_EQ(timer_trace, "pin1 ");
}

TEST_F(TimerCheck, WithoutPin1The8259PinStandsInQuietly)
{
	tick_script = { false, true };
	timer_check_pins pins = { -1, -1, 0, 0, false };
	EXPECT_EQ(timer_check_run(&fake_timer_ops, &pins), TIMER_VIA_8259);
	EXPECT_TRUE(pins.no_pin1);
	EXPECT_EQ(pins.pin1, 0);
	EXPECT_FALSE(logged("8254 timer not connected")) << shim_printk_text();
}

TEST_F(TimerCheck, NoPinsGoStraightToTheLocalApic)
{
	tick_script = { true };
	timer_check_pins pins = { -1, -1, -1, -1, false };
	EXPECT_EQ(timer_check_run(&fake_timer_ops, &pins), TIMER_VIA_VIRTUAL_WIRE);
	EXPECT_EQ(timer_trace, "vw tick ");
}

TEST_F(TimerCheck, NoRouteTicksPanics)
{
	tick_script = {};
	timer_check_pins pins = { 0, 2, 0, 0, false };
	jmp_buf env;
	shim_panic_reset();
	if (setjmp(env) == 0) {
		shim_panic_catch = &env;
		(void)timer_check_run(&fake_timer_ops, &pins);
		ADD_FAILURE() << "the check returned without a tick";
	}
	shim_panic_catch = nullptr;
	shim_panic_recover();
	shim_panic_reset();
	EXPECT_TRUE(logged("..... failed :")) << shim_printk_text();
	EXPECT_TRUE(logged("Kernel panic - not syncing: IO-APIC + timer doesn't work!  Boot with apic=debug and send a "
			   "report.  Then try booting with the 'noapic' option."))
		<< shim_printk_text();
}
