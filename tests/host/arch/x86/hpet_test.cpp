// The HPET over a fake register block: which blocks start-up accepts, the register writes of
// start-up and of the channel operations, the legacy channel as the global tick device and
// the TSC's reference calibration against it; and the firmware-table walk that finds the
// block, over fixture tables in fake physical memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asm/hpet.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/clocksource.h>
#include <zantor/errno.h>
#include <zantor/tick.h>

#include "acpi_tables_min.h"
#include "cpu_fake.h"
#include "hwclock_fakes.h"
#include "shim.h"

namespace {

bool logged(const char *text)
{
	return shim_printk_text().find(text) != std::string::npos;
}

u64 steady_read(struct clocksource *) { return 0; }

// A trusted low-rated counter, so that the HPET clocksource can always be unregistered again
// (the only watchdog candidate cannot).
struct clocksource steady = {
	.read = steady_read, .mask = 0xffffffff, .name = "steady", .rating = 1, .flags = CS_CONTINUOUS,
};

class Hpet : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!steady.list.next) {
			ASSERT_EQ(clocksource_register_hz(&steady, 1000), 0);
		}
		fake_cpu_reset();
		shim_reset();
		tsc_state_reset();
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		boot_cpu_data.cpuid_level = -1;
		fake_tsc_set(0, 1000);
	}
	void TearDown() override { fake_hpet_remove(); }
};

TEST_F(Hpet, BlocksRefusedLeaveItUnused)
{
	struct row {
		u32 period;
		unsigned int channels;
		u32 step;
		const char *line;
	} rows[] = {
		{ 99999, 3, 1000, nullptr },
		{ 100000001, 3, 1000, nullptr },
		{ 10000000, 1, 1000, nullptr },
		{ 10000000, 3, 0, "hpet: Counter not counting. HPET disabled\n" },
	};
	for (const row &r : rows) {
		fake_hpet_install(r.period, r.channels, false);
		fake_hpet.counter_step = r.step;
		shim_printk_clear();
		EXPECT_EQ(hpet_enable(), 0) << r.period;
		EXPECT_TRUE(hpet_boot_disabled) << r.period;
		EXPECT_EQ(hpet_fw_address, 0UL);
		EXPECT_FALSE(fake_hpet.mapped) << "unmapped again";
		EXPECT_EQ(hpet_channel_count(), 0u);
		if (r.line) {
			EXPECT_TRUE(logged(r.line)) << shim_printk_text();
		}
	}
	fake_hpet_install(10000000, 3, false);
	fake_hpet.regs[HPET_CFG] = 0xffffffff;
	shim_printk_clear();
	EXPECT_EQ(hpet_enable(), 0);
	EXPECT_TRUE(logged("hpet: Config register invalid. Disabling HPET\n"));

	fake_hpet_install(10000000, 3, false);
	fake_hpet.map_fails = true;
	EXPECT_EQ(hpet_enable(), 0);
	EXPECT_FALSE(is_hpet_enabled());
}

TEST_F(Hpet, PeriodBoundsAccepted)
{
	for (u32 period : { 100000u, 100000000u }) {
		fake_hpet_install(period, 4, false);
		fake_hpet.regs[hpet_tn_cfg(2)] |= HPET_TN_ENABLE | HPET_TN_FSB | HPET_TN_LEVEL;
		fake_hpet.regs[HPET_CFG] = HPET_CFG_LEGACY | 0x4;
		shim_printk_clear();
		// Without the legacy capability only the clocksource is registered.
		EXPECT_EQ(hpet_enable(), 0) << period;
		EXPECT_FALSE(hpet_boot_disabled) << period;
		EXPECT_EQ(hpet_channel_count(), 4u);
		EXPECT_EQ(hpet_channel(2)->irq, 2u);
		// Start-up leaves the channels disabled and the counter running without legacy routing.
		EXPECT_EQ(fake_hpet.regs[hpet_tn_cfg(2)] & (HPET_TN_ENABLE | HPET_TN_FSB | HPET_TN_LEVEL), 0u);
		EXPECT_EQ(fake_hpet.regs[HPET_CFG], HPET_CFG_ENABLE | 0x4);
		EXPECT_TRUE(logged("hpet: Global config: Unknown bits 0x4\n")) << shim_printk_text();
		EXPECT_TRUE(logged("clocksource: hpet: mask: 0xffffffff")) << shim_printk_text();
		fake_hpet_remove();  // unregisters the clocksource
	}
}

