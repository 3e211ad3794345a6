// Clocksource conversion limits, selection and the override, over fake counters whose value
// the test sets; timekeeping's answer to a switch is steered here too.
#include <gtest/gtest.h>

#include <string.h>
#include <deque>
#include <string>
#include <vector>

#include <zantor/clocksource.h>

#include "clocksource_internal.h"
#include "shim.h"

#include "clocks_fakes.h"

struct fake_counter {
	struct clocksource cs;
	u64 value;
};

static u64 fake_read(struct clocksource *cs)
{
	return ((struct fake_counter *)cs)->value;
}

static fake_counter make_counter(const char *name, s32 rating, u64 mask, u32 flags = 0)
{
	fake_counter f{};
	f.cs.read = fake_read;
	f.cs.name = name;
	f.cs.rating = rating;
	f.cs.mask = mask;
	f.cs.flags = flags;
	return f;
}

class Clocksource : public ::testing::Test {
protected:
	std::vector<fake_counter *> registered;
	std::deque<fake_counter> store;  // outlives the test body: TearDown unregisters

	fake_counter &make(const char *name, s32 rating, u64 mask, u32 flags = 0)
	{
		store.push_back(make_counter(name, rating, mask, flags));
		return store.back();
	}

	void SetUp() override
	{
		clocks_fake = {};
		boot_override_clocksource((char *)"");
		ASSERT_EQ(clocksource_boot_done_init(), 0);
		shim_printk_clear();
	}
	void TearDown() override
	{
		boot_override_clocksource((char *)"");
		for (auto it = registered.rbegin(); it != registered.rend(); ++it)
			EXPECT_EQ(clocksource_unregister(&(*it)->cs), 0);
		EXPECT_EQ(clocksource_current(), clocksource_default_clock());
	}
	void reg(fake_counter *f, u32 hz)
	{
		ASSERT_EQ(clocksource_register_hz(&f->cs, hz), 0);
		registered.push_back(f);
	}
};

TEST_F(Clocksource, ConversionWindowByWidthAndRate)
{
	struct row {
		u32 hz;
		u64 mask;
		u64 window_s;  // the longest span the factors are computed for
	};
	const row rows[] = {
		{ 1000000000, ~0ULL, 600 },          // wide counters are capped at ten minutes
		{ 3579545, 0xFFFFFFFFULL, 1199 },    // a 32-bit counter: the whole wrap
	};
	for (const row &r : rows) {
		fake_counter &f = make("fake", 10, r.mask);
		reg(&f, r.hz);
		// mult gets every bit that still lets a window's worth of cycles convert within 64
		// bits: its bit length pins the window (1199 s fits 32 bits at 3.58 MHz, 1200 does not).
		u64 cycles = r.window_s * r.hz;
		int room = 32;
		for (u64 hi = cycles >> 32; hi; hi >>= 1)
			room--;
		EXPECT_EQ(32 - __builtin_clz(f.cs.mult), room) << r.hz;
		EXPECT_LE(cycles, ~0ULL / f.cs.mult) << r.hz;
		EXPECT_NEAR((double)clocksource_cycles_to_ns(&f.cs, 0, r.hz), 1e9, 1.0) << r.hz;
		EXPECT_EQ(f.cs.max_adjust, (u32)((u64)f.cs.mult * 11 / 100));
		EXPECT_EQ(f.cs.max_delta_cycles, (r.mask >> 1) + (r.mask >> 2) + (r.mask >> 3));
		EXPECT_GT(f.cs.max_idle_ns, 0u);
		EXPECT_EQ(clocksource_unregister(&f.cs), 0);
		registered.clear();
	}
	EXPECT_NE(shim_printk_text().find("clocksource: fake: mask: 0xffffffff max_cycles: 0x"),
		  std::string::npos);
}

TEST_F(Clocksource, BackwardsDifferenceConvertsToZero)
{
	fake_counter &f = make("fake", 10, 0xFFFFFFFFULL);
	reg(&f, 1000000);
	u64 limit = f.cs.max_delta_cycles;
	EXPECT_GT(clocksource_cycles_to_ns(&f.cs, 0, limit), 0);
	EXPECT_EQ(clocksource_cycles_to_ns(&f.cs, 0, limit + 1), 0);
	// A counter read one cycle behind the last read wraps to the whole mask.
	EXPECT_EQ(clocksource_cycles_to_ns(&f.cs, 100, 99), 0);
	// Across the wrap of the mask it is a short forward step.
	EXPECT_EQ(clocksource_cycles_to_ns(&f.cs, 0xFFFFFFFFULL, 1), 2000);
}

TEST_F(Clocksource, NoFrequencyKeepsDriverFactors)
{
	fake_counter &f = make("fixed", 10, 0xFFFFFFFFULL);
	f.cs.mult = 1u << 20;
	f.cs.shift = 10;
	reg(&f, 0);
	EXPECT_EQ(f.cs.mult, 1u << 20);
	EXPECT_EQ(f.cs.shift, 10u);
	EXPECT_EQ(f.cs.skew_margin_ns, 31250000u);
	EXPECT_EQ(f.cs.max_cycles, 0xFFFFFFFFULL);
	EXPECT_GT(f.cs.max_idle_ns, 0u);
}

