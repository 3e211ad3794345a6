// Parameter parsing against a fixture table: names, values, errors and their messages, arrays,
// strings, enable-only booleans, levels, unsafe parameters and the "--" rest.
#include <gtest/gtest.h>

#include <string>

#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/moduleparam.h>
#include <zantor/panic.h>

#include "shim.h"
#include "startup_shim.h"

namespace {

int panic_on_warn_v, x_v, level6_v, unsafe_v;
unsigned int hex_v;
bool flag_v, eo_v;
int arr_v[2];
u32 arr_n;
bool barr_v[3];
char *charp_v;
char str_buf[16];

const param_array_desc arr_desc = { 2, sizeof(int), &arr_n, &param_ops_int, arr_v };
const param_array_desc barr_desc = { 3, sizeof(bool), nullptr, &param_ops_bool, barr_v };
const param_string_buffer str_desc = { sizeof(str_buf), str_buf };

const param_entry fixture[] = {
	{ "panic_on_warn", nullptr, &param_ops_int, 0644, -1, 0, { &panic_on_warn_v } },
	{ "flag", nullptr, &param_ops_bool, 0644, -1, 0, { &flag_v } },
	{ "x", nullptr, &param_ops_int, 0644, -1, 0, { &x_v } },
	{ "arr", nullptr, &param_array_ops, 0644, -1, 0, { (void *)&arr_desc } },
	{ "barr", nullptr, &param_array_ops, 0644, -1, 0, { (void *)&barr_desc } },
	{ "cp", nullptr, &param_ops_charp, 0644, -1, 0, { &charp_v } },
	{ "str", nullptr, &param_ops_string, 0644, -1, 0, { (void *)&str_desc } },
	{ "eo", nullptr, &param_ops_bool_enable_only, 0644, -1, 0, { &eo_v } },
	{ "hex", nullptr, &param_ops_hexint, 0644, -1, 0, { &hex_v } },
	{ "lvl", nullptr, &param_ops_int, 0644, 6, 0, { &level6_v } },
	{ "danger", nullptr, &param_ops_int, 0644, -1, PARAM_FL_UNSAFE, { &unsafe_v } },
};

class ParamsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_slab_available(false);
		panic_on_warn_v = x_v = level6_v = unsafe_v = 0;
		hex_v = 0;
		flag_v = eo_v = false;
		arr_v[0] = arr_v[1] = 0;
		arr_n = 0;
		charp_v = nullptr;
		str_buf[0] = '\0';
	}

	// Parses a copy that stays alive (charp values point into it).
	char *parse(const std::string &line, s16 min = -1, s16 max = -1)
	{
		lines.push_back(line);
		return param_args_parse("Booting kernel", lines.back().data(), fixture,
					sizeof(fixture) / sizeof(fixture[0]), min, max, nullptr, nullptr);
	}

	long error_of(char *ret) { return IS_ERR(ret) ? PTR_ERR(ret) : 0; }

	std::vector<std::string> lines = std::vector<std::string>();

	void TearDown() override { lines.clear(); }
};

struct ParseRow {
	const char *line;
	long error;
	const char *message;  // expected in the log ("" for none)
};

TEST_F(ParamsTest, ParseRowsReturnTheLastErrorAndReportEachWord)
{
	const ParseRow rows[] = {
		{ "panic-on-warn=1", 0, "" },
		{ "flag", 0, "" },
		{ "x", -EINVAL, "Booting kernel: `' invalid for parameter `x'\n" },
		{ "nosuch=1", -ENOENT, "Booting kernel: Unknown parameter `nosuch'\n" },
		{ "x=", -EINVAL, "Booting kernel: `' invalid for parameter `x'\n" },
		{ "x=abc", -EINVAL, "Booting kernel: `abc' invalid for parameter `x'\n" },
		{ "arr=1,2,3", -EINVAL, "arr: can only take 2 arguments\n" },
		{ "str=0123456789abcdef", -ENOSPC, "str: string doesn't fit in 15 chars.\n" },
		{ "str=0123456789abcdef", -ENOSPC, "Booting kernel: `0123456789abcdef' too large for parameter `str'\n" },
		{ "nosuch x=1", -ENOENT, "Unknown parameter `nosuch'" },
	};
	for (const ParseRow &row : rows) {
		SCOPED_TRACE(row.line);
		shim_printk_clear();
		EXPECT_EQ(error_of(parse(row.line)), row.error);
		EXPECT_NE(shim_printk_text().find(row.message), std::string::npos) << shim_printk_text();
	}
}

