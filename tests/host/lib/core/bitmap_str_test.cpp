// Bitmap text forms: range lists and hexadecimal masks, their user forms and the printers.
#include <zantor/bitmap.h>
#include <zantor/bitmap_str.h>
#include <zantor/errno.h>

#include "shim/shim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class BitmapStr : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

std::string bits_set(const unsigned long *m, unsigned int n)
{
	std::string s;
	for (unsigned int i = 0; i < n; i++)
		if (test_bit(i, m))
			s += std::to_string(i) + " ";
	return s;
}

}  // namespace

TEST_F(BitmapStr, ParselistRows)
{
	struct Row {
		const char *text;
		unsigned int nbits;
		int ret;
		const char *bits;
	} rows[] = {
		{ "0-3,8", 16, 0, "0 1 2 3 8 " },
		{ "0-15:2/4", 16, 0, "0 1 4 5 8 9 12 13 " },
		{ "ALL", 4, 0, "0 1 2 3 " },
		{ "all:1/2", 5, 0, "0 2 4 " },
		{ "N", 16, 0, "15 " },
		{ "1-N", 4, 0, "1 2 3 " },
		{ " , 2\t3,,\n9", 16, 0, "2 3 " },
		{ "", 16, 0, "" },
		{ ", ,", 16, 0, "" },
		{ "n", 16, -EINVAL, "" },
		{ "3-1", 16, -EINVAL, "" },
		{ "0-16", 16, -ERANGE, "" },
		{ "0-7:4/0", 16, -EINVAL, "" },
		{ "0-7:5/4", 16, -EINVAL, "" },
		{ "4294967296", 16, -EOVERFLOW, "" },
		{ "1,3-", 16, -EINVAL, "1 " },  // earlier regions stay set
		{ "0-3:2", 16, -EINVAL, "" },
		{ "0-3x", 16, -EINVAL, "" },
		{ "allx", 16, -EINVAL, "" },
		{ "1-7:1/4294967295", 8, 0, "1 " },  // the cursor never wraps back below its start
		{ "0-4294967295:1/4294967295", 64, -ERANGE, "" },
	};
	for (const Row &row : rows) {
		unsigned long map[3] = { ~0UL, ~0UL, ~0UL };
		EXPECT_EQ(bitmap_parselist(row.text, map, (int)row.nbits), row.ret) << row.text;
		EXPECT_EQ(bits_set(map, row.nbits), row.bits) << row.text;
		if (row.nbits % 32) {
			EXPECT_EQ(map[row.nbits / 32] >> (row.nbits % 32), 0u) << "nothing at or beyond nbits: " << row.text;
		}
	}
}

TEST_F(BitmapStr, ParseMaskRows)
{
	struct Row {
		const char *text;
		unsigned int nbits;
		int ret;
		unsigned long w0, w1;
	} rows[] = {
		{ "ff,00000001", 64, 0, 1, 0xff },
		{ "ff,00000001\ngarbage", 64, 0, 1, 0xff },
		{ "1,00000000,0", 64, -EOVERFLOW, 0, 0 },
		{ "100000000", 64, -EOVERFLOW, 0, 0 },
		{ "f", 2, -EOVERFLOW, 0, 0 },
		{ "3", 2, 0, 3, 0 },
		{ "1", 64, 0, 1, 0 },  // upper words cleared
		{ "xyz", 64, -EINVAL, 0, 0 },
		{ "g0000000a", 64, -EINVAL, 0, 0 },
		{ "", 64, 0, 0, 0 },
		{ " , ", 64, 0, 0, 0 },
		{ "dead beef", 64, 0, 0xbeef, 0xdead },
		{ "x,ffffffff", 40, -EINVAL, 0, 0 },  // rejected after a chunk that filled word 0
	};
	for (const Row &row : rows) {
		unsigned long map[2] = { ~0UL, ~0UL };
		EXPECT_EQ(bitmap_parse(row.text, (unsigned)strlen(row.text), map, (int)row.nbits), row.ret) << row.text;
		if (row.nbits % 32) {
			EXPECT_EQ(map[row.nbits / 32] >> (row.nbits % 32), 0u) << "nothing at or beyond nbits: " << row.text;
		}
		if (row.ret == 0) {
			EXPECT_EQ(map[0], row.w0) << row.text;
			if (row.nbits > 32) {
				EXPECT_EQ(map[1], row.w1) << row.text;
			}
		}
	}
	unsigned long map[2];
	EXPECT_EQ(bitmap_parse("12,34", 2, map, 64), 0);  // only the first two characters
	EXPECT_EQ(map[0], 0x12u);
}

TEST_F(BitmapStr, UserForms)
{
	const char text[] = "0-3,8";
	char *u = (char *)shim_user_map(sizeof(text) - 1);
	memcpy(u, text, sizeof(text) - 1);
	unsigned long map[1] = { ~0UL };
	EXPECT_EQ(bitmap_parselist_user(shim_uptr<const char>(u), sizeof(text) - 1, map, 16), 0);
	EXPECT_EQ(map[0], 0x10fu);
	// One byte more than is readable.
	EXPECT_EQ(bitmap_parselist_user(shim_uptr<const char>(u), sizeof(text), map, 16), -EFAULT);
	EXPECT_EQ(bitmap_parse_user(shim_uptr<const char>(u), sizeof(text), map, 16), -EFAULT);
	shim_user_unmap(u);

	char *m = (char *)shim_user_map(2);
	memcpy(m, "ff", 2);
	EXPECT_EQ(bitmap_parse_user(shim_uptr<const char>(m), 2, map, 8), 0);
	EXPECT_EQ(map[0], 0xffu);
	EXPECT_EQ(bitmap_parse_user(shim_uptr<const char>(m), 2, map, 4), -EOVERFLOW);
	shim_fail_alloc_after(0);
	EXPECT_EQ(bitmap_parse_user(shim_uptr<const char>(m), 2, map, 8), -ENOMEM);
	shim_fail_alloc_after(-1);
	shim_user_unmap(m);
	EXPECT_EQ(shim_alloc_live(), 0);
}

TEST_F(BitmapStr, Printers)
{
	unsigned long map[2] = { 0x10f, 0x1 };
	alignas(4096) static char page[8192];
	EXPECT_EQ(bitmap_print_to_pagebuf(true, page, map, 40), 9);
	EXPECT_STREQ(page, "0-3,8,32\n");
	EXPECT_EQ(bitmap_print_to_pagebuf(false, page, map, 40), 12);
	EXPECT_STREQ(page, "01,0000010f\n");
	// Four bytes before the page end: the count is what was stored.
	char *tail = page + 4096 - 4;
	EXPECT_EQ(bitmap_print_to_pagebuf(true, tail, map, 40), 3);
	EXPECT_STREQ(tail, "0-3");

	char buf[32];
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 40, 0, sizeof(buf)), 10);  // terminator included
	EXPECT_STREQ(buf, "0-3,8,32\n");
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 40, 4, 3), 3);
	EXPECT_EQ(std::string(buf, 4), "8,3x");
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, map, 40, 13, 10), 0);  // past the text: nothing
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, map, 40, 1000, 10), 0);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, map, 40, 12, 10), 1);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 40, -1, 10), -EINVAL);
	shim_fail_alloc_after(0);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 40, 0, 10), -ENOMEM);
	shim_fail_alloc_after(-1);
	EXPECT_EQ(shim_alloc_live(), 0);
}
