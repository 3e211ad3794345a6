// mkimage: assembles zantorboot from the real-mode setup and the linked protected-mode part.
// It fills the DOS/PE headers and the boot-protocol fields that follow from the build, and
// computes init_window_size from the compressed kernel itself: the window must hold the
// decompressed kernel with its zero-initialised data, and, at its top, the whole memory image
// of the protected part, high enough that inflate, writing upward from the bottom, never
// overtakes the compressed bytes it is still reading.
#include <algorithm>
#include <zlib.h>

#include "elf32.h"

static const char *const TOOL = "mkimage";

namespace {

constexpr uint32_t SECTOR = 512, PAGE = 0x1000;
constexpr uint32_t PE_OFFSET = 0x40;
constexpr uint32_t WINDOW_SLACK = 256;   // bytes kept between inflate's writes and reads

struct Image {
	std::vector<uint8_t> bytes;
	void put8(uint32_t off, uint8_t v) { bytes.at(off) = v; }
	void put16(uint32_t off, uint16_t v) { put8(off, v & 0xff); put8(off + 1, v >> 8); }
	void put32(uint32_t off, uint32_t v) { put16(off, v & 0xffff); put16(off + 2, v >> 16); }
	uint32_t get32(uint32_t off) const
	{
		return bytes.at(off) | bytes.at(off + 1) << 8 | bytes.at(off + 2) << 16 | (uint32_t)bytes.at(off + 3) << 24;
	}
};

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

uint32_t read32(const std::vector<uint8_t> &b, uint32_t off)
{
	if (off + 4 > b.size())
		fail(TOOL, "symbol outside the protected part");
	return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

// Inflates the gzip member one input byte at a time and returns the largest lead of output
// bytes written over input bytes consumed (counted from the member's first byte).
uint32_t inflate_lead(const uint8_t *member, uint32_t length, uint32_t expected_output)
{
	z_stream zs{};
	if (inflateInit2(&zs, 16 + 15) != Z_OK)
		fail(TOOL, "inflateInit2 failed");
	std::vector<uint8_t> out(expected_output + 1);
	zs.next_out = out.data();
	zs.avail_out = out.size();
	int64_t lead = 0;
	int rc = Z_OK;
	for (uint32_t i = 0; i < length && rc != Z_STREAM_END; i++) {
		zs.next_in = const_cast<uint8_t *>(member + i);
		zs.avail_in = 1;
		rc = inflate(&zs, Z_NO_FLUSH);
		if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
			fail(TOOL, "compressed kernel does not inflate");
		lead = std::max<int64_t>(lead, (int64_t)zs.total_out - (int64_t)zs.total_in);
	}
	if (rc != Z_STREAM_END || zs.total_out != expected_output)
		fail(TOOL, "compressed kernel inflates to an unexpected size");
	inflateEnd(&zs);
	return (uint32_t)lead;
}

void write_pe_headers(Image &img, uint32_t setup_size, uint32_t data_off, uint32_t image_size,
		      uint32_t pe_entry)
{
	img.put8(0, 'M');
	img.put8(1, 'Z');
	img.put32(0x38, 0x818223CD);
	img.put32(0x3C, PE_OFFSET);

	uint32_t p = PE_OFFSET;
	img.put32(p, 0x00004550);            // "PE\0\0"
	uint32_t coff = p + 4;
	img.put16(coff + 0, 0x014C);         // i386
	img.put16(coff + 2, 3);              // sections
	img.put32(coff + 4, 0);              // time stamp
	img.put32(coff + 8, 0);              // symbol table
	img.put32(coff + 12, 1);             // symbols
	img.put16(coff + 16, 0x90);          // optional header size
	img.put16(coff + 18, 0x0306);        // executable, no line numbers, 32-bit, no debug

	uint32_t size_of_image = align_up(setup_size + image_size, PAGE);
	uint32_t data_va = setup_size + data_off;
	uint32_t o = coff + 20;
	img.put16(o + 0, 0x010B);            // PE32
	img.put8(o + 2, 2);                  // linker version 2.20
	img.put8(o + 3, 20);
	img.put32(o + 4, data_off);          // code
	img.put32(o + 8, size_of_image - data_va);   // initialised data
	img.put32(o + 12, 0);
	img.put32(o + 16, setup_size + pe_entry);
	img.put32(o + 20, setup_size);       // base of code
	img.put32(o + 24, 0);                // base of data
	img.put32(o + 28, 0);                // image base: everything is position-independent
	img.put32(o + 32, PAGE);             // section alignment
	img.put32(o + 36, SECTOR);           // file alignment
	img.put16(o + 40, 0);                // OS version
	img.put16(o + 42, 0);
	img.put16(o + 44, 3);                // image version 3.0
	img.put16(o + 46, 0);
	img.put16(o + 48, 0);                // subsystem version
	img.put16(o + 50, 0);
	img.put32(o + 52, 0);
	img.put32(o + 56, size_of_image);
	img.put32(o + 60, PAGE);             // headers
	img.put32(o + 64, 0);                // checksum
	img.put16(o + 68, 10);               // EFI application
	img.put16(o + 70, 0x0100);           // NX compatible
	// stack and heap reserve/commit, loader flags: zero
	img.put32(o + 92, 6);                // data directories, all empty

	struct Section { const char *name; uint32_t vsize, va, raw, ptr, flags; } sections[3] = {
		{ ".setup", setup_size - PAGE, PAGE, setup_size - PAGE, PAGE, 0x42000040 },
		{ ".text", data_off, setup_size, data_off, setup_size, 0x60000020 },
		{ ".data", size_of_image - data_va, data_va, 0x200, data_va, 0xC0000040 },
	};
	uint32_t s = o + 0x90;
	for (const Section &sec : sections) {
		for (int i = 0; i < 8; i++)
			img.put8(s + i, i < (int)std::strlen(sec.name) ? sec.name[i] : 0);
		img.put32(s + 8, sec.vsize);
		img.put32(s + 12, sec.va);
		img.put32(s + 16, sec.raw);
		img.put32(s + 20, sec.ptr);
		img.put32(s + 36, sec.flags);
		s += 40;
	}
	if (s != 0x160)
		fail(TOOL, "PE headers have the wrong size");
	for (uint32_t i = 0x160; i <= 0x1F0; i++)
		img.put8(i, 0xFF);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 5)
		fail(TOOL, "usage: mkimage <setup.bin> <boot ELF> <protected.bin> <zantorboot>");
	std::vector<uint8_t> setup = read_file(TOOL, argv[1]);
	Elf32 elf(TOOL, argv[2]);
	std::vector<uint8_t> prot = read_file(TOOL, argv[3]);

	if (setup.size() < 0x26C || std::memcmp(&setup[0x202], "HdrS", 4) != 0)
		fail(TOOL, "setup has no boot-protocol header");
	// The PE .text section must start on a page: the setup area is a whole number of pages.
	uint32_t setup_size = std::max(align_up(setup.size(), PAGE), 2 * PAGE);
	if (setup_size / SECTOR - 1 > 255)
		fail(TOOL, "setup too large");

	if (elf.symbol("startup_32") != 0)
		fail(TOOL, "the protected part must start with its entry");
	uint32_t payload = elf.symbol("payload_data");
	uint32_t data_off = elf.symbol("_data");
	uint32_t edata = elf.symbol("_edata");
	uint32_t mem_end = elf.symbol("_end");
	if (prot.size() != edata || edata % 16 || data_off % PAGE || edata - data_off != 0x200 || mem_end % PAGE)
		fail(TOOL, "unexpected protected-part layout");
	uint32_t compressed = read32(prot, elf.symbol("compressed_length"));
	uint32_t decompressed = read32(prot, elf.symbol("decompressed_length"));
	uint32_t kernel_size = read32(prot, elf.symbol("kernel_memory_size"));
	if (payload + compressed > data_off)
		fail(TOOL, "payload outside the protected part");

	uint32_t lead = inflate_lead(&prot[payload], compressed, decompressed);
	// The moved image occupies [window - mem_end, window); the compressed data starts at
	// window - mem_end + payload, which must stay ahead of the output by the largest lead.
	uint64_t window = std::max<uint64_t>({ (uint64_t)kernel_size, (uint64_t)mem_end,
						(uint64_t)lead + WINDOW_SLACK + mem_end - payload });
	uint32_t init_window_size = align_up((uint32_t)window, PAGE);

	Image img;
	img.bytes.assign(setup_size + prot.size(), 0);
	std::copy(setup.begin(), setup.end(), img.bytes.begin());
	std::copy(prot.begin(), prot.end(), img.bytes.begin() + setup_size);

	write_pe_headers(img, setup_size, data_off, mem_end, elf.symbol("efi_pe_entry"));
	img.put8(0x1F1, setup_size / SECTOR - 1);          // setup_sector_count
	img.put32(0x1F4, prot.size() / 16);                // protected_part_paragraphs
	img.put32(0x248, payload);                         // payload_start
	img.put32(0x24C, compressed);                      // payload_size
	img.put32(0x260, init_window_size);
	img.put32(0x264, elf.symbol("efi32_handover_entry"));
	img.put32(0x268, elf.symbol("image_info"));

	write_file(TOOL, argv[4], img.bytes);
	return 0;
}
