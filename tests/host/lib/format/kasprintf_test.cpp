// Host tests of formatting into allocated strings.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <zantor/kasprintf.h>

#include "shim/shim.h"

namespace {

class KasprintfTest : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

const char *const_format(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	const char *s = kvasprintf_const(GFP_KERNEL, fmt, args);
	va_end(args);
	return s;
}

TEST_F(KasprintfTest, ExactSizeStrings)
{
	char *empty = kasprintf(GFP_KERNEL, "%s", "");
	ASSERT_NE(empty, nullptr);
	EXPECT_STREQ(empty, "");
	EXPECT_EQ(shim_alloc_live(), 1);
	kfree(empty);

	char *s = kasprintf(GFP_KERNEL, "%s-%d", "eth", 12);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "eth-12");
	kfree(s);
	EXPECT_EQ(shim_alloc_live(), 0);

	shim_fail_alloc_after(0);
	EXPECT_EQ(kasprintf(GFP_KERNEL, "x%d", 1), nullptr);
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(KasprintfTest, ConstantFormatsAreNotCopied)
{
	const char *rodata = shim_rodata_string();
	const unsigned long calls = shim_alloc_calls();

	EXPECT_EQ(const_format(rodata), rodata);
	EXPECT_EQ(const_format("%s", rodata), rodata);
	EXPECT_EQ(shim_alloc_calls(), calls);

	const char *copy = const_format("%s", "not in rodata");
	ASSERT_NE(copy, nullptr);
	EXPECT_STREQ(copy, "not in rodata");
	kfree_const(copy);
	const char *formatted = const_format("%d%%", 50);
	EXPECT_STREQ(formatted, "50%");
	kfree_const(formatted);
	EXPECT_EQ(shim_alloc_live(), 0);
}

char changing[16];

void grow_argument(void *arg)
{
	(void)arg;
	strcpy(changing, "abcdef");
}

TEST_F(KasprintfTest, ArgumentChangedBetweenPassesIsCut)
{
	strcpy(changing, "abc");
	shim_set_alloc_hook(grow_argument, nullptr);
	char *s = kasprintf(GFP_KERNEL, "<%s>", changing);
	shim_set_alloc_hook(nullptr, nullptr);

	// Measured "<abc>", formatted "<abcdef>": cut to the 5 measured characters.
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "<abcd");
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "different return values (5 and 8) from vsnprintf(\"<%s>\", ...)");
	kfree(s);
}

} // namespace
