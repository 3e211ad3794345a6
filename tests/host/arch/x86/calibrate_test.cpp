// Delay-loop calibration over a fake tick counter and delay timer: the order of the sources,
// the one-time report and its BogoMIPS figures, and the direct measurement dropping outliers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asm/delay.h>

#include "calibrate.h"
#include "shim.h"

namespace {

// The timer advances by one per read; the tick advances every rate[m] reads, where m is the
// direct measurement the tick falls in (each spans 12 ticks).
std::vector<unsigned long> rates;
unsigned long timer_value, ticks, reads_in_tick;
unsigned long sibling_lpj;
bool has_timer;

int fake_timer_read(unsigned long *v)
{
	if (!has_timer)
		return -1;
	*v = ++timer_value;
	size_t m = ticks / 12 < rates.size() ? ticks / 12 : rates.size() - 1;
	if (++reads_in_tick >= rates[m]) {
		reads_in_tick = 0;
		ticks++;
	}
	return 0;
}
unsigned long fake_ticks() { return ticks; }
void fake_delay(unsigned long) {}
unsigned long fake_sibling(unsigned int) { return sibling_lpj; }

const delay_calibration_ops fake_ops = { fake_timer_read, fake_delay, fake_sibling, fake_ticks };

bool logged(const char *text)
{
	return shim_printk_text().find(text) != std::string::npos;
}

class Calibrate : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		delay_calibration_reset();
		delay_calibration = &fake_ops;
		saved_lpj = loops_per_jiffy;
		timer_value = ticks = reads_in_tick = 0;
		sibling_lpj = 0;
		has_timer = true;
		rates = { 1000 };
	}
	void TearDown() override
	{
		delay_calibration = &native_delay_calibration_ops;
		delay_calibration_reset();
		loops_per_jiffy = saved_lpj;
	}
	unsigned long saved_lpj;
};

TEST_F(Calibrate, PresetIsReportedOnceWithItsBogoMips)
{
	lpj_preset = 4999990;
	delay_loop_calibrate();
	EXPECT_EQ(loops_per_jiffy, 4999990UL);
	EXPECT_TRUE(logged("Calibrating delay loop (skipped) preset value.. \001c9999.98 BogoMIPS (lpj=4999990)\n"))
		<< shim_printk_text();
	shim_printk_clear();
	lpj_preset = 1234567;
	delay_loop_calibrate();  // this CPU is calibrated already: silent, unchanged
	EXPECT_EQ(shim_printk_text(), "");
	EXPECT_EQ(loops_per_jiffy, 4999990UL);
}

TEST_F(Calibrate, SourcesInOrder)
{
	lpj_timer_fine = 2000000;
	delay_loop_calibrate();
	EXPECT_TRUE(logged("Calibrating delay loop (skipped), value calculated using timer frequency.. \001c4000.00 BogoMIPS (lpj=2000000)\n"))
		<< shim_printk_text();

	// The timer-derived value only counts for the first report; a sibling's value comes next.
	delay_calibration_reset();
	lpj_reported = true;
	lpj_timer_fine = 2000000;
	sibling_lpj = 1500000;
	delay_loop_calibrate();
	EXPECT_EQ(loops_per_jiffy, 1500000UL);

	// Then the direct measurement.
	delay_calibration_reset();
	sibling_lpj = 0;
	delay_loop_calibrate();
	EXPECT_TRUE(logged("Calibrating delay using timer specific routine.. ")) << shim_printk_text();
	EXPECT_NEAR((double)loops_per_jiffy, 1000.0, 2.0);
}

TEST_F(Calibrate, DirectDropsOutliers)
{
	// Three agreeing measurements, one far too fast and one far too slow.
	rates = { 1000, 1000, 3000, 1000, 200 };
	unsigned long lpj = calibrate_delay_direct();
	EXPECT_NEAR((double)lpj, 1000.0, 2.0);
	const std::string &log = shim_printk_text();
	size_t max_at = log.find("calibrate_delay_direct() dropping max bogoMips estimate 2 = ");
	size_t min_at = log.find("calibrate_delay_direct() dropping min bogoMips estimate 4 = ");
	EXPECT_NE(max_at, std::string::npos) << log;
	EXPECT_NE(min_at, std::string::npos) << log;
	EXPECT_LT(max_at, min_at);
}

TEST_F(Calibrate, DirectGivesUpOrIsUnavailable)
{
	rates = { 1000, 3000, 200, 5000, 9000 };
	EXPECT_EQ(calibrate_delay_direct(), 0UL);
	EXPECT_TRUE(logged("calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
			   "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n"));
	has_timer = false;
	EXPECT_EQ(calibrate_delay_direct(), 0UL);
}

}  // namespace
