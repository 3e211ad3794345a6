// Panic: the message, the reboot wait with its blink schedule, restart and final loop, the
// warning limit, the oops brackets and the pause-on-oops gate across threads.
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/taint.h>

#include "panic_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// Threads act as CPUs (tests/host/shim/core_shim.cpp).
void shim_set_cpu(unsigned int cpu);
void shim_reset_cpus(void);

namespace {

class Panic : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_panic_reset();
		shim_reset_cpus();
	}
	void TearDown() override { shim_panic_reset(); }
};

int blink_calls;
long blink_50ms(int state)
{
	EXPECT_EQ(state, (blink_calls & 1) ? 0 : 1) << "first call with 1, then toggled";
	blink_calls++;
	return 50;
}

// Runs first in the process: no warning has been counted before.
TEST_F(Panic, WarningLimitPanicsAtTheThirdWarning)
{
	ASSERT_EQ(warn_count_get(), 0u);
	warn_limit = 3;
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { warn_panic_check("kernel"); }), 0);
	EXPECT_EQ(panic_caught([] { warn_panic_check("kernel"); }), 0);
	EXPECT_EQ(log_count("Kernel panic"), 0u);
	warn_limit = 3;
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { warn_panic_check("kernel"); }), SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_count("Kernel panic - not syncing: kernel: system warned too often "
			    "(kernel.warn_limit is 3)"), 1u);

	// No limit: the count never panics.
	warn_limit = 0;
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(panic_caught([] { warn_panic_check("kernel"); }), 0);
}

TEST_F(Panic, MessageNewlineAndLength)
{
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { panic("disk %d gone\n", 3); }), SHIM_PANIC_RESTARTED);
	std::vector<std::string> lines = log_lines();
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines[0], "Kernel panic - not syncing: disk 3 gone");
	EXPECT_NE(lines[1], "") << "one newline only";
	EXPECT_EQ(lines[1].rfind("CPU: 0 UID: 0 PID: ", 0), 0u) << "the banner follows";
	EXPECT_EQ(log_count("Rebooting in"), 0u) << "negative time-out: restart without a wait";
	EXPECT_EQ(shim_panic_delay_total_ms(), 0u);

	// Two newlines: only the last one goes.
	shim_printk_clear();
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { panic("x\n\n"); }), SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_lines()[0], "Kernel panic - not syncing: x");
	EXPECT_EQ(log_lines()[1], "");

	shim_printk_clear();
	panic_timeout = -1;
	static std::string long_msg(1100, 'm');
	EXPECT_EQ(panic_caught([] { panic("%s", long_msg.c_str()); }), SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_lines()[0], "Kernel panic - not syncing: " + std::string(1023, 'm'));
}

TEST_F(Panic, RebootAfterTimeoutLessBlinkTime)
{
	panic_timeout = 3;
	panic_blink = blink_50ms;
	blink_calls = 0;
	EXPECT_EQ(panic_caught([] { panic("t"); }), SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_count("Rebooting in 3 seconds.."), 1u);
	// Blinks at 0, 250, ..., 2750 ms of the count: 12 x 50 ms of the 3,000 are the hook's.
	EXPECT_EQ(blink_calls, 12);
	EXPECT_EQ(shim_panic_delay_total_ms(), 3000u - 12 * 50);
	EXPECT_EQ(log_count("---[ end Kernel panic"), 0u);
}

TEST_F(Panic, ZeroTimeoutEndsInTheFinalLoop)
{
	panic_timeout = 0;
	shim_panic_delay_limit_ms = 1000;
	EXPECT_EQ(panic_caught([] { panic("stop"); }), SHIM_PANIC_LOOPING);
	EXPECT_EQ(log_count("Rebooting"), 0u);
	std::vector<std::string> lines = log_lines();
	EXPECT_EQ(lines.back(), "---[ end Kernel panic - not syncing: stop ]---");
	EXPECT_EQ(panic_blink != nullptr, true) << "the default blink hook is installed";
}

TEST_F(Panic, OopsBracketsAndCrashState)
{
	oops_common_enter();
	oops_common_exit();
	EXPECT_EQ(log_lines(), std::vector<std::string>{ "---[ end trace 0000000000000000 ]---" });
	EXPECT_TRUE(oops_print_allowed());

	oops_progress_update(1);
	oops_progress_update(1);
	EXPECT_EQ(oops_in_progress, 2);
	oops_progress_update(0);
	oops_progress_update(0);
	EXPECT_EQ(oops_in_progress, 0);

	EXPECT_FALSE(panic_in_progress());
	EXPECT_TRUE(panic_try_start());
	EXPECT_TRUE(panic_on_this_cpu());
	EXPECT_FALSE(panic_try_start()) << "the owner cannot claim twice";
	std::thread([] {
		shim_set_cpu(1);
		EXPECT_TRUE(panic_on_other_cpu());
		EXPECT_FALSE(panic_try_start());
	}).join();
	panic_reset();
	EXPECT_FALSE(panic_in_progress());
}

// pause_on_oops = 2: the first oops prints at once, the second counts 2 s while a third waits
// in 1 ms steps; then the print slot is free again.
TEST_F(Panic, PauseGateThreeCpus)
{
	static std::atomic<int> third_waits;
	static std::atomic<bool> third_started;
	static std::thread third;
	static thread_local std::vector<unsigned int> delays;
	static std::vector<unsigned int> second_delays, third_delays;

	pause_on_oops = 2;
	third_waits = 0;
	third_started = false;
	oops_common_enter();  // first: takes the print slot
	EXPECT_FALSE(oops_print_allowed());

	shim_panic_delay_hook = [](unsigned int ms) {
		delays.push_back(ms);
		if (ms == 1) {
			third_waits++;
		} else if (!third_started.exchange(true)) {
			// The second CPU is counting: bring in the third and let it wait a little.
			third = std::thread([] {
				shim_set_cpu(2);
				oops_common_enter();
				third_delays = delays;
			});
			while (third_waits < 3)
				std::this_thread::yield();
		}
	};
	std::thread second([] {
		shim_set_cpu(1);
		oops_common_enter();
		second_delays = delays;
	});
	second.join();
	third.join();

	EXPECT_EQ(second_delays, (std::vector<unsigned int>{ 1000, 1000 }));
	ASSERT_GE(third_delays.size(), 3u);
	for (unsigned int ms : third_delays)
		EXPECT_EQ(ms, 1u);
	EXPECT_TRUE(oops_print_allowed()) << "the counter freed the slot";
	pause_on_oops = 0;
}

TEST_F(Panic, PanicPrintDeprecationNotedOnce)
{
	panic_print_deprecation_note();
	panic_print_deprecation_note();
	EXPECT_EQ(log_lines(), std::vector<std::string>{
		"Kernel: The 'panic_print' parameter is now deprecated. Please use 'panic_sys_info' "
		"and 'panic_console_replay' instead." });
}

// Last: taint D (an oops already printed this stack) leaves out the banner.
TEST_F(Panic, DeadKernelPanicsWithoutBanner)
{
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { panic("Fatal exception"); }), SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_lines(), std::vector<std::string>{ "Kernel panic - not syncing: Fatal exception" });
}

}  // namespace
