// The bug table: fixture site records in this binary's __bug_table, reported as warnings and
// fatal bugs, once-sites and their reset, and the warning report's lines.
#include <zantor/bug_table.h>
#include <zantor/panic.h>
#include <zantor/taint.h>

#include "panic_log.h"

#include <gtest/gtest.h>

namespace {

// A site record for a one-byte instruction here; file may be 0 (no path recorded).
#define FIXTURE_SITE(file, line, flags)                                        \
	__asm__ __volatile__("1:\tnop\n"                                        \
			     "\t.pushsection __bug_table, \"aw\"\n"             \
			     "\t.balign 4\n"                                     \
			     "\t.long 1b\n\t.long %c0\n\t.word %c1\n\t.word %c2\n" \
			     "\t.popsection" : : "i"(file), "i"(line), "i"(flags))

constexpr u16 WARN_W = BUGFLAG_WARNING | bugflag_taint(TAINT_WARN);

// Never called: it only carries the records.
__attribute__((used)) void fixture_sites()
{
	FIXTURE_SITE("fix/once.c", 101, WARN_W | BUGFLAG_ONCE);
	FIXTURE_SITE("fix/plain.c", 102, WARN_W);
	FIXTURE_SITE("fix/message.c", 103, WARN_W | BUGFLAG_NO_CUT_HERE);
	FIXTURE_SITE("fix/fatal.c", 104, 0);
	FIXTURE_SITE(0, 105, 0);
	FIXTURE_SITE(0, 106, WARN_W);
	FIXTURE_SITE("fix/aux.c", 107, BUGFLAG_WARNING | bugflag_taint(TAINT_AUX));
}

// An address that holds no site.
int not_a_site;
const unsigned long NO_SITE = (unsigned long)&not_a_site;

unsigned long site(unsigned int line)
{
	for (struct bug_record *b = __start___bug_table; b < __stop___bug_table; b++)
		if (b->line == line)
			return b->bug_addr;
	ADD_FAILURE() << "no fixture record for line " << line;
	return 0;
}

class BugTable : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_panic_reset();
		bug_clear_once();
	}
};

TEST_F(BugTable, FindsRecordsByAddress)
{
	struct bug_record *b = bug_record_find(site(104));
	ASSERT_NE(b, nullptr);
	const char *file;
	unsigned int line;
	bug_record_file_line(b, &file, &line);
	EXPECT_STREQ(file, "fix/fatal.c");
	EXPECT_EQ(line, 104u);
	EXPECT_EQ(bug_record_find(NO_SITE), nullptr);
}

TEST_F(BugTable, UnknownOrInvalidAddressIsNoSite)
{
	EXPECT_EQ(bug_trap_report(NO_SITE, nullptr), BUG_TRAP_TYPE_NONE);
	shim_bug_trap_address_ok = false;
	EXPECT_EQ(bug_trap_report(site(102), nullptr), BUG_TRAP_TYPE_NONE);
	EXPECT_TRUE(shim_printk_text().empty());
}

TEST_F(BugTable, WarningReportLines)
{
	// The first warning of the process: the banner comes before the taint is set.
	ASSERT_FALSE(test_taint(TAINT_WARN));
	ASSERT_EQ(bug_trap_report(site(102), nullptr), BUG_TRAP_TYPE_WARN);
	std::vector<std::string> lines = log_lines();
	// Banner, then the stack dump's call trace (its entries depend on the host's stack).
	ASSERT_GE(lines.size(), 6u) << shim_printk_text();
	EXPECT_EQ(shim_printk_text().rfind("------------[ cut here ]------------\n", 0), 0u)
		<< "no level prefix on the cut line";
	EXPECT_EQ(lines[1].rfind("WARNING: CPU: 0 PID: ", 0), 0u);
	EXPECT_NE(lines[1].find(" at fix/plain.c:102 "), std::string::npos);
	EXPECT_EQ(lines[2], "Modules linked in:");
	EXPECT_EQ(lines[3].rfind("CPU: 0 UID: 0 PID: ", 0), 0u);
	EXPECT_NE(lines[3].find(" Not tainted "), std::string::npos);
	EXPECT_EQ(lines[3].substr(lines[3].size() - 16), " PREEMPT(undef) ");
	EXPECT_EQ(lines[4], "Call Trace:");
	EXPECT_EQ(lines.back(), "---[ end trace 0000000000000000 ]---");
	EXPECT_TRUE(test_taint(TAINT_WARN));
	EXPECT_EQ(warn_count_get(), 1u);

	// The next one shows the taint and its description.
	shim_printk_clear();
	ASSERT_EQ(bug_trap_report(site(102), nullptr), BUG_TRAP_TYPE_WARN);
	lines = log_lines();
	ASSERT_GE(lines.size(), 7u) << shim_printk_text();
	EXPECT_NE(lines[3].find(" Tainted: G        W           "), std::string::npos);
	EXPECT_EQ(lines[4], "Tainted: [W]=WARN");
	EXPECT_EQ(lines[5], "Call Trace:");
	EXPECT_EQ(lines.back(), "---[ end trace 0000000000000000 ]---");
}