TEST_F(Clocksource, LargeDifferencesKeepTheirHighBits)
{
	fake_counter &f = make("wide", 10, ~0ULL);
	f.cs.mult = 3;
	f.cs.shift = 1;
	reg(&f, 0);
	f.cs.max_cycles = 1000;  // force the wide product path
	EXPECT_EQ((u64)clocksource_cycles_to_ns(&f.cs, 0, 0x4000000000000000ULL),
		  0x6000000000000000ULL);
}

TEST_F(Clocksource, SelectionByRatingEqualRatingsKeepOrder)
{
	fake_counter &a = make("a", 100, ~0ULL);
	fake_counter &b = make("b", 300, ~0ULL);
	fake_counter &c = make("c", 300, ~0ULL);
	reg(&a, 1000000);
	EXPECT_EQ(clocksource_current(), &a.cs);
	reg(&b, 1000000);
	reg(&c, 1000000);
	EXPECT_EQ(clocksource_current(), &b.cs);
	EXPECT_EQ((std::vector<std::string>{ "a", "b" }), clocks_fake.switches);
	EXPECT_NE(shim_printk_text().find("clocksource: Switched to clocksource b\n"),
		  std::string::npos);
	// The current one goes: the equal-rated later one takes over.
	ASSERT_EQ(clocksource_unregister(&b.cs), 0);
	registered.erase(registered.begin() + 1);
	EXPECT_EQ(clocksource_current(), &c.cs);
	EXPECT_EQ(clocksource_watchdog_current(), &c.cs);
}

TEST_F(Clocksource, RefusedSwitchKeepsTheCurrentOne)
{
	fake_counter &a = make("a", 100, ~0ULL);
	clocks_fake.switch_answer = -ENODEV;
	reg(&a, 1000000);
	EXPECT_EQ(clocksource_current(), clocksource_default_clock());
	EXPECT_EQ(shim_printk_text().find("Switched"), std::string::npos);
}

TEST_F(Clocksource, OverrideNamingNoRecordIsKeptForLater)
{
	fake_counter &a = make("fast", 400, ~0ULL);
	fake_counter &b = make("slow", 50, ~0ULL);
	boot_override_clocksource((char *)"slow");
	reg(&a, 1000000);
	EXPECT_EQ(clocksource_current(), &a.cs);
	reg(&b, 1000000);
	EXPECT_EQ(clocksource_current(), &b.cs);
}

TEST_F(Clocksource, OverrideValueCutTo31Characters)
{
	const char *full = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters
	ASSERT_EQ(strlen(full), 32u);
	fake_counter &a = make("best", 400, ~0ULL);
	fake_counter &b = make("abcdefghijklmnopqrstuvwxyz01234", 50, ~0ULL);
	EXPECT_EQ(boot_override_clocksource((char *)full), 1);
	reg(&a, 1000000);
	reg(&b, 1000000);
	EXPECT_EQ(clocksource_current(), &b.cs);
}

// The current-clocksource write: a trailing newline is dropped, 1..31 characters switch at once,
// an empty or 32-character name is refused and changes nothing.
TEST_F(Clocksource, CurrentWriteSwitchesOrRefuses)
{
	fake_counter &a = make("best", 400, ~0ULL);
	fake_counter &b = make("other", 50, ~0ULL);
	reg(&a, 1000000);
	reg(&b, 1000000);
	ASSERT_EQ(clocksource_current(), &a.cs);

	struct row {
		const char *buf;
		ssize_t want;
		fake_counter *current;
	};
	const char *long_name = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters
	const row rows[] = {
		{ "other\n", 6, &b },
		{ "best", 4, &a },
		{ "", -EINVAL, &a },
		{ "\n", -EINVAL, &a },
		{ long_name, -EINVAL, &a },
		{ "nosuch", 6, &a },  // kept for a later registration; the best stays
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.buf);
		EXPECT_EQ(clocksource_current_store(r.buf, strlen(r.buf)), r.want);
		EXPECT_EQ(clocksource_current(), &r.current->cs);
	}
}

TEST_F(Clocksource, OldClockOptionMapsPmtmr)
{
	fake_counter &a = make("best", 400, ~0ULL);
	fake_counter &pm = make("acpi_pm", 200, 0xFFFFFFULL);
	EXPECT_EQ(boot_override_clock((char *)"pmtmr"), 1);
	EXPECT_NE(shim_printk_text().find(
			  "clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n"),
		  std::string::npos);
	reg(&a, 1000000);
	reg(&pm, 3579545);
	EXPECT_EQ(clocksource_current(), &pm.cs);
}

