// Host tests of the command-line option helpers.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include <zantor/cmdline.h>

namespace {

struct Word {
	std::string param;
	bool has_val;
	std::string val;
};

std::vector<Word> split(const char *line)
{
	std::vector<char> buf(line, line + ::strlen(line) + 1);
	char *args = buf.data();
	std::vector<Word> words;

	while (*args) {
		char *param, *val;
		char *next = next_arg(args, &param, &val);

		EXPECT_GE(next, args);
		EXPECT_LE(next, buf.data() + buf.size() - 1);
		words.push_back({param, val != nullptr, val ? val : ""});
		args = next;
	}
	return words;
}

TEST(NextArg, WordsQuotesAndValues)
{
	auto w = split("a=\"b c\" d");
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].param, "a");
	EXPECT_EQ(w[0].val, "b c");
	EXPECT_EQ(w[1].param, "d");
	EXPECT_FALSE(w[1].has_val);

	w = split("x= y=1=2 =z \"a b\"");
	ASSERT_EQ(w.size(), 4u);
	EXPECT_EQ(w[0].param, "x");
	EXPECT_TRUE(w[0].has_val);
	EXPECT_EQ(w[0].val, "");
	EXPECT_EQ(w[1].param, "y");
	EXPECT_EQ(w[1].val, "1=2");
	EXPECT_EQ(w[2].param, "=z");
	EXPECT_FALSE(w[2].has_val);
	EXPECT_EQ(w[3].param, "a b");
	EXPECT_FALSE(w[3].has_val);
}

TEST(NextArg, UnbalancedQuoteTakesRestOfLine)
{
	auto w = split("a=\"b c d");
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].param, "a");
	EXPECT_EQ(w[0].val, "b c d");

	w = split("a=\"");
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].val, "");

	char empty[] = "";
	char *param, *val;
	EXPECT_EQ(next_arg(empty, &param, &val), empty);
	EXPECT_EQ(param, empty);
	EXPECT_EQ(val, nullptr);
}

TEST(GetOption, Results)
{
	char text1[] = "-0x10";
	char *p = text1;
	int v = 0;
	EXPECT_EQ(get_option(&p, &v), 1);
	EXPECT_EQ(v, -16);

	char text2[] = "x";
	p = text2;
	EXPECT_EQ(get_option(&p, &v), 0);
	EXPECT_EQ(p, text2);

	char text3[] = "5,6-7";
	p = text3;
	EXPECT_EQ(get_option(&p, &v), 2);
	EXPECT_EQ(get_option(&p, nullptr), 3);
	EXPECT_EQ(*p, '-');

	p = nullptr;
	EXPECT_EQ(get_option(&p, &v), 0);
}

TEST(GetOptions, ListsAndRanges)
{
	int ints[10];
	EXPECT_EQ(*get_options("1,3-5,9", 10, ints), '\0');
	EXPECT_EQ(ints[0], 5);
	EXPECT_EQ(std::vector<int>(ints + 1, ints + 6), (std::vector<int>{1, 3, 4, 5, 9}));

	int small[3] = {0, -1, -1};
	get_options("1-10", 3, small);
	EXPECT_EQ(small[0], 9);
	EXPECT_EQ(small[1], 1);
	EXPECT_EQ(small[2], 2);

	int count;
	get_options("1,3-5,9", 0, &count);
	EXPECT_EQ(count, 5);
	get_options("5-3", 0, &count);
	EXPECT_EQ(count, 0);
}

// Huge ranges: the index must not wrap, nothing is written at or past nints, the count saturates.
TEST(GetOptions, HugeRangesNeverWrap)
{
	struct Row {
		const char *text;
		int count;
	};
	static const Row rows[] = {
		{"0-2147483647", 2147483647},
		{"-2147483648-2147483647", 2147483647},
		{"0-2147483647,0-2147483647,5", 2147483647},
		{"1-2,0-2147483647", 2147483647},
	};
	for (const Row &row : rows) {
		int ints[6];
		for (int &x : ints)
			x = 0x5a5a5a5a;
		get_options(row.text, 4, ints);
		EXPECT_EQ(ints[0], row.count) << row.text;
		EXPECT_EQ(ints[4], 0x5a5a5a5a) << row.text;
		EXPECT_EQ(ints[5], 0x5a5a5a5a) << row.text;

		int count = 0;
		get_options(row.text, 0, &count);
		EXPECT_EQ(count, row.count) << row.text;
	}
}

TEST(Memparse, Suffixes)
{
	char *end;
	const char *s = "1G5";

	EXPECT_EQ(memparse("64K", nullptr), 65536u);
	EXPECT_EQ(memparse(s, &end), 1073741824u);
	EXPECT_EQ(end, s + 2);
	EXPECT_EQ(memparse("2e", nullptr), 2ull << 60);
	EXPECT_EQ(memparse("0x10m", nullptr), 16ull << 20);
	EXPECT_EQ(memparse("3t", nullptr), 3ull << 40);
	EXPECT_EQ(memparse("7x", &end), 7u);
	EXPECT_EQ(*end, 'x');
}

TEST(OptionInList, Words)
{
	EXPECT_TRUE(option_in_list("on,off,auto", "auto"));
	EXPECT_TRUE(option_in_list("on,off,auto", "on"));
	EXPECT_FALSE(option_in_list("on,off,auto", "au"));
	EXPECT_FALSE(option_in_list("", "on"));
}

} // namespace
