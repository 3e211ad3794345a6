// Console registration: "console=" entries, default and preferred enabling, refusals, and the
// hand-over from a boot console to the first real console device.
#include "log_test_console.h"

#include <gtest/gtest.h>

namespace {

using consoles = log_fixture;

struct cmdline_row {
	const char *value;  // null: the option without a value
	const char *name;   // null: no entry added
	int index;
	const char *options;
};

TEST_F(consoles, ConsoleOptionRows)
{
	const cmdline_row rows[] = {
		{ "ttyS0,115200", "ttyS", 0, "115200" },
		{ "0", "ttyS", 0, nullptr },
		{ "ttyS1", "ttyS", 1, nullptr },
		{ "tty", "tty", 0, nullptr },
		{ "", "ttynull", 0, nullptr },
		{ nullptr, "ttynull", 0, nullptr },
		{ "null", "ttynull", 0, nullptr },
		{ "ttyS40000", nullptr, 0, nullptr },
	};
	for (const auto &row : rows) {
		memset(console_cmdline, 0, sizeof(console_cmdline));
		preferred_console = -1;
		char buf[64];
		char *value = nullptr;
		if (row.value) {
			strcpy(buf, row.value);
			value = buf;
		}
		EXPECT_EQ(console_setup(value), 1);
		const struct console_cmdline &c = console_cmdline[0];
		if (!row.name) {
			EXPECT_EQ(c.name[0], 0) << row.value;
			continue;
		}
		EXPECT_STREQ(c.name, row.name) << (row.value ? row.value : "(none)");
		EXPECT_EQ(c.index, row.index);
		EXPECT_TRUE(c.user_specified);
		EXPECT_EQ(preferred_console, 0);
		if (row.options)
			EXPECT_STREQ(c.options, row.options);
		else
			EXPECT_EQ(c.options, nullptr);
	}
}

TEST_F(consoles, NinthEntryIsIgnoredAndRepeatsArePreferred)
{
	char buf[9][16];
	for (int i = 0; i < 9; i++) {
		snprintf(buf[i], sizeof(buf[i]), "con%d", i);
		(void)console_setup(buf[i]);
	}
	EXPECT_STREQ(console_cmdline[7].name, "con");
	EXPECT_EQ(console_cmdline[7].index, 7);
	EXPECT_EQ(preferred_console, 7);
	EXPECT_EQ(console_cmdline_add("extra", 0, nullptr), -E2BIG);
	EXPECT_EQ(console_cmdline_add("con", 2, nullptr), 0);
	EXPECT_EQ(preferred_console, 2);
	EXPECT_EQ(console_cmdline_add("", 0, nullptr), -EINVAL);
	EXPECT_EQ(console_cmdline_add("x", -1, nullptr), -EINVAL);
}

TEST_F(consoles, DefaultEnableWithoutConsoleOption)
{
	capture_console &a = capture("first", -1, 0);
	register_console(&a.con);
	EXPECT_EQ(a.con.index, 0);
	EXPECT_TRUE(a.con.flags & CON_ENABLED);
	EXPECT_TRUE(a.con.flags & CON_CONSDEV);  // the first on the list
	EXPECT_EQ(console_list, &a.con);
	EXPECT_NE(shim_printk_text().find("printk: legacy console [first0] enabled\n"), std::string::npos);
}

TEST_F(consoles, PreferredEnableFollowsTheConsoleOption)
{
	char value[] = "pref3";
	(void)console_setup(value);
	capture_console &other = capture("other", -1, 0);
	capture_console &pref = capture("pref", -1, 0);

	register_console(&other.con);
	EXPECT_FALSE(other.con.flags & CON_ENABLED);
	EXPECT_EQ(console_list, nullptr);
	register_console(&pref.con);
	EXPECT_EQ(pref.con.index, 3);
	EXPECT_EQ(pref.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	EXPECT_EQ(console_list, &pref.con);
}

TEST_F(consoles, DoubleRegistrationWarns)
{
	capture_console &a = capture("dup", 0, 0);
	register_console(&a.con);
	register_console(&a.con);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "console 'dup0' already registered\n");
	EXPECT_EQ(a.con.next, nullptr);
}

TEST_F(consoles, BootConsoleAfterARealOneIsRefused)
{
	capture_console &real = capture("real", 0, 0);
	capture_console &boot = capture("early", 0, CON_BOOT);
	register_console(&real.con);
	register_console(&boot.con);
	EXPECT_NE(shim_printk_text().find("printk: Too late to register bootconsole early0\n"), std::string::npos);
	EXPECT_EQ(real.con.next, nullptr);
}

TEST_F(consoles, RealConsoleDeviceRetiresTheBootConsole)
{
	capture_console &boot = capture("earlyser", -1, CON_PRINTBUFFER | CON_BOOT);
	register_console(&boot.con);
	EXPECT_EQ(boot.con.index, 0);
	EXPECT_NE(shim_printk_text().find("printk: legacy bootconsole [earlyser0] enabled\n"), std::string::npos);
	emit("before\n");
	EXPECT_EQ(boot.all(), "[    0.000000] before\n");

	char value[] = "real0";
	(void)console_setup(value);
	capture_console &real = capture("real", -1, CON_PRINTBUFFER);
	shim_printk_clear();
	register_console(&real.con);
	// The new console starts at the log's end: the boot console printed the rest.
	EXPECT_FALSE(real.con.flags & CON_PRINTBUFFER);
	EXPECT_EQ(real.all(), "");
	const std::string &text = shim_printk_text();
	size_t enabled = text.find("printk: legacy console [real0] enabled\n");
	size_t disabled = text.find("printk: legacy bootconsole [earlyser0] disabled\n");
	ASSERT_NE(enabled, std::string::npos) << text;
	ASSERT_NE(disabled, std::string::npos) << text;
	EXPECT_LT(enabled, disabled);
	EXPECT_EQ(console_list, &real.con);
	EXPECT_EQ(real.con.next, nullptr);
	EXPECT_FALSE(boot.con.flags & CON_ENABLED);
	EXPECT_FALSE(have_boot_console);

	emit("after\n");
	EXPECT_EQ(real.all(), "[    0.000000] after\n");
	EXPECT_EQ(boot.all(), "[    0.000000] before\n");
}

TEST_F(consoles, KeepBootconKeepsTheBootConsole)
{
	keep_bootcon = true;
	capture_console &boot = capture("earlyser", -1, CON_PRINTBUFFER | CON_BOOT);
	register_console(&boot.con);
	char value[] = "real0";
	(void)console_setup(value);
	capture_console &real = capture("real", -1, 0);
	register_console(&real.con);
	EXPECT_EQ(shim_printk_text().find("disabled"), std::string::npos);
	EXPECT_TRUE(boot.con.flags & CON_ENABLED);
	emit("both\n");
	EXPECT_EQ(real.all(), "[    0.000000] both\n");
	EXPECT_EQ(boot.all(), "[    0.000000] both\n");
}

TEST_F(consoles, UnregisterUnknownConsoleIsNoDevice)
{
	capture_console &a = capture("gone", 0, 0);
	EXPECT_EQ(unregister_console(&a.con), -ENODEV);
}

} // namespace