TEST_F(ParamsTest, ValuesAreStored)
{
	EXPECT_EQ(parse("panic-on-warn=1 flag x=0x10 hex=31"), nullptr);
	EXPECT_EQ(panic_on_warn_v, 1);
	EXPECT_TRUE(flag_v);
	EXPECT_EQ(x_v, 16);
	EXPECT_EQ(hex_v, 31u);
	EXPECT_EQ(parse("panic_on_warn=2"), nullptr);
	EXPECT_EQ(panic_on_warn_v, 2);

	char page[4096];
	EXPECT_EQ(param_get_hexint(page, &fixture[8]), 9);
	EXPECT_STREQ(page, "0x00001f\n");
}

TEST_F(ParamsTest, EmptyValueReachesSet)
{
	EXPECT_EQ(parse("str="), nullptr);
	EXPECT_STREQ(str_buf, "");
	EXPECT_EQ(parse("str=0123456789abcde"), nullptr);
	EXPECT_STREQ(str_buf, "0123456789abcde");
}

TEST_F(ParamsTest, ArraysCountAndFormat)
{
	EXPECT_EQ(parse("arr=1,2"), nullptr);
	EXPECT_EQ(arr_n, 2u);
	EXPECT_EQ(arr_v[0], 1);
	EXPECT_EQ(arr_v[1], 2);
	EXPECT_EQ(error_of(parse("arr=5,6,7")), -EINVAL);
	EXPECT_EQ(arr_n, 2u);
	EXPECT_EQ(arr_v[1], 6);

	barr_v[0] = true;
	barr_v[1] = false;
	barr_v[2] = true;
	char page[4096];
	kernel_param_lock(nullptr);
	EXPECT_EQ(param_array_ops.get(page, &fixture[4]), 6);
	kernel_param_unlock(nullptr);
	EXPECT_STREQ(page, "Y,N,Y\n");
}

TEST_F(ParamsTest, CharpLengthLimit)
{
	std::string ok = "cp=" + std::string(1024, 'a');
	EXPECT_EQ(parse(ok), nullptr);
	EXPECT_EQ(strlen(charp_v), 1024u);
	std::string too_long = "cp=" + std::string(1025, 'b');
	EXPECT_EQ(error_of(parse(too_long)), -ENOSPC);
	EXPECT_NE(shim_printk_text().find("cp: string parameter too long\n"), std::string::npos);
	EXPECT_EQ(charp_v[0], 'a');
}

TEST_F(ParamsTest, CharpCopiesAfterSlabAndReleasesOwnCopies)
{
	shim_slab_available(true);
	long live = shim_alloc_live();
	EXPECT_EQ(parse("cp=one"), nullptr);
	char *first = charp_v;
	EXPECT_STREQ(first, "one");
	EXPECT_NE(first, lines.back().data() + 3);
	EXPECT_EQ(shim_alloc_live(), live + 1);
	EXPECT_EQ(parse("cp=two"), nullptr);
	EXPECT_STREQ(charp_v, "two");
	EXPECT_EQ(shim_alloc_live(), live + 1);
	param_free_charp(&charp_v);
	EXPECT_EQ(shim_alloc_live(), live);
}

TEST_F(ParamsTest, EnableOnlyBool)
{
	EXPECT_EQ(parse("eo=0"), nullptr);
	EXPECT_FALSE(eo_v);
	EXPECT_EQ(parse("eo=1"), nullptr);
	EXPECT_TRUE(eo_v);
	EXPECT_EQ(error_of(parse("eo=0")), -EROFS);
	EXPECT_TRUE(eo_v);
}

TEST_F(ParamsTest, LevelOutsideRangeIsSkippedSilently)
{
	EXPECT_EQ(parse("lvl=1"), nullptr);
	EXPECT_EQ(level6_v, 0);
	EXPECT_EQ(shim_printk_text(), "");
	EXPECT_EQ(parse("lvl=1", 6, 6), nullptr);
	EXPECT_EQ(level6_v, 1);
}

TEST_F(ParamsTest, UnsafeParameterTaints)
{
	EXPECT_EQ(parse("danger=3"), nullptr);
	EXPECT_EQ(unsafe_v, 3);
	EXPECT_NE(shim_printk_text().find("Setting dangerous option danger - tainting kernel\n"),
		  std::string::npos);
	EXPECT_TRUE(test_taint(TAINT_USER));
}

TEST_F(ParamsTest, DoubleDashReturnsTheRest)
{
	char *rest = parse("x=1 -- single y=2");
	ASSERT_FALSE(IS_ERR_OR_NULL(rest));
	EXPECT_STREQ(rest, "single y=2");
	EXPECT_EQ(error_of(parse("x -- z")), -EINVAL);
}

TEST_F(ParamsTest, NameEquality)
{
	EXPECT_TRUE(param_name_equal("a-b_c", "a_b-c"));
	EXPECT_FALSE(param_name_equal("ab", "abc"));
	EXPECT_TRUE(param_name_equal_n("xyz", "abc", 0));
}

} // namespace
