// Checks the built zantorboot against the boot protocol and the PE/COFF layout it promises.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> load(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct BootImage : ::testing::Test {
	std::vector<uint8_t> f = load(ZANTORBOOT_PATH);
	uint32_t u8(uint32_t o) const { return f.at(o); }
	uint32_t u16(uint32_t o) const { return f.at(o) | f.at(o + 1) << 8; }
	uint32_t u32(uint32_t o) const { return u16(o) | u16(o + 2) << 16; }
	uint32_t setup_size() const { return (u8(0x1F1) + 1) * 512; }
};

std::string run(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	pclose(p);
	return out;
}

// Value of a symbol of the linked protected part, from nm.
uint32_t symbol(const std::string &name)
{
	std::string out = run(std::string("nm ") + BOOT_ELF_PATH + " | grep ' " + name + "$'");
	return out.empty() ? 0xFFFFFFFF : std::stoul(out, nullptr, 16);
}

TEST_F(BootImage, DosStubAndPeHeaders)
{
	ASSERT_GT(f.size(), 0x4000u);
	EXPECT_EQ(f[0], 'M');
	EXPECT_EQ(f[1], 'Z');
	EXPECT_EQ(u32(0x38), 0x818223CDu);
	EXPECT_EQ(u32(0x3C), 0x40u);
	EXPECT_EQ(0, std::memcmp(&f[0x40], "PE\0\0", 4));
	EXPECT_EQ(u16(0x44), 0x014Cu);     // i386
	EXPECT_EQ(u16(0x46), 3u);          // sections
	EXPECT_EQ(u16(0x54), 0x90u);       // optional header
	EXPECT_EQ(u16(0x56), 0x0306u);
	EXPECT_EQ(u16(0x58), 0x010Bu);     // PE32
	EXPECT_EQ(u16(0x58 + 68), 10u);    // EFI application
	for (uint32_t o = 0x160; o <= 0x1F0; o++)
		ASSERT_EQ(f[o], 0xFF) << "filler at " << o;

	// The binary tools read it as a PE image with the three sections.
	std::string dump = run(std::string("objdump -x ") + ZANTORBOOT_PATH + " 2>&1");
	EXPECT_NE(dump.find("pei-i386"), std::string::npos) << dump;
	for (const char *name : { ".setup", ".text", ".data" })
		EXPECT_NE(dump.find(name), std::string::npos) << name;
	EXPECT_NE(dump.find("Subsystem\t\t0000000a"), std::string::npos);
}

TEST_F(BootImage, BootProtocolHeader)
{
	EXPECT_EQ(u16(0x1FE), 0xAA55u);
	EXPECT_EQ(u8(0x200), 0xEBu);
	EXPECT_EQ(u8(0x201), 0x6Au);
	EXPECT_EQ(0, std::memcmp(&f[0x202], "HdrS", 4));
	EXPECT_EQ(u16(0x206), 0x020Fu);
	EXPECT_EQ(u32(0x214), 0x100000u);   // protected_entry
	EXPECT_EQ(u32(0x230), 0x200000u);   // load_alignment
	EXPECT_EQ(u8(0x234), 1u);           // may_relocate
	EXPECT_EQ(u8(0x235), 13u);
	EXPECT_EQ(u16(0x236), 0x0004u);
	EXPECT_EQ(u32(0x238), 0x7FFu);
	EXPECT_EQ(u32(0x258), 0x01000000u); // preferred_address
	// The release string the header points at is printable text.
	uint32_t version = 0x200 + u16(0x20E);
	ASSERT_LT(version, setup_size());
	EXPECT_GE(std::strlen(reinterpret_cast<const char *>(&f[version])), 5u);
}

TEST_F(BootImage, ProtectedPartFillsTheRestOfTheFile)
{
	uint32_t setup = setup_size();
	EXPECT_EQ(setup % 4096, 0u) << "the PE .text section starts on a page";
	EXPECT_EQ(u32(0x1F4) * 16, f.size() - setup);
	// The PE sections agree with the boot-protocol view.
	uint32_t text_va = u32(0xE8 + 40 + 12), text_raw = u32(0xE8 + 40 + 20);
	EXPECT_EQ(text_va, setup);
	EXPECT_EQ(text_raw, setup);
	uint32_t data_ptr = u32(0xE8 + 80 + 20), data_raw = u32(0xE8 + 80 + 16);
	EXPECT_EQ(data_raw, 0x200u);
	EXPECT_EQ(data_ptr + data_raw, f.size());
}

TEST_F(BootImage, ImageInfoAndEntries)
{
	uint32_t setup = setup_size();
	uint32_t info = setup + u32(0x268);
	ASSERT_LT(info + 16, f.size());
	EXPECT_EQ(0, std::memcmp(&f[info], "ZwoK", 4));
	EXPECT_EQ(u32(info + 4), 16u);
	EXPECT_EQ(u32(info + 8), 16u);
	EXPECT_EQ(u32(info + 12), 0x8000000Au);
	EXPECT_EQ(u32(0x264), symbol("efi32_handover_entry"));
	EXPECT_EQ(u32(0x58 + 16), setup + symbol("efi_pe_entry"));   // AddressOfEntryPoint
	// The payload is a gzip member inside the protected part.
	uint32_t payload = setup + u32(0x248);
	EXPECT_EQ(f.at(payload), 0x1F);
	EXPECT_EQ(f.at(payload + 1), 0x8B);
	EXPECT_LT(payload + u32(0x24C), f.size());
}

TEST_F(BootImage, DecompressionWindowHoldsKernelAndMovedImage)
{
	uint32_t setup = setup_size();
	uint32_t window = u32(0x260);
	uint32_t mem_end = symbol("_end"), payload = u32(0x248), compressed = u32(0x24C);
	uint32_t kernel_size = u32(setup + symbol("kernel_memory_size"));
	uint32_t decompressed = u32(setup + symbol("decompressed_length"));
	EXPECT_EQ(window % 4096, 0u);
	EXPECT_GE(window, kernel_size);
	ASSERT_GE(window, mem_end);

	// Inflate the member one byte at a time, as slowly as input can arrive: at every step the
	// bytes written must stay below the next compressed byte still to be read, with the
	// moved image's compressed data starting at window - mem_end + payload.
	uint32_t input_start = window - mem_end + payload;
	z_stream zs{};
	ASSERT_EQ(inflateInit2(&zs, 16 + 15), Z_OK);
	std::vector<uint8_t> out(decompressed);
	zs.next_out = out.data();
	zs.avail_out = out.size();
	int rc = Z_OK;
	for (uint32_t i = 0; i < compressed && rc != Z_STREAM_END; i++) {
		zs.next_in = &f[setup + payload + i];
		zs.avail_in = 1;
		rc = inflate(&zs, Z_NO_FLUSH);
		ASSERT_TRUE(rc == Z_OK || rc == Z_STREAM_END) << rc;
		ASSERT_LT(zs.total_out, input_start + zs.total_in) << "output overtakes input at " << i;
	}
	EXPECT_EQ(rc, Z_STREAM_END);
	EXPECT_EQ(zs.total_out, decompressed);
	inflateEnd(&zs);
}

} // namespace
