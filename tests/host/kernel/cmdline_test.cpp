// The command line at start-up: unknown words to the first program's argument vector and
// environment, the boot-option walk, the early parse, and the boot-configuration trailer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zantor/init.h>
#include <zantor/moduleparam.h>
#include <zantor/start.h>

#include "init_args.h"
#include "shim.h"
#include "startup_shim.h"

extern "C" char boot_cmdline_buffer[2048];

namespace {

std::vector<std::string> handled;

int record_early(char *val)
{
	handled.push_back(std::string("early:") + (val ? val : "(null)"));
	return 0;
}
int failing_early(char *val)
{
	handled.push_back(std::string("failing:") + (val ? val : "(null)"));
	return -22;
}
int consuming_late(char *val)
{
	handled.push_back(std::string("late:") + val);
	return 1;
}

const boot_option_entry options[] = {
	{ "quiet", record_early, 1 },
	{ "twice", record_early, 1 },
	{ "twice", failing_early, 1 },
	{ "gone=", nullptr, 0 },
	{ "mine=", consuming_late, 0 },
};

int x_param;
const param_entry params[] = {
	{ "known", nullptr, &param_ops_int, 0, -1, 0, { &x_param } },
};

class CmdlineTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		handled.clear();
		boot_option_table_start = options;
		boot_option_table_end = options + sizeof(options) / sizeof(options[0]);
		for (unsigned int i = 0; i < INIT_SLOTS; i++)
			init_argv[i] = init_envp[i] = nullptr;
		init_argv[0] = "init";
		init_envp[0] = "HOME=/";
		init_envp[1] = "TERM=orvik";
		init_overflow_kind = init_overflow_param = nullptr;
	}

	void parse(const std::string &text)
	{
		line = text;
		boot_command_line_parse(line.data(), params, 1);
	}

	static std::vector<std::string> vec(const char *const *slots)
	{
		std::vector<std::string> out;
		for (unsigned int i = 0; i < INIT_SLOTS; i++) {
			if (slots[i])
				out.push_back(slots[i]);
		}
		return out;
	}

	std::string line;
};

using strings = std::vector<std::string>;

TEST_F(CmdlineTest, WordsSplitIntoArgumentsAndEnvironment)
{
	parse("quiet splash foo=bar known=3 -- single x=1");
	EXPECT_EQ(vec(init_argv), (strings{ "init", "splash", "single", "x=1" }));
	EXPECT_EQ(vec(init_envp), (strings{ "HOME=/", "TERM=orvik", "foo=bar" }));
	EXPECT_EQ(x_param, 3);
	EXPECT_EQ(shim_printk_text(),
		  "\0015Unknown kernel command line parameters \"splash foo=bar\", will be passed to user space.\n");
}

TEST_F(CmdlineTest, UnknownWordsMessageSkippedWhenMemoryIsShort)
{
	shim_bootmem_fail(true);
	parse("splash foo=bar");
	shim_bootmem_fail(false);
	EXPECT_EQ(shim_printk_text(), "\0013print_unknown_bootoptions: Failed to allocate 16 bytes\n");
	EXPECT_EQ(vec(init_argv), (strings{ "init", "splash" }));
}

TEST_F(CmdlineTest, DroppedAndReplacedWords)
{
	parse("foo=1 BOOT_IMAGE=/vmlinuz kexec_jump xyzmod.opt=1 foo=2 gone=1 mine=v");
	EXPECT_EQ(vec(init_argv), (strings{ "init" }));
	EXPECT_EQ(vec(init_envp), (strings{ "HOME=/", "TERM=orvik", "foo=2" }));
	EXPECT_EQ(handled, (strings{ "late:v" }));
	EXPECT_NE(shim_printk_text().find("Parameter gone= is obsolete, ignored\n"), std::string::npos);
}

TEST_F(CmdlineTest, LongestLineIsParsedWhole)
{
	std::string text;
	while (text.size() < 2047 - 4)
		text += "m.p=" + std::string(60, 'v') + " ";
	text.resize(2047 - 4);
	text.back() = ' ';
	text += "tail";
	ASSERT_EQ(text.size(), 2047u);
	parse(text);
	EXPECT_EQ(vec(init_argv), (strings{ "init", "tail" }));
}

TEST_F(CmdlineTest, QuotedValueIsRestoredWithEquals)
{
	parse("msg=\"a b\"");
	EXPECT_EQ(vec(init_envp), (strings{ "HOME=/", "TERM=orvik", "msg=a b" }));
}

std::string words(const char *prefix, int from, int to, bool values)
{
	std::string s;
	for (int i = from; i <= to; i++)
		s += std::string(prefix) + std::to_string(i) + (values ? "=v " : " ");
	return s;
}

struct OverflowRow {
	std::string line;
	const char *kind;  // null: no overflow
	const char *word;
	const char *slot33;
};