TEST_F(Hpet, NextEventTooCloseIsRefused)
{
	fake_hpet_install(10000000, 3, false);
	ASSERT_EQ(hpet_enable(), 0);
	fake_hpet.counter_step = 0;
	fake_hpet.regs[HPET_COUNTER] = 0xfffffff0;
	struct clock_event_device *evt = &hpet_channel(1)->evt;
	EXPECT_EQ(hpet_ce_next_event(127, evt), -ETIME);
	EXPECT_EQ(fake_hpet.regs[hpet_tn_cmp(1)], 0x6fu);  // wrapped target
	EXPECT_EQ(hpet_ce_next_event(128, evt), 0);

	EXPECT_EQ(hpet_ce_oneshot(evt), 0);
	EXPECT_EQ(fake_hpet.regs[hpet_tn_cfg(1)] & 0x10c, HPET_TN_ENABLE | HPET_TN_32BIT);
	EXPECT_EQ(hpet_ce_shutdown(evt), 0);
	EXPECT_EQ(fake_hpet.regs[hpet_tn_cfg(1)] & HPET_TN_ENABLE, 0u);
}

// Registers the legacy channel once for the whole program: clock-event devices stay
// registered.
TEST_F(Hpet, LegacyChannelIsTheGlobalTickAndTheCalibrationReference)
{
	fake_hpet_install(100000000, 3, true);  // 10 MHz
	ASSERT_EQ(hpet_enable(), 1);
	EXPECT_TRUE(is_hpet_enabled());
	struct hpet_chan_record *ch0 = hpet_channel(0);
	EXPECT_EQ(global_clock_event, &ch0->evt);
	EXPECT_EQ(ch0->mode, HPET_MODE_LEGACY);
	EXPECT_EQ(hpet_channel(1)->mode, HPET_MODE_LEGACY);
	EXPECT_EQ(hpet_channel(2)->mode, HPET_MODE_UNUSED);
	EXPECT_TRUE(fake_hpet.regs[HPET_CFG] & HPET_CFG_LEGACY);
	EXPECT_STREQ(ch0->evt.name, "hpet");
	EXPECT_EQ(ch0->evt.rating, 50);
	// The tick layer took it and started it periodic: 10,000 ticks of 100 ns per jiffy.
	EXPECT_EQ(tick_cpu_device_of(0)->event_device, &ch0->evt);
	u32 cfg = fake_hpet.regs[hpet_tn_cfg(0)];
	EXPECT_EQ(cfg & 0x14c, 0x14cu);
	EXPECT_EQ(fake_hpet.regs[hpet_tn_cmp(0)], 10000u);

	// The reference runs 2 % fast against a PIT-measured 2 GHz TSC: the first round agrees
	// within 10 % and the reference value is taken.
	fake_pit_install();
	fake_hpet.tsc_per_tick = 196;
	shim_printk_clear();
	unsigned long khz = pit_reference_calibrate();
	EXPECT_NEAR((double)khz, 1960000.0, 2000.0);
	EXPECT_TRUE(logged("tsc: PIT calibration matches HPET. 1 loops\n")) << shim_printk_text();

	// A reference that never moves is never used; the PIT value is.
	fake_pit_install();
	fake_hpet.tsc_per_tick = 0;
	fake_hpet.counter_step = 0;
	shim_printk_clear();
	khz = pit_reference_calibrate();
	EXPECT_NEAR((double)khz, 2000000.0, 2000.0);
	EXPECT_TRUE(logged("tsc: HPET/PMTIMER calibration failed. Using PIT calibration.\n"))
		<< shim_printk_text();
	fake_pit_remove();

	EXPECT_EQ(hpet_late_init(), 0);
	EXPECT_EQ(hpet_channel(2)->mode, HPET_MODE_DEVICE);
	// The legacy channel stays registered; forget the block only.
	global_clock_event = nullptr;
}

// Firmware tables.

void put32(std::vector<u8> &b, size_t at, u32 v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (u8)(v >> (8 * i));
}

void checksum(std::vector<u8> &b, size_t at, size_t len, size_t sum_at)
{
	u8 sum = 0;
	b[sum_at] = 0;
	for (size_t i = 0; i < len; i++)
		sum = (u8)(sum + b[at + i]);
	b[sum_at] = (u8)-sum;
}

std::vector<u8> table(const char *sig, std::vector<u8> body)
{
	std::vector<u8> t(36, 0);
	memcpy(t.data(), sig, 4);
	t.insert(t.end(), body.begin(), body.end());
	put32(t, 4, (u32)t.size());
	t[8] = 1;
	checksum(t, 0, t.size(), 9);
	return t;
}

std::vector<u8> hpet_table(u64 base, u8 space)
{
	std::vector<u8> body(20, 0);
	put32(body, 0, 0x8086a201);
	body[4] = space;
	put32(body, 8, (u32)base);
	put32(body, 12, (u32)(base >> 32));
	return table("HPET", body);
}