TEST_F(Clocksource, OneShotSkipsCountersWithoutHighres)
{
	clocks_fake.oneshot = true;
	fake_counter &hres = make("hres", 100, ~0ULL, CS_CONTINUOUS);
	fake_counter &plain = make("plain", 400, ~0ULL);
	reg(&hres, 1000000);
	reg(&plain, 1000000);
	EXPECT_EQ(clocksource_current(), &hres.cs);
	boot_override_clocksource((char *)"plain");
	shim_printk_clear();
	clocksource_pick(false);
	EXPECT_EQ(clocksource_current(), &hres.cs);
	EXPECT_NE(shim_printk_text().find(
			  "clocksource: Override clocksource plain is not currently HRT compatible - deferring\n"),
		  std::string::npos);
	clocks_fake.oneshot = false;
	clocksource_pick(false);
	EXPECT_EQ(clocksource_current(), &plain.cs);
}

TEST_F(Clocksource, UnstableCounterIsDemotedByTheRerate)
{
	fake_counter &a = make("a", 400, ~0ULL);
	fake_counter &b = make("b", 100, ~0ULL);
	reg(&a, 1000000);
	reg(&b, 1000000);
	EXPECT_EQ(clocksource_current(), &a.cs);
	clocksource_report_unstable(&a.cs);
	EXPECT_TRUE(a.cs.flags & CS_UNSTABLE);
	EXPECT_TRUE(clocksource_watchdog_rerate_pending());
	EXPECT_TRUE(clocksource_watchdog_rerate_pass());
	clocksource_pick(false);
	EXPECT_EQ(a.cs.rating, 0);
	EXPECT_EQ(clocksource_current(), &b.cs);
}

TEST_F(Clocksource, RefinedJiffiesFactors)
{
	// A tick source of exactly 1000 cycles per second: one jiffy per cycle, as plain jiffies.
	ASSERT_EQ(jiffies_register_refined(1000), 0);
	EXPECT_EQ(clocksource_current()->rating, 2);
	EXPECT_EQ(clocksource_current()->mult, 256000000u);
	ASSERT_EQ(clocksource_unregister(clocksource_current()), 0);
	EXPECT_EQ(jiffies_register_refined(0), -EINVAL);
}

static u64 cc_value;
static u64 cc_read(const struct cycle_counter *)
{
	return cc_value;
}

TEST(Timecounter, StampsBeforeAndAfterTheLastRead)
{
	const struct cycle_counter cc = { cc_read, 0xFFFFULL, 3, 1 };  // 1.5 ns per cycle
	struct timecounter tc;
	cc_value = 0xFFF0;
	timecounter_init(&tc, &cc, 1000);
	cc_value = 0x0010;  // wrapped: 32 cycles later
	EXPECT_EQ(timecounter_read(&tc), 1048u);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x0014), 1054u);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x000C), 1042u);
}

TEST_F(Clocksource, WatchdogBaselinesTrustsThenDemotesASkewedCounter)
{
	fake_counter &wd = make("wd", 200, ~0ULL, CS_CONTINUOUS);
	fake_counter &cs = make("tsc", 300, ~0ULL, CS_CONTINUOUS | CS_MUST_VERIFY);
	reg(&wd, 1000000);
	reg(&cs, 1000000);
	ASSERT_EQ(clocksource_watchdog_current(), &wd.cs);
	EXPECT_EQ(clocksource_current(), &cs.cs);
	EXPECT_FALSE(cs.cs.flags & CS_HIGHRES_OK);  // not trusted before a comparison passed

	clocksource_watchdog_run(nullptr);  // baseline
	EXPECT_TRUE(cs.cs.flags & CS_WATCHDOG_SEEN);
	wd.value += 500000;
	cs.value += 500000;
	clocksource_watchdog_run(nullptr);
	EXPECT_TRUE(cs.cs.flags & CS_HIGHRES_OK);

	// After a resume the next run only takes new baselines.
	clocksource_resume_all();
	wd.value += 500000;
	cs.value += 900000;
	clocksource_watchdog_run(nullptr);
	EXPECT_FALSE(cs.cs.flags & CS_UNSTABLE);

	shim_printk_clear();
	wd.value += 500000;
	cs.value += 600000;  // 100 ms fast over half a second
	clocksource_watchdog_run(nullptr);
	EXPECT_TRUE(cs.cs.flags & CS_UNSTABLE);
	EXPECT_FALSE(cs.cs.flags & CS_HIGHRES_OK);
	const std::string &log = shim_printk_text();
	EXPECT_NE(log.find("Marking clocksource 'tsc' as unstable because the skew is too large:\n"),
		  std::string::npos) << log;
	EXPECT_NE(log.find("clocksource:                       Clocksource 'tsc' skewed 100000000 ns (100 ms) over watchdog 'wd' interval of 500000000 ns (500 ms)\n"),
		  std::string::npos) << log;
	EXPECT_NE(log.find("'tsc' is current clocksource.\n"), std::string::npos) << log;

	ASSERT_TRUE(clocksource_watchdog_rerate_pass());
	clocksource_pick(false);
	EXPECT_EQ(cs.cs.rating, 0);
	EXPECT_EQ(clocksource_current(), &wd.cs);
}
