// The setup's command-line scanning: whole-word lookup and "name=value" options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmdline_scan.h"

namespace {

struct line {
	std::string text;
	u8 operator()(u32 i) const { return i < text.size() ? static_cast<u8>(text[i]) : 0; }
	u32 limit() const { return static_cast<u32>(text.size()) + 1; }
};

int word(const std::string &text, const char *name)
{
	line l{ text };
	return cmdline_word_position(l, l.limit(), name);
}

TEST(SetupCmdline, WordPosition)
{
	const struct {
		const char *text;
		const char *name;
		int position;
	} rows[] = {
		{ "debug", "debug", 1 },
		{ "debugxxx debug", "debug", 10 },       // a longer word is not the word
		{ "debugxxx", "debug", 0 },
		{ "  root=/dev/sda debug quiet", "debug", 17 },
		{ "xdebug debugx", "debug", 0 },
		{ "debug=1", "debug", 0 },
		{ "quiet\tdebug\n", "debug", 7 },        // any control character separates words
		{ "", "debug", 0 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(word(r.text, r.name), r.position) << '"' << r.text << '"';
}

TEST(SetupCmdline, ScanStopsAtZeroByteAndWindowEnd)
{
	line l{ std::string("quiet\0debug", 11) };
	EXPECT_EQ(cmdline_word_position(l, 12, "debug"), 0);

	// The 64 KiB window ends in the middle of "debug": only the complete part is seen.
	line w{ "a debug" };
	EXPECT_EQ(cmdline_word_position(w, 6, "debug"), 0);
	EXPECT_EQ(cmdline_word_position(w, 7, "debug"), 3);   // the word ends at the window end
}

struct option_row {
	const char *text;
	const char *name;
	int size;
	int result;
	const char *value;
};

TEST(SetupCmdline, OptionValue)
{
	const option_row rows[] = {
		{ "console=ttyS0", "console", 64, 5, "ttyS0" },
		// The last occurrence wins, even when it is shorter.
		{ "console=ttyS0,115200 console=0123456789", "console", 64, 10, "0123456789" },
		{ "console=0123456789 console=tty0", "console", 64, 4, "tty0" },
		// Too long for the buffer: truncated, full length returned.
		{ "earlyprintk=serial,ttyS0,115200", "earlyprintk", 8, 19, "serial," },
		{ "console= quiet", "console", 64, 0, "" },
		{ "xconsole=ttyS0 consolex=1 console", "console", 64, -1, "" },
		{ "", "console", 64, -1, "" },
	};
	for (const auto &r : rows) {
		line l{ r.text };
		char buf[64];
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(cmdline_option_value(l, l.limit(), r.name, buf, r.size), r.result) << r.text;
		EXPECT_STREQ(buf, r.value) << r.text;
	}
}

TEST(SetupCmdline, OptionValueNeverWritesPastTheBuffer)
{
	line l{ "console=abcdef" };
	char buf[4] = { 'X', 'X', 'X', 'X' };
	EXPECT_EQ(cmdline_option_value(l, l.limit(), "console", buf, 3), 6);
	EXPECT_STREQ(buf, "ab");
	EXPECT_EQ(buf[3], 'X');

	char none = 'X';
	EXPECT_EQ(cmdline_option_value(l, l.limit(), "console", &none, 0), 6);
	EXPECT_EQ(none, 'X');
}

}  // namespace