TEST_F(CmdlineTest, OverflowRows)
{
	const OverflowRow rows[] = {
		{ words("w", 1, 32, false), nullptr, nullptr, nullptr },
		{ words("w", 1, 33, false), "init", "w33", "w33" },
		{ words("e", 1, 31, true), nullptr, nullptr, nullptr },
		{ words("e", 1, 32, true), "env", "e32=v", nullptr },
		// After "--" the overflowing word is named but stored nowhere.
		{ "-- " + words("w", 1, 33, false), "init", "w33", nullptr },
	};
	for (const OverflowRow &row : rows) {
		SCOPED_TRACE(row.line);
		SetUp();
		parse(row.line);
		EXPECT_STREQ(init_overflow_kind, row.kind);
		EXPECT_STREQ(init_overflow_param, row.word);
		if (row.kind && !strcmp(row.kind, "init")) {
			EXPECT_STREQ(init_argv[33], row.slot33);
		}
		if (row.kind && !strcmp(row.kind, "env")) {
			EXPECT_STREQ(init_envp[33], "e32=v");
		}
		// No unknown-words line once an overflow is recorded.
		EXPECT_EQ(shim_printk_text().find("Unknown kernel") != std::string::npos, row.kind == nullptr);
	}
}

TEST_F(CmdlineTest, EarlyParseRunsEveryMatchingRecordOnce)
{
	strcpy(boot_cmdline_buffer, "quiet twice=7 other=1");
	early_options_parse();
	EXPECT_EQ(handled, (strings{ "early:(null)", "early:7", "failing:7" }));
	EXPECT_EQ(shim_printk_text(), "\0014Malformed early option 'twice'\n");
	handled.clear();
	early_options_parse();
	EXPECT_TRUE(handled.empty());
}

TEST_F(CmdlineTest, EarlyOptionIsConsumedByTheMainParse)
{
	parse("quiet twice=1");
	EXPECT_EQ(vec(init_argv), (strings{ "init" }));
	EXPECT_EQ(vec(init_envp), (strings{ "HOME=/", "TERM=orvik" }));
}

// A RAM disk of `pad` padding bytes after the magic, a block of `payload`.
std::vector<unsigned char> initrd_with_trailer(const std::string &payload, unsigned int size,
					       unsigned int csum_delta, unsigned int pad)
{
	std::vector<unsigned char> disk(64, 'R');
	disk.insert(disk.end(), payload.begin(), payload.end());
	unsigned int sum = 0;
	for (unsigned char c : payload)
		sum += c;
	sum += csum_delta;
	for (int i = 0; i < 4; i++)
		disk.push_back((unsigned char)(size >> (8 * i)));
	for (int i = 0; i < 4; i++)
		disk.push_back((unsigned char)(sum >> (8 * i)));
	const char *magic = "#BOOTCONFIG\n";
	disk.insert(disk.end(), magic, magic + 12);
	disk.insert(disk.end(), pad, 0);
	return disk;
}

struct TrailerRow {
	const char *name;
	unsigned int size;  // 0: the payload's size
	unsigned int csum_delta;
	unsigned int pad;
	bool cut;
	const char *message;
};

TEST_F(CmdlineTest, BootconfigTrailerRows)
{
	const std::string payload = "key = value\n";
	const TrailerRow rows[] = {
		{ "valid", 0, 0, 0, true, "" },
		{ "padded 3", 0, 0, 3, true, "" },
		{ "padded 4", 0, 0, 4, false, "" },
		{ "bad checksum", 0, 1, 0, false, "\0013bootconfig checksum failed\n" },
		{ "too big", 32768, 0, 0, false, "\0013bootconfig size 32768 is greater than max size 32767\n" },
		{ "beyond disk", 1000, 0, 0, false, "\0013bootconfig size 1000 is greater than initrd size 96\n" },
	};
	for (const TrailerRow &row : rows) {
		SCOPED_TRACE(row.name);
		shim_printk_clear();
		auto disk = initrd_with_trailer(payload, row.size ? row.size : payload.size(), row.csum_delta,
						row.pad);
		initrd_start = (unsigned long)disk.data();
		initrd_end = initrd_start + disk.size();
		boot_config_trailer_strip();
		EXPECT_EQ(initrd_end, row.cut ? initrd_start + 64 : initrd_start + disk.size());
		EXPECT_EQ(shim_printk_text(), row.message);
	}
}

TEST_F(CmdlineTest, BootconfigSmallDiskIsNotSearched)
{
	// 19 bytes: magic at the end and seven bytes before it; a 20-byte disk would be searched.
	std::vector<unsigned char> disk(7, 0);
	const char *magic = "#BOOTCONFIG\n";
	disk.insert(disk.end(), magic, magic + 12);
	initrd_start = (unsigned long)disk.data();
	initrd_end = initrd_start + disk.size();
	boot_config_trailer_strip();
	EXPECT_EQ(initrd_end, initrd_start + 19);
	EXPECT_EQ(shim_printk_text(), "");
}

} // namespace
