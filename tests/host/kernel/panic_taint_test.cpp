// Taint: the mask, its strings, the panic-on-taint option and control writes. The mask only
// grows within the process, so the cases build on one another in file order.
#include <zantor/errno.h>
#include <zantor/panic.h>
#include <zantor/taint.h>

#include "panic_log.h"

#include <gtest/gtest.h>

namespace {

class Taint : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_panic_reset();
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
	}
};

TEST_F(Taint, StringsFollowTheMask)
{
	ASSERT_EQ(taint_mask_get(), 0ul);
	EXPECT_STREQ(taint_summary_string(), "Not tainted");
	EXPECT_STREQ(taint_summary_string_verbose(), "Not tainted");

	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
	EXPECT_STREQ(taint_summary_string(), "Tainted: G        W          ");
	EXPECT_EQ(strlen(taint_summary_string()), 9u + 20u);
	EXPECT_STREQ(taint_summary_string_verbose(), "Tainted: [W]=WARN");

	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	add_taint(TAINT_PROPRIETARY_MODULE, LOCKDEP_STILL_OK);
	EXPECT_STREQ(taint_summary_string(), "Tainted: P     U  W          ");
	EXPECT_STREQ(taint_summary_string_verbose(),
		     "Tainted: [P]=PROPRIETARY_MODULE, [U]=USER, [W]=WARN");
	EXPECT_TRUE(test_taint(TAINT_USER));
	EXPECT_FALSE(test_taint(TAINT_DIE));
	// Out-of-range flags are neither set nor reported.
	add_taint(TAINT_FLAGS_COUNT, LOCKDEP_STILL_OK);
	EXPECT_EQ(taint_mask_get(), 0x241ul);
	EXPECT_FALSE(test_taint(40));
}

TEST_F(Taint, LockDebuggingGoesOffOnce)
{
	debug_locks = 1;
	add_taint(TAINT_CRAP, LOCKDEP_NOW_UNRELIABLE);
	add_taint(TAINT_CRAP, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_EQ(log_count("Disabling lock debugging due to kernel taint"), 1u);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(debug_locks_off(), 0);

	// Silenced reports: the switch goes off without the caller being told to report.
	debug_locks = 1;
	debug_locks_silent = 1;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
	debug_locks_silent = 0;
}

TEST_F(Taint, PanicOnTaintOption)
{
	struct row {
		const char *value;
		int result;
		unsigned long mask;
		bool nousertaint;
	} rows[] = {
		{ "0", -EINVAL, 0, false },
		{ "100000", -EINVAL, 0, false },  // nothing left below bit 20
		{ "xyz", -EINVAL, 0, false },
		{ "fffffff", 0, 0xfffff, false },
		{ "200,other", 0, 0x200, false },
		{ "240,nousertaint", 0, 0x240, true },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.value);
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
		shim_printk_clear();
		char buf[32];
		snprintf(buf, sizeof(buf), "%s", r.value);
		EXPECT_EQ(panic_on_taint_setup(buf), r.result);
		EXPECT_EQ(panic_on_taint, r.mask);
		EXPECT_EQ(panic_on_taint_nousertaint, r.nousertaint);
		EXPECT_STREQ(buf, r.value);
		if (r.result == 0) {
			char line[96];
			snprintf(line, sizeof(line), "panic_on_taint: bitmask=0x%lx nousertaint_mode=%s",
				 r.mask, r.nousertaint ? "enabled" : "disabled");
			EXPECT_EQ(log_count(line), 1u);
		} else {
			EXPECT_TRUE(shim_printk_text().empty());
		}
	}
	EXPECT_EQ(panic_on_taint_setup(nullptr), -EINVAL);
}

TEST_F(Taint, ControlWrites)
{
	unsigned long before = taint_mask_get();
	EXPECT_EQ(taint_mask_write(1ul << TAINT_BAD_PAGE, false), -EPERM);
	EXPECT_EQ(taint_mask_write(0x100000, true), 0);
	EXPECT_EQ(taint_mask_get(), before);

	panic_on_taint = 1ul << TAINT_MACHINE_CHECK;
	panic_on_taint_nousertaint = true;
	EXPECT_EQ(taint_mask_write((1ul << TAINT_MACHINE_CHECK) | (1ul << TAINT_BAD_PAGE), true), -EINVAL);
	EXPECT_EQ(taint_mask_get(), before);

	EXPECT_EQ(taint_mask_write(1ul << TAINT_BAD_PAGE, true), 0);
	EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
	// A write never clears a flag.
	EXPECT_EQ(taint_mask_write(0, true), 0);
	EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
}

TEST_F(Taint, FlagInPanicMaskPanicsOnce)
{
	panic_on_taint = (1ul << TAINT_FORCED_RMMOD) | (1ul << TAINT_AUX);
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { add_taint(TAINT_FORCED_RMMOD, LOCKDEP_STILL_OK); }),
		  SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_count("Kernel panic - not syncing: panic_on_taint set ..."), 1u);
	EXPECT_EQ(panic_on_taint, 0ul);
	EXPECT_TRUE(test_taint(TAINT_FORCED_RMMOD));

	// Cleared before the panic: a later flag of the old mask does not panic again.
	shim_printk_clear();
	EXPECT_EQ(panic_caught([] { add_taint(TAINT_AUX, LOCKDEP_STILL_OK); }), 0);
	EXPECT_EQ(log_count("Kernel panic"), 0u);

	// The same through a control write.
	panic_on_taint = 1ul << TAINT_TEST;
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { (void)taint_mask_write(1ul << TAINT_TEST, true); }),
		  SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_count("Kernel panic - not syncing: panic_on_taint set ..."), 1u);
}

}  // namespace
