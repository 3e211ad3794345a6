// Host tests of the string helpers: sizes, escaping, quotable copies, name arrays, integer lists.
#include <gtest/gtest.h>

#include <string.h>

#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/slab.h>
#include <zantor/string_helpers.h>

#include "shim/shim.h"

// Fakes of the process, file and device services the helpers read.
struct task_struct {
	const char *area;
	size_t len;
};
struct file {
	const char *path;
};
struct device {
	int fail_actions;
	void (*action)(void *);
	void *data;
};

size_t task_cmdline_read(struct task_struct *task, char *buffer, size_t length)
{
	size_t n = task->len < length ? task->len : length;
	::memcpy(buffer, task->area, n);
	return n;
}

char *file_path(struct file *file, char *buffer, int size)
{
	size_t len = ::strlen(file->path);
	if (len + 1 > (size_t)size)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	char *start = buffer + size - len - 1;
	::memcpy(start, file->path, len + 1);
	return start;
}

int __devm_add_action(struct device *dev, void (*action)(void *), void *data, const char *name)
{
	EXPECT_STREQ(name, "devm_kfree_strarray");
	if (dev->fail_actions)
		return -ENOMEM;
	dev->action = action;
	dev->data = data;
	return 0;
}

namespace {

class StringHelpers : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
	void TearDown() override { EXPECT_EQ(shim_alloc_live(), 0); }
};

std::string size_text(u64 size, u64 blk, unsigned int units)
{
	char buf[32];
	int ret = string_get_size(size, blk, units, buf, sizeof(buf));
	EXPECT_EQ(ret, (int)::strlen(buf));
	return buf;
}

TEST_F(StringHelpers, GetSize)
{
	EXPECT_EQ(size_text(1, 512, SIZE_UNITS_10), "512 B");
	EXPECT_EQ(size_text(1536, 1, SIZE_UNITS_2), "1.50 KiB");
	EXPECT_EQ(size_text(1000, 1, SIZE_UNITS_10), "1.00 kB");
	EXPECT_EQ(size_text(999999, 1, SIZE_UNITS_10), "1000 kB");
	EXPECT_EQ(size_text(0, 1, SIZE_UNITS_10), "0 B");
	EXPECT_EQ(size_text(5, 0, SIZE_UNITS_10), "0 B");
	EXPECT_EQ(size_text(2048, 1, SIZE_UNITS_2 | SIZE_NO_SPACE | SIZE_NO_BYTES), "2.00Ki");
	EXPECT_EQ(size_text(1ull << 40, 1ull << 40, SIZE_UNITS_2), "1.00 YiB");
	EXPECT_EQ(size_text(~0ull, ~0ull, SIZE_UNITS_10), "340 UNKB");
	EXPECT_EQ(size_text(123456789, 512, SIZE_UNITS_10), "63.2 GB");

	char small[4];
	EXPECT_EQ(string_get_size(1536, 1, SIZE_UNITS_2, small, sizeof(small)), 8);
	EXPECT_STREQ(small, "1.5");
}

std::string escape(const std::string &src, unsigned int flags, const char *only = nullptr,
		   size_t osz = 64, int *ret = nullptr)
{
	char out[64];
	::memset(out, '#', sizeof(out));
	int n = string_escape_mem(src.data(), src.size(), out, osz, flags, only);
	if (ret)
		*ret = n;
	return std::string(out, (size_t)n < osz ? (size_t)n : osz);
}

TEST_F(StringHelpers, EscapeMem)
{
	EXPECT_EQ(escape("\t", ESC_SPACE), "\\t");
	EXPECT_EQ(escape("\x80", 0x1f), "\\200");
	EXPECT_EQ(escape("\xff", 0x1f), "\xff");
	EXPECT_EQ(escape("A", ESC_HEX), "\\x41");
	EXPECT_EQ(escape(std::string("\0\a\x1b\\\"", 5), ESC_SPECIAL | ESC_NULL), "\\0\\a\\e\\\\\\\"");
	EXPECT_EQ(escape("a\tb", ESC_OCTAL | ESC_ASCII_PRINT), "a\\011b");
	EXPECT_EQ(escape("\xe9", ESC_OCTAL | ESC_ASCII), "\\351");
	EXPECT_EQ(escape("\x01", ESC_SPACE), "\x01");

	int ret;
	std::string part = escape("A", ESC_HEX, nullptr, 1, &ret);
	EXPECT_EQ(ret, 4);
	EXPECT_EQ(part, "\\");

	// Only-set: bytes outside it pass through; with ESC_APPEND its bytes are escaped as well.
	EXPECT_EQ(escape("a\tb", ESC_HEX, "a"), "\\x61\tb");
	EXPECT_EQ(escape("a\tb", ESC_HEX | ESC_NONPRINT | ESC_APPEND, "a"), "\\x61\\x09b");
	EXPECT_EQ(escape(std::string("x\0", 2), ESC_HEX, "\n"), "x\\x00");
}

std::string unescape(const char *src, unsigned int flags, size_t size = 0)
{
	char out[64];
	int n = string_unescape(src, out, size, flags);
	EXPECT_EQ((size_t)n, ::strlen(out));
	return out;
}

