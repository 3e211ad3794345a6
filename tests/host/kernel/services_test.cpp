// Core services: rate limiting on a fake tick counter, the report selector's text form, and
// the exception table's sort, search and text ranges.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include <zantor/extable.h>
#include <zantor/jiffies.h>
#include <zantor/ratelimit.h>
#include <zantor/start.h>
#include <zantor/sys_info.h>

#include "shim.h"
#include "startup_shim.h"

namespace {

class ServicesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		jiffies = 1000;
	}
	int calls(ratelimit_state *rs, int n)
	{
		int passed = 0;
		for (int i = 0; i < n; i++)
			passed += ___ratelimit(rs, "limited");
		return passed;
	}
};

TEST_F(ServicesTest, RatelimitBurstThenReportAtNextWindow)
{
	DEFINE_RATELIMIT_STATE(rs, 5 * (int)HZ, 10);
	EXPECT_EQ(calls(&rs, 10), 10);
	EXPECT_EQ(___ratelimit(&rs, "limited"), 0);
	EXPECT_EQ(___ratelimit(&rs, "limited"), 0);
	jiffies = jiffies + 5 * HZ;
	EXPECT_EQ(___ratelimit(&rs, "limited"), 0);  // still inside: not past the window's end
	EXPECT_EQ(atomic_read(&rs.suppressed), 3);
	jiffies = jiffies + 1;
	// The new window reports the three refused calls (through the deferred log path) and
	// starts counting again.
	EXPECT_EQ(___ratelimit(&rs, "limited"), 1);
	EXPECT_EQ(atomic_read(&rs.suppressed), 0);
	EXPECT_EQ(calls(&rs, 10), 9);
}

TEST_F(ServicesTest, RatelimitWindowSurvivesTickWrap)
{
	jiffies = (unsigned long)-10;
	DEFINE_RATELIMIT_STATE(rs, 100, 1);
	EXPECT_EQ(calls(&rs, 2), 1);
	jiffies = 50;  // wrapped, still inside the window
	EXPECT_EQ(___ratelimit(&rs, "limited"), 0);
	jiffies = 200;
	EXPECT_EQ(___ratelimit(&rs, "limited"), 1);
}

TEST_F(ServicesTest, RatelimitZeroIntervalAndZeroBurst)
{
	DEFINE_RATELIMIT_STATE(open, 0, 10);
	EXPECT_EQ(calls(&open, 100), 100);
	EXPECT_EQ(atomic_read(&open.suppressed), 0);

	DEFINE_RATELIMIT_STATE(closed, 100, 0);
	EXPECT_EQ(calls(&closed, 5), 0);
	EXPECT_EQ(atomic_read(&closed.suppressed), 5);
	jiffies = jiffies + 1000;
	EXPECT_EQ(calls(&closed, 1), 0);
	EXPECT_EQ(atomic_read(&closed.suppressed), 6);
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(ServicesTest, RatelimitNegativeWarnsOnceSystemWide)
{
	DEFINE_RATELIMIT_STATE(a, -1, 5);
	DEFINE_RATELIMIT_STATE(b, 100, -1);
	EXPECT_EQ(___ratelimit(&a, "limited"), 1);  // burst positive
	EXPECT_EQ(___ratelimit(&b, "limited"), 0);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text,
		  "Negative interval (-1) or burst (5): Uninitialized ratelimit_state structure?\n");
}

TEST_F(ServicesTest, RatelimitReportOnReleaseKeepsCounting)
{
	DEFINE_RATELIMIT_STATE(rs, 10, 1);
	rs.flags = RATELIMIT_REPORT_ON_RELEASE;
	EXPECT_EQ(calls(&rs, 3), 1);
	jiffies = jiffies + 100;
	EXPECT_EQ(calls(&rs, 3), 1);
	EXPECT_EQ(atomic_read(&rs.suppressed), 4);
}