TEST_F(BugTable, OnceSiteReportsOnceUntilCleared)
{
	EXPECT_EQ(bug_trap_report(site(101), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(log_count("WARNING: "), 1u);
	EXPECT_EQ(bug_trap_report(site(101), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(bug_trap_report(site(101), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(log_count("WARNING: "), 1u);

	bug_clear_once();
	EXPECT_EQ(bug_trap_report(site(101), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(log_count("WARNING: "), 2u);

	// The clear_warn_once control with 1 resets at once and reads back 0.
	warn_once_reset_set(1);
	EXPECT_EQ(warn_once_reset_get(), 0u);
	EXPECT_EQ(bug_trap_report(site(101), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(log_count("WARNING: "), 3u);
	warn_once_reset_set(5);
	EXPECT_EQ(warn_once_reset_get(), 5u);
	warn_once_reset_set(0);
}

TEST_F(BugTable, SiteWithOwnMessageHasNoSecondCutLine)
{
	EXPECT_EQ(bug_trap_report(site(103), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(log_count("------------[ cut here ]"), 0u);
	EXPECT_EQ(log_count("WARNING: CPU: 0 PID: "), 1u);
}

TEST_F(BugTable, WarningWithoutFileAndOtherTaint)
{
	EXPECT_EQ(bug_trap_report(site(106), nullptr), BUG_TRAP_TYPE_WARN);
	std::vector<std::string> lines = log_lines();
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines[1].rfind("WARNING: CPU: 0 PID: ", 0), 0u);
	EXPECT_EQ(lines[1].find(" at fix/"), std::string::npos);

	EXPECT_FALSE(test_taint(TAINT_AUX));
	EXPECT_EQ(bug_trap_report(site(107), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_TRUE(test_taint(TAINT_AUX));
}

TEST_F(BugTable, FatalBugLines)
{
	EXPECT_EQ(bug_trap_report(site(104), nullptr), BUG_TRAP_TYPE_BUG);
	EXPECT_EQ(shim_printk_text(),
		  "------------[ cut here ]------------\n\0012kernel BUG at fix/fatal.c:104!\n");

	shim_printk_clear();
	EXPECT_EQ(bug_trap_report(site(105), nullptr), BUG_TRAP_TYPE_BUG);
	std::vector<std::string> lines = log_lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[1].rfind("Kernel BUG at ", 0), 0u);
	EXPECT_EQ(lines[1].substr(lines[1].size() - 33), " [verbose debug info unavailable]");
	EXPECT_EQ(log_count("WARNING"), 0u);
}

TEST_F(BugTable, PanicOnWarn)
{
	panic_on_warn = 1;
	panic_timeout = -1;
	EXPECT_EQ(panic_caught([] { (void)bug_trap_report(site(102), nullptr); }), SHIM_PANIC_RESTARTED);
	EXPECT_EQ(log_count("Kernel panic - not syncing: kernel: panic_on_warn set ..."), 1u);
	EXPECT_EQ(panic_on_warn, 0) << "the panic clears it";
	std::vector<std::string> lines = log_lines();
	for (size_t i = 0; i + 1 < lines.size(); i++) {
		if (lines[i].rfind("Kernel panic", 0) == 0) {
			EXPECT_NE(lines[i + 1], "") << "no blank line after the panic line";
		}
	}
}

}  // namespace
