// The local APIC timer's calibration steps and register programming over a fake APIC: the
// PM-timer cross-check at its bounds, the too-slow result, the jiffies verification window,
// the LVT values of each mode and the stop of a TSC-deadline timer.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <asm/cpufeature.h>
#include <asm/timer.h>
#include <zantor/clockchips.h>

#include "cpu_fake.h"
#include "shim.h"

namespace {

std::map<u32, u32> apic_regs;
u32 fake_apic_read(u32 reg) { return apic_regs[reg]; }
void fake_apic_write(u32 reg, u32 value) { apic_regs[reg] = value; }
void fake_eoi() {}
void fake_ipi(const struct cpumask *, unsigned int) {}

const lapic_timer_hw_ops fake_apic = {
	fake_apic_read, fake_apic_write, fake_eoi, fake_ipi, nullptr, true, true,
};

bool logged(const char *text)
{
	return shim_printk_text().find(text) != std::string::npos;
}

class ApicTimer : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_cpu_reset();
		shim_reset();
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		feature_set(&boot_cpu_data, X86_FEATURE_TSC);
		apic_regs.clear();
		lapic_timer_hw = &fake_apic;
		lapic_ticks_per_jiffy = 0;
	}
	void TearDown() override
	{
		lapic_timer_hw = nullptr;
		lapic_ticks_per_jiffy = 0;
	}
};

TEST_F(ApicTimer, PmTimerCrossCheck)
{
	struct row {
		u32 pm;
		bool corrected;
	} rows[] = {
		{ 354375, true }, { 354376, false }, { 357954, false }, { 361532, false }, { 361533, true },
		{ 300000, true },
	};
	for (const row &r : rows) {
		shim_printk_clear();
		long delta = 1000000, tsc_delta = 200000000;
		EXPECT_TRUE(lapic_pm_check(&delta, &tsc_delta, r.pm)) << r.pm;
		EXPECT_EQ(logged("APIC calibration not consistent with PM-Timer: "), r.corrected) << r.pm;
		if (r.corrected) {
			EXPECT_EQ(delta, (long)(1000000ULL * 357954 / r.pm)) << r.pm;
			EXPECT_EQ(tsc_delta, (long)(200000000ULL * 357954 / r.pm)) << r.pm;
			std::string adjusted = "APIC delta adjusted to PM-Timer: " + std::to_string(delta) + " (1000000)\n";
			EXPECT_TRUE(logged(adjusted.c_str())) << shim_printk_text();
		} else {
			EXPECT_EQ(delta, 1000000);
		}
	}
	shim_printk_clear();
	long delta = 5, tsc_delta = 7;
	EXPECT_FALSE(lapic_pm_check(&delta, &tsc_delta, 0));
	EXPECT_EQ(delta, 5);
	shim_printk_clear();
	delta = 1000000;
	EXPECT_TRUE(lapic_pm_check(&delta, &tsc_delta, 300000));
	EXPECT_TRUE(logged("APIC calibration not consistent with PM-Timer: 83ms instead of 100ms\n"))
		<< shim_printk_text();
}

TEST_F(ApicTimer, CalibrationResult)
{
	// 100 jiffies of a 1 GHz bus counted down by 16: 6,250,000.
	EXPECT_TRUE(lapic_calibration_apply(6250000));
	EXPECT_EQ(lapic_ticks_per_jiffy, 1000000u);
	EXPECT_EQ(lapic_timer_template.mult, (u32)(((u64)62500 << 32) / 1000000));
	EXPECT_EQ(lapic_timer_template.max_delta_ticks, 0x7fffffffu);
	EXPECT_EQ(lapic_timer_template.min_delta_ticks, 0xfu);

	shim_printk_clear();
	EXPECT_TRUE(lapic_calibration_apply(6250));  // exactly 1000 per jiffy
	EXPECT_FALSE(lapic_calibration_apply(6249));
	EXPECT_TRUE(logged("APIC frequency too slow, disabling apic timer\n"));
}

TEST_F(ApicTimer, JiffiesVerificationWindow)
{
	for (unsigned long d : { 97UL, 103UL, 0UL })
		EXPECT_FALSE(lapic_jiffies_delta_ok(d)) << d;
	for (unsigned long d : { 98UL, 100UL, 102UL })
		EXPECT_TRUE(lapic_jiffies_delta_ok(d)) << d;
}

TEST_F(ApicTimer, LvtValues)
{
	apic_regs[APIC_TDCR] = 0xfffffff0;
	lapic_timer_program_lvtt(1600, false, true);
	EXPECT_EQ(apic_regs[APIC_LVTT], 0x200ecu);
	EXPECT_EQ(apic_regs[APIC_TDCR], 0xfffffff3u);
	EXPECT_EQ(apic_regs[APIC_TMICT], 100u);

	apic_regs[APIC_TMICT] = 7;
	lapic_timer_program_lvtt(1600, true, false);
	EXPECT_EQ(apic_regs[APIC_LVTT], 0x100ecu);
	EXPECT_EQ(apic_regs[APIC_TMICT], 7u);  // one-shot: the count comes with each event

	feature_set(&boot_cpu_data, X86_FEATURE_TSC_DEADLINE_TIMER);
	apic_regs.erase(APIC_TDCR);
	lapic_timer_program_lvtt(0, true, true);
	EXPECT_EQ(apic_regs[APIC_LVTT], 0x400ecu);
	EXPECT_EQ(apic_regs.count(APIC_TDCR), 0u);
}

TEST_F(ApicTimer, DeadlineStopClearsTheMsrOnly)
{
	struct clock_event_device evt = lapic_timer_template;
	evt.features &= ~CE_FEAT_DUMMY;
	fake_msr_set(MSR_IA32_TSC_DEADLINE, 12345);
	apic_regs[APIC_LVTT] = 0x400ec;
	apic_regs[APIC_TMICT] = 99;
	ASSERT_EQ(evt.set_shutdown(&evt), 0);
	EXPECT_EQ(apic_regs[APIC_LVTT], 0x500ecu);
	EXPECT_EQ(fake_msr_get(MSR_IA32_TSC_DEADLINE), 0u);
	EXPECT_EQ(apic_regs[APIC_TMICT], 99u);

	apic_regs[APIC_LVTT] = 0x200ec;
	ASSERT_EQ(evt.set_shutdown(&evt), 0);
	EXPECT_EQ(apic_regs[APIC_TMICT], 0u);
	EXPECT_EQ(apic_regs[APIC_LVTT], 0x300ecu);

	// A placeholder device touches nothing.
	evt.features |= CE_FEAT_DUMMY;
	apic_regs[APIC_TMICT] = 5;
	ASSERT_EQ(evt.set_shutdown(&evt), 0);
	EXPECT_EQ(apic_regs[APIC_TMICT], 5u);
}

TEST_F(ApicTimer, NeedsPit)
{
	lapic_timer_hw = nullptr;
	EXPECT_TRUE(lapic_timer_needs_pit());
	lapic_timer_hw = &fake_apic;
	// No TSC frequency known yet.
	EXPECT_TRUE(lapic_timer_needs_pit());
}

}  // namespace