TEST_F(ServicesTest, SysInfoNamesRows)
{
	const struct {
		const char *text;
		unsigned long mask;
		const char *back;
	} rows[] = {
		{ "tasks,mem", 0x03, "tasks,mem" },
		{ "mem,bogus,timers", 0x06, "mem,timers" },
		{ "tasks,,mem", 0x01, "tasks" },
		{ "", 0, "" },
		{ "locks", 0x08, "locks" },
		{ "tasks,mem,timers,locks,ftrace,all_bt,blocked_tasks", 0xdf,
		  "tasks,mem,timers,locks,ftrace,all_bt,blocked_tasks" },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.text);
		EXPECT_EQ(sys_info_parse_names(row.text), row.mask);
		char buf[SYS_INFO_TEXT_MAX];
		sys_info_names_format(row.mask | 0x20, buf, sizeof(buf));
		EXPECT_STREQ(buf, row.back);
	}
}

// Records whose targets lie inside a fake text block.
struct Table {
	extable_record rec[4];
};

void table_set(extable_record *e, unsigned long insn, unsigned long fixup, u32 data)
{
	e->insn = (s32)(insn - (unsigned long)&e->insn);
	e->fixup = (s32)(fixup - (unsigned long)&e->fixup);
	e->data = data;
}

TEST_F(ServicesTest, ExtableSortKeepsTargetsAndSearchFindsThem)
{
	unsigned long text = (unsigned long)shim_fake_text;
	const unsigned long insns[] = { 40, 12, 24, 0 };
	Table t;
	std::set<std::tuple<unsigned long, unsigned long, u32>> before, after;
	for (int i = 0; i < 4; i++) {
		table_set(&t.rec[i], text + insns[i], text + insns[i] + 1, (u32)i);
		before.insert({ extable_insn(&t.rec[i]), extable_fixup(&t.rec[i]), t.rec[i].data });
	}
	exception_table_sort(t.rec, t.rec + 4);
	for (int i = 0; i < 4; i++) {
		after.insert({ extable_insn(&t.rec[i]), extable_fixup(&t.rec[i]), t.rec[i].data });
		if (i) {
			EXPECT_LT(extable_insn(&t.rec[i - 1]), extable_insn(&t.rec[i]));
		}
	}
	EXPECT_EQ(before, after);

	const extable_record *hit = exception_table_search(t.rec, 4, text + 24);
	ASSERT_NE(hit, nullptr);
	EXPECT_EQ(hit->data, 2u);
	EXPECT_EQ(exception_table_search(t.rec, 4, text + 25), nullptr);
}

TEST_F(ServicesTest, ModuleTableTrimDropsStartupEntriesAtBothEnds)
{
	unsigned long init = (unsigned long)shim_fake_inittext, text = (unsigned long)shim_fake_text;
	extable_record rec[5];
	// Two start-up entries at the front, one main-text entry, start-up data at the back.
	const unsigned long insns[] = { init, init + 4, text, init + 40, init + 50 };
	for (int i = 0; i < 5; i++)
		table_set(&rec[i], insns[i], insns[i], (u32)i);
	module_extable mod = { rec, 5, { { init, 32 }, { init + 40, 4 }, { init + 48, 8 } } };
	module_exception_table_trim(&mod);
	ASSERT_EQ(mod.num, 1u);
	EXPECT_EQ(mod.table->data, 2u);

	module_extable all = { rec, 2, { { init, 32 }, { 0, 0 }, { 0, 0 } } };
	module_exception_table_trim(&all);
	EXPECT_EQ(all.num, 0u);
}

TEST_F(ServicesTest, StartupTextIsCoreTextOnlyWhileBooting)
{
	unsigned long init = (unsigned long)shim_fake_inittext + 8;
	unsigned long text = (unsigned long)shim_fake_text + 8;
	const struct {
		system_states state;
		bool core;
	} rows[] = {
		{ SYSTEM_BOOTING, true },
		{ SYSTEM_SCHEDULING, true },
		{ SYSTEM_FREEING_INITMEM, false },
		{ SYSTEM_RUNNING, false },
	};
	for (const auto &row : rows) {
		system_state = row.state;
		EXPECT_EQ(address_in_core_text(init), row.core);
		EXPECT_TRUE(address_in_text_or_init(init));
		EXPECT_TRUE(address_in_core_text(text));
		EXPECT_FALSE(address_in_any_text((unsigned long)&row));
	}
	system_state = SYSTEM_BOOTING;
}

} // namespace
