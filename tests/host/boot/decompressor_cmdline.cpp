// Command-line scanning: option values and whole-word positions, inside the 64 KiB window.
#include "decompressor_fakes.h"

namespace {

class Cmdline : public ::testing::Test {
protected:
	boot_params bp;
	void SetUp() override { fake_reset(&bp); }
};

TEST_F(Cmdline, OptionValue)
{
	struct row {
		const char *cmdline, *name;
		int size;
		int ret;
		const char *value;
	} rows[] = {
		{ "console=ttyS0 console=abcdefghij", "console", 64, 10, "abcdefghij" },
		{ "root=/dev/sda console=tty0 quiet", "console", 64, 4, "tty0" },
		{ "earlyprintk=serial,0x3f8,115200", "earlyprintk", 8, 19, "serial," },
		{ "a=123", "a", 1, 3, "" },
		{ "xconsole=1 console", "console", 16, -1, "" },
		{ "console= quiet", "console", 16, 0, "" },
		{ "\tconsole=tab\n", "console", 16, 3, "tab" },
		{ "", "console", 16, -1, "" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.cmdline);
		fake_set_cmdline(&bp, r.cmdline);
		char buf[64];
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(cmdline_option_value(r.name, buf, r.size), r.ret);
		EXPECT_STREQ(buf, r.value);
	}
}

TEST_F(Cmdline, WordPosition)
{
	struct row {
		const char *cmdline, *name;
		int pos;
	} rows[] = {
		{ "debugxyz debug", "debug", 10 },
		{ "debugxyz", "debug", 0 },
		{ "debug", "debug", 1 },
		{ "  quiet  debug ", "debug", 10 },
		{ "nodebug debug=1", "debug", 0 },
		{ "", "debug", 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.cmdline);
		fake_set_cmdline(&bp, r.cmdline);
		EXPECT_EQ(cmdline_word_position(r.name), r.pos);
	}
}

TEST_F(Cmdline, NoCommandLine)
{
	char buf[8] = "junk";
	EXPECT_EQ(cmdline_option_value("console", buf, sizeof(buf)), -1);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(cmdline_word_position("debug"), -1);
}

TEST_F(Cmdline, ScanningStopsAtTheEndOfTheWindow)
{
	// Window: 0x3FFD0 (address rounded down to 16) + 64 KiB = 0x4FFD0; the line has no
	// terminator before it.
	const u32 addr = 0x3FFD8;
	const u32 window_end = 0x4FFD0;
	memset(fake_phys(addr), 'w', window_end - addr);
	memcpy(fake_phys(window_end - 8), " a=1234", 7);
	memcpy(fake_phys(window_end - 1), "5 b", 3);   // "5" is the window's last byte
	bp.hdr.command_line_address = addr;
	char buf[16];
	EXPECT_EQ(cmdline_option_value("a", buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "12345");
	EXPECT_EQ(cmdline_word_position("b"), 0);
}

} // namespace
