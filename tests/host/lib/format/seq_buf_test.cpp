// Host tests of sequence buffers: all-or-nothing appends with the overflow mark, hex words, hex
// dumps, paths, log output and the copy to user space.
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include <zantor/errno.h>
#include <zantor/hexdump.h>
#include <zantor/seq_buf.h>

#include "shim/format_shim.h"
#include "shim/shim.h"

namespace {

class SeqBufTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		::memset(mem, 'x', sizeof(mem));
	}

	std::string used(const struct seq_buf &s) { return std::string(s.buffer, seq_buf_used(&s)); }

	char mem[256];
};

TEST_F(SeqBufTest, AppendsAreAllOrNothing)
{
	struct seq_buf s;
	seq_buf_init(&s, mem, 8);

	EXPECT_EQ(seq_buf_puts(&s, "1234567"), 0);
	EXPECT_EQ(s.len, 7u);
	EXPECT_EQ(mem[7], '\0');
	EXPECT_EQ(seq_buf_putc(&s, '8'), 0);
	EXPECT_EQ(s.len, 8u);
	EXPECT_FALSE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_putc(&s, '9'), -1);
	EXPECT_EQ(s.len, 9u);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_putmem(&s, "", 0), -1);
	EXPECT_EQ(used(s), "12345678");
	EXPECT_STREQ(seq_buf_str(&s), "1234567");

	// puts needs room for its terminator too.
	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_puts(&s, "12345678"), -1);
	EXPECT_EQ(s.len, 9u);

	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_putmem(&s, "abcdefgh", 8), 0);
	EXPECT_EQ(seq_buf_putmem(&s, "i", 1), -1);
	EXPECT_EQ(used(s), "abcdefgh");

	// A length that would wrap the sum of used and new bytes is refused, not copied.
	::memset(mem, 'x', sizeof(mem));
	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_putc(&s, 'a'), 0);
	EXPECT_EQ(seq_buf_putmem(&s, "b", SIZE_MAX), -1);
	EXPECT_EQ(mem[1], 'x');
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(SeqBufTest, PrintfNeedsRoomForTheTerminator)
{
	struct seq_buf s;
	seq_buf_init(&s, mem, 8);

	EXPECT_EQ(seq_buf_printf(&s, "%d", 12), 0);
	EXPECT_EQ(seq_buf_printf(&s, "%s", "abcde"), 0);
	EXPECT_EQ(s.len, 7u);
	EXPECT_EQ(seq_buf_printf(&s, "%c", 'z'), -1);
	EXPECT_EQ(s.len, 9u);
	EXPECT_EQ(seq_buf_printf(&s, "%s", ""), -1);
	// After an overflow the whole buffer counts as used; the earlier text is intact.
	EXPECT_EQ(std::string(mem, 7), "12abcde");

	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_printf(&s, "%s", "12345678"), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST_F(SeqBufTest, ZeroSizeWarnsOnEveryAppend)
{
	struct seq_buf s;
	seq_buf_init(&s, mem, 0);

	EXPECT_EQ(seq_buf_putc(&s, 'a'), -1);
	EXPECT_EQ(seq_buf_puts(&s, ""), -1);
	EXPECT_EQ(seq_buf_printf(&s, "x"), -1);
	EXPECT_EQ(shim_warnings().size(), 3u);
	EXPECT_EQ(mem[0], 'x');
}

TEST_F(SeqBufTest, MemoryAsHexWords)
{
	struct seq_buf s;
	const u8 four[] = { 1, 2, 3, 4 };
	const u8 ten[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };

	seq_buf_init(&s, mem, sizeof(mem));
	EXPECT_EQ(seq_buf_putmem_hex(&s, four, sizeof(four)), 0);
	EXPECT_EQ(used(s), "04030201 ");
	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_putmem_hex(&s, ten, sizeof(ten)), 0);
	EXPECT_EQ(used(s), "0807060504030201 0a09 ");

	seq_buf_init(&s, mem, 20);
	::memset(mem, 'x', sizeof(mem));
	EXPECT_EQ(seq_buf_putmem_hex(&s, ten, sizeof(ten)), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(std::string(mem, 20), "0807060504030201 xxx");
}

TEST_F(SeqBufTest, HexDumpRows)
{
	struct seq_buf s;
	u8 data[40];
	for (int i = 0; i < 40; i++)
		data[i] = static_cast<u8>(0x41 + i);

	seq_buf_init(&s, mem, sizeof(mem));
	// An odd row size falls back to 16.
	EXPECT_EQ(seq_buf_hex_dump(&s, "> ", HEXDUMP_PREFIX_OFFSET, 20, 1, data, 20, false), 0);
	EXPECT_EQ(used(s),
		  "> 00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50\n"
		  "> 00000010: 51 52 53 54\n");

	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_hex_dump(&s, "", HEXDUMP_PREFIX_NONE, 32, 4, data, 8, true), 0);
	char line[160];
	hex_dump_to_buffer(data, 8, 32, 4, line, sizeof(line), true);
	EXPECT_EQ(used(s), std::string(line) + "\n");

	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_hex_dump(&s, "", HEXDUMP_PREFIX_ADDRESS, 16, 1, data, 1, false), 0);
	EXPECT_EQ(used(s), "(ptrval): 41\n");

	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_hex_dump(&s, "", HEXDUMP_PREFIX_NONE, 16, 1, data, 0, false), 0);
	EXPECT_EQ(s.len, 0u);

	seq_buf_init(&s, mem, 40);
	EXPECT_EQ(seq_buf_hex_dump(&s, "", HEXDUMP_PREFIX_NONE, 16, 1, data, 40, false), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST_F(SeqBufTest, Paths)
{
	struct seq_buf s;
	struct path plain = { "/var/log" };
	struct path spaced = { "/a b" };

	seq_buf_init(&s, mem, sizeof(mem));
	seq_buf_puts(&s, "at ");
	EXPECT_EQ(seq_buf_path(&s, &plain, " \t\n\\"), 8);
	EXPECT_EQ(seq_buf_path(&s, &spaced, " \t\n\\"), 7);
	EXPECT_EQ(used(s), "at /var/log/a\\040b");

	seq_buf_init(&s, mem, 6);
	EXPECT_EQ(seq_buf_path(&s, &plain, ""), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_path(&s, &plain, ""), -1);
}

TEST_F(SeqBufTest, PrintsLineByLine)
{
	struct seq_buf s;

	seq_buf_init(&s, mem, sizeof(mem));
	seq_buf_puts(&s, "one\ntwo\nthree");
	seq_buf_do_printk(&s, "\0016");
	EXPECT_EQ(shim_printk_text(), "\0016one\n\0016two\n\0016three\n");

	shim_printk_clear();
	seq_buf_clear(&s);
	seq_buf_do_printk(&s, "\0016");
	EXPECT_EQ(shim_printk_text(), "");
}

TEST_F(SeqBufTest, SequenceFileWrite)
{
	struct seq_buf s;

	seq_buf_init(&s, mem, sizeof(mem));
	seq_buf_puts(&s, "abc");
	shim_seq_file_reset(100);
	EXPECT_EQ(seq_buf_print_seq(nullptr, &s), 0);
	EXPECT_EQ(shim_seq_file_text(), "abc");
	shim_seq_file_reset(2);
	EXPECT_EQ(seq_buf_print_seq(nullptr, &s), -1);
}

TEST_F(SeqBufTest, CopyToUser)
{
	struct seq_buf s;
	seq_buf_init(&s, mem, sizeof(mem));
	seq_buf_puts(&s, "0123456789");

	char *user = static_cast<char *>(shim_user_map(4));
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user), 0, 0), 0);
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user), 10, 4), -EBUSY);
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user), 11, 4), -EBUSY);
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user), 2, 3), 3);
	EXPECT_EQ(std::string(user, 3), "234");
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user), 8, 4), 2);
	EXPECT_EQ(std::string(user, 2), "89");
	// The user buffer ends after 4 bytes: a short copy, and none at all past its end.
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user), 0, 10), 4);
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user + 4), 0, 10), -EFAULT);
	EXPECT_EQ(seq_buf_to_user(&s, shim_uptr<char>(user), 0, -1), -EINVAL);
	shim_user_unmap(user);
}

} // namespace