TEST_F(StringHelpers, Unescape)
{
	EXPECT_EQ(unescape("a\\x41b", UNESC_HEX), "aAb");
	EXPECT_EQ(unescape("\\q", UNESC_ANY), "\\q");
	EXPECT_EQ(unescape("\\101", UNESC_OCTAL), "A");
	EXPECT_EQ(unescape("\\401", UNESC_OCTAL), "\x20" "1");
	EXPECT_EQ(unescape("\\x", UNESC_HEX), "\\x");
	EXPECT_EQ(unescape("\\n\\t\\e\\\\", UNESC_SPACE | UNESC_SPECIAL), "\n\t\x1b\\");
	EXPECT_EQ(unescape("\\n", UNESC_OCTAL), "\\n");
	EXPECT_EQ(unescape("abcdef", UNESC_ANY, 4), "abc");
	EXPECT_EQ(unescape("a\\n", UNESC_ANY, 3), "a\\");
	EXPECT_EQ(unescape("trailing\\", UNESC_ANY), "trailing\\");
}

TEST_F(StringHelpers, QuotableCopies)
{
	char *q = kstrdup_quotable("line \"one\"\n", GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "line \\x22one\\x22\\x0a");
	kfree(q);
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);
	shim_fail_alloc_after(0);
	EXPECT_EQ(kstrdup_quotable("x", GFP_KERNEL), nullptr);
	shim_fail_alloc_after(-1);

	static const char area[] = "prog\0-v\0x\ty\0\0";
	struct task_struct task = {area, sizeof(area) - 1};
	q = kstrdup_quotable_cmdline(&task, GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "prog -v x\\x09y");
	kfree(q);

	struct file f = {"/dev/tty\n"};
	q = kstrdup_quotable_file(&f, GFP_KERNEL);
	EXPECT_STREQ(q, "/dev/tty\\x0a");
	kfree(q);
	q = kstrdup_quotable_file(nullptr, GFP_KERNEL);
	EXPECT_STREQ(q, "<unknown>");
	kfree(q);
	std::string long_path(5000, 'p');
	struct file lf = {long_path.c_str()};
	q = kstrdup_quotable_file(&lf, GFP_KERNEL);
	EXPECT_STREQ(q, "<too_long>");
	kfree(q);
	shim_fail_alloc_after(0);
	EXPECT_EQ(kstrdup_quotable_file(&f, GFP_KERNEL), nullptr);
	shim_fail_alloc_after(-1);
}

void grow_string(void *arg)
{
	// Runs between the measuring and the filling pass of kstrdup_quotable: same length, but
	// now every byte needs escaping.
	::strcpy((char *)arg, "\n\n");
}

TEST_F(StringHelpers, QuotableWarnsWhenSourceChangesBetweenPasses)
{
	char text[16] = "ab";
	shim_set_alloc_hook(grow_string, text);
	char *q = kstrdup_quotable(text, GFP_KERNEL);
	shim_set_alloc_hook(nullptr, nullptr);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_STREQ(q, "\\x");
	kfree(q);
}

TEST_F(StringHelpers, StringArrays)
{
	char **names = kasprintf_strarray(GFP_KERNEL, "gpio", 2);
	ASSERT_NE(names, nullptr);
	EXPECT_STREQ(names[0], "gpio-0");
	EXPECT_STREQ(names[1], "gpio-1");
	EXPECT_EQ(names[2], nullptr);
	kfree_strarray(names, 2);
	kfree_strarray(nullptr, 3);

	for (long fail_after = 0; fail_after < 3; fail_after++) {
		shim_fail_alloc_after(fail_after);
		EXPECT_EQ(kasprintf_strarray(GFP_KERNEL, "gpio", 2), nullptr);
		EXPECT_EQ(shim_alloc_live(), 0);
	}
	shim_fail_alloc_after(-1);
	EXPECT_EQ(kasprintf_strarray(GFP_KERNEL, "gpio", (size_t)-1), nullptr);

	struct device dev = {};
	names = devm_kasprintf_strarray(&dev, "pin", 3);
	ASSERT_FALSE(IS_ERR(names));
	EXPECT_STREQ(names[2], "pin-2");
	dev.action(dev.data);

	dev.fail_actions = 1;
	EXPECT_EQ(PTR_ERR(devm_kasprintf_strarray(&dev, "pin", 3)), -ENOMEM);
}

TEST_F(StringHelpers, ParseIntArray)
{
	int *array = nullptr;

	ASSERT_EQ(parse_int_array("1,3-5", 5, &array), 0);
	EXPECT_EQ(std::vector<int>(array, array + 5), (std::vector<int>{4, 1, 3, 4, 5}));
	kfree(array);
	EXPECT_EQ(parse_int_array("x", 1, &array), -ENOENT);
	EXPECT_EQ(parse_int_array("", 0, &array), -ENOENT);
	shim_fail_alloc_after(0);
	EXPECT_EQ(parse_int_array("1,2", 3, &array), -ENOMEM);
	shim_fail_alloc_after(-1);
	// Counts whose array size does not fit 32 bits: -ENOMEM, never a short array.
	EXPECT_EQ(parse_int_array("0-1073741823", 12, &array), -ENOMEM);
	EXPECT_EQ(parse_int_array("-2147483648-2147483647", 22, &array), -ENOMEM);
}

TEST_F(StringHelpers, ParseIntArrayUser)
{
	int *array = nullptr;
	const char text[] = "7-9";
	char *user = (char *)shim_user_map(3);
	::memcpy(user, text, 3);

	ASSERT_EQ(parse_int_array_user(shim_uptr<const char>(user), 3, &array), 0);
	EXPECT_EQ(std::vector<int>(array, array + 4), (std::vector<int>{3, 7, 8, 9}));
	kfree(array);
	EXPECT_EQ(parse_int_array_user(shim_uptr<const char>(user), 4, &array), -EFAULT);
	shim_user_unmap(user);
}

} // namespace