std::vector<u8> rsdp(u32 rsdt, u64 xsdt, u8 revision)
{
	std::vector<u8> r(36, 0);
	memcpy(r.data(), "RSD PTR ", 8);
	r[15] = revision;
	put32(r, 16, rsdt);
	put32(r, 20, 36);
	put32(r, 24, (u32)xsdt);
	put32(r, 28, (u32)(xsdt >> 32));
	checksum(r, 0, 20, 8);
	checksum(r, 0, 36, 32);
	return r;
}

class AcpiHpet : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		fake_phys_install(0x200000);
		// The EBDA at 0x9FC00 (segment 0x9FC0 in the BIOS data area).
		fake_phys_put(0x40e, { 0xc0, 0x9f });
		fake_phys_put(0x110000, table("APIC", std::vector<u8>(8, 0)));
		fake_phys_put(0x111000, hpet_table(0xfed00000, 0));
	}
	void TearDown() override { fake_phys_remove(); }
	void rsdt_at(u32 pa, std::vector<u32> entries)
	{
		std::vector<u8> body(entries.size() * 4);
		for (size_t i = 0; i < entries.size(); i++)
			put32(body, i * 4, entries[i]);
		fake_phys_put(pa, table("RSDT", body));
	}
};

TEST_F(AcpiHpet, RootInEbdaRsdt)
{
	rsdt_at(0x100000, { 0x110000, 0x111000 });
	fake_phys_put(0x9fc00 + 0x40, rsdp(0x100000, 0, 0));
	EXPECT_EQ(acpi_hpet_address_find(), 0xfed00000UL);
	EXPECT_TRUE(logged("ACPI: HPET id: 0x8086a201 base: 0xfed00000\n")) << shim_printk_text();
	EXPECT_EQ(fake_phys.maps, fake_phys.unmaps);
}

TEST_F(AcpiHpet, RootInBiosAreaXsdt)
{
	std::vector<u8> body(16, 0);
	put32(body, 0, 0x110000);
	put32(body, 8, 0x111000);
	fake_phys_put(0x101000, table("XSDT", body));
	fake_phys_put(0xf5a50, rsdp(0, 0x101000, 2));
	EXPECT_EQ(acpi_hpet_address_find(), 0xfed00000UL);
}

TEST_F(AcpiHpet, BadTablesFindNothing)
{
	rsdt_at(0x100000, { 0x110000, 0x111000 });
	std::vector<u8> root = rsdp(0x100000, 0, 0);

	// A root pointer with a bad checksum is not one.
	std::vector<u8> bad = root;
	bad[8] ^= 1;
	fake_phys_put(0xe0000, bad);
	EXPECT_EQ(acpi_hpet_address_find(), 0UL);

	// A root pointer off the 16-byte grid is not found.
	fake_phys_put(0xe0000, std::vector<u8>(36, 0));
	fake_phys_put(0xe0008, root);
	EXPECT_EQ(acpi_hpet_address_find(), 0UL);

	fake_phys_put(0xe0000, root);
	// An HPET table with a bad checksum is skipped.
	fake_phys.mem[0x111000 + 40] ^= 0xff;
	EXPECT_EQ(acpi_hpet_address_find(), 0UL);

	// Base 0 and an I/O-space block are refused with their messages.
	fake_phys_put(0x111000, hpet_table(0, 0));
	EXPECT_EQ(acpi_hpet_address_find(), 0UL);
	EXPECT_TRUE(logged("ACPI: HPET id: 0x8086a201 base: 0x0 is invalid\n")) << shim_printk_text();
	fake_phys_put(0x111000, hpet_table(0xfed00000, 1));
	EXPECT_EQ(acpi_hpet_address_find(), 0UL);
	EXPECT_TRUE(logged("ACPI: HPET timers must be located in memory.\n"));

	// A table claiming a length past the end of reachable memory is never read.
	std::vector<u8> huge = hpet_table(0xfed00000, 0);
	put32(huge, 4, 0x100000);
	fake_phys_put(0x111000, huge);
	EXPECT_EQ(acpi_hpet_address_find(), 0UL);

	// A root table listing an entry beyond memory and a header shorter than a header.
	std::vector<u8> shorty = table("HPET", {});
	put32(shorty, 4, 20);
	fake_phys_put(0x112000, shorty);
	rsdt_at(0x100000, { 0xfffff000, 0x112000 });
	EXPECT_EQ(acpi_hpet_address_find(), 0UL);
	EXPECT_EQ(fake_phys.maps, fake_phys.unmaps);
}

}  // namespace
