// Host tests of the hex dumps and the hex converters.
#include <gtest/gtest.h>

#include <string.h>

#include <zantor/errno.h>
#include <zantor/hexdump.h>
#include <zantor/printk.h>

#include "shim/shim.h"

namespace {

std::string dump(const void *buf, size_t len, int rowsize, int groupsize, bool ascii,
		 size_t linelen = 200, int *ret = nullptr)
{
	char line[200];
	int r = hex_dump_to_buffer(buf, len, rowsize, groupsize, line, linelen, ascii);
	if (ret)
		*ret = r;
	return line;
}

TEST(HexDump, RowsAndGroups)
{
	static const unsigned char bytes[] = {0x00, 0x41, 0x7f, 0x80};
	int ret;

	std::string line = dump(bytes, 4, 16, 1, true, 200, &ret);
	EXPECT_EQ(line, "00 41 7f 80" + std::string(49 - 11, ' ') + ".A..");
	EXPECT_EQ(ret, (int)line.size());
	EXPECT_EQ(dump(bytes, 4, 16, 4, false), "807f4100");
	EXPECT_EQ(dump(bytes, 4, 16, 2, false), "4100 807f");

	static const unsigned char six[] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(dump(six, 6, 16, 4, false), "01 02 03 04 05 06");
	EXPECT_EQ(dump(six, 6, 16, 3, false), "01 02 03 04 05 06");

	static const unsigned char eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
	EXPECT_EQ(dump(eight, 8, 16, 8, false), "0807060504030201");
	EXPECT_EQ(dump(eight, 0, 16, 1, true, 200, &ret), "");
	EXPECT_EQ(ret, 0);
}

TEST(HexDump, RowSizeAndLongInput)
{
	unsigned char bytes[40];
	for (int i = 0; i < 40; i++)
		bytes[i] = (unsigned char)i;

	// Row size 20 is taken as 16; the length is cut to one row.
	std::string line = dump(bytes, 40, 20, 1, false);
	EXPECT_EQ(line.size(), 47u);
	EXPECT_EQ(line.substr(0, 5), "00 01");
	std::string wide = dump(bytes, 40, 32, 1, true);
	EXPECT_EQ(wide.size(), 97u + 32u);
}

TEST(HexDump, SmallLineBufferReturnsNeededLength)
{
	unsigned char bytes[16] = {};
	char line[10];

	::memset(line, 'x', sizeof(line));
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 1, line, sizeof(line), false), 47);
	EXPECT_EQ(std::string(line), "00 00 00 ");
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 1, line, sizeof(line), true), 49 + 16);
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 4, line, sizeof(line), false), 35);
	EXPECT_EQ(std::string(line), "00000000 ");
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 1, line, 0, false), 47);
}

TEST(HexDump, PrintRowsWithOffsets)
{
	unsigned char bytes[40];
	for (int i = 0; i < 40; i++)
		bytes[i] = (unsigned char)(0x30 + i);

	shim_printk_clear();
	print_hex_dump(KERN_DEBUG, "pfx: ", HEXDUMP_PREFIX_OFFSET, 16, 1, bytes, sizeof(bytes), false);
	std::string text = shim_printk_text();
	EXPECT_EQ(text,
		  KERN_DEBUG "pfx: 00000000: 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f\n"
		  KERN_DEBUG "pfx: 00000010: 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f\n"
		  KERN_DEBUG "pfx: 00000020: 50 51 52 53 54 55 56 57\n");

	shim_printk_clear();
	print_hex_dump("", "", HEXDUMP_PREFIX_NONE, 16, 1, bytes, 3, false);
	EXPECT_EQ(shim_printk_text(), "30 31 32\n");
}

TEST(Hex, Converters)
{
	static const char digits[] = "0123456789abcdefABCDEF";
	for (int c = 0; c < 256; c++) {
		const char *at = c ? ::strchr(digits, c) : nullptr;
		int expect = at ? (int)(at - digits) : -1;
		if (expect > 15)
			expect -= 6;
		EXPECT_EQ(hex_to_bin((unsigned char)c), expect) << c;
	}

	unsigned char bytes[3] = {0x00, 0xab, 0x7f};
	char text[7];
	EXPECT_EQ(bin2hex(text, bytes, 3), text + 6);
	EXPECT_EQ(std::string(text, 6), "00ab7f");

	unsigned char out[3] = {};
	EXPECT_EQ(hex2bin(out, "00AB7f", 3), 0);
	EXPECT_EQ(::memcmp(out, bytes, 3), 0);
	EXPECT_EQ(hex2bin(out, "0g", 1), -EINVAL);
	out[1] = 0x55;
	EXPECT_EQ(hex2bin(out, "12zz", 2), -EINVAL);
	EXPECT_EQ(out[0], 0x12);
	EXPECT_EQ(out[1], 0x55);
}

} // namespace
