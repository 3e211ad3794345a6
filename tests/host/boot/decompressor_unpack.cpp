// Unpacking the kernel: gzip framing, inflate, ELF placement, relocation, and extract_kernel's
// handling of boot_params around it.
#include "decompressor_fakes.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>

namespace {

// A small kernel ELF: two loadable segments (the second with a zero-initialised tail) and a
// note segment the placement ignores, followed by the relocation table.
constexpr u32 TEXT_FILE_OFFSET = 0x1000, TEXT_SIZE = 0x1000;        // -> offset 0x0000
constexpr u32 DATA_FILE_OFFSET = 0x2000, DATA_SIZE = 0x800;         // -> offset 0x3000
constexpr u32 DATA_LOAD_OFFSET = 0x3000, DATA_MEM_SIZE = 0x1800;
constexpr u32 ELF_FILE_SIZE = 0x2800;
constexpr u32 MEMORY_SIZE = DATA_LOAD_OFFSET + DATA_MEM_SIZE;       // 0x4800
constexpr u32 RELOC_LIMIT = DATA_LOAD_OFFSET + DATA_SIZE;           // first zero-initialised byte
constexpr u32 ENTRY_OFFSET = 0x40;

void put32(std::vector<u8> &b, u32 at, u32 v)
{
	memcpy(&b[at], &v, 4);
}

u32 get32(const u8 *p)
{
	u32 v;
	memcpy(&v, p, 4);
	return v;
}

// Words that hold link-time addresses, at their offsets in the loaded image.
const std::vector<std::pair<u32, u32>> ABSOLUTE_WORDS = {
	{ 0x0010, KERNEL_VIRT_BASE + 0x10 },
	{ 0x0020, KERNEL_VIRT_BASE + DATA_LOAD_OFFSET + 4 },
	{ DATA_LOAD_OFFSET, KERNEL_VIRT_BASE },
};

std::vector<u8> make_kernel(const std::vector<u32> &relocs)
{
	std::vector<u8> b(ELF_FILE_SIZE, 0);
	const u8 ident[] = { 0x7F, 'E', 'L', 'F', 1, 1, 1 };
	memcpy(&b[0], ident, sizeof(ident));
	put32(b, 24, KERNEL_PHYS_BASE + ENTRY_OFFSET);  // e_entry
	put32(b, 28, 52);                               // e_phoff
	b[44] = 3;                                      // e_phnum
	struct { u32 type, offset, paddr, filesz, memsz; } ph[3] = {
		{ 1, TEXT_FILE_OFFSET, KERNEL_PHYS_BASE, TEXT_SIZE, TEXT_SIZE },
		{ 4, 0x200, 0, 0x20, 0x20 },
		{ 1, DATA_FILE_OFFSET, KERNEL_PHYS_BASE + DATA_LOAD_OFFSET, DATA_SIZE, DATA_MEM_SIZE },
	};
	for (u32 i = 0; i < 3; i++) {
		u32 at = 52 + i * 32;
		put32(b, at + 0, ph[i].type);
		put32(b, at + 4, ph[i].offset);
		put32(b, at + 8, ph[i].paddr + KERNEL_PAGE_OFFSET);
		put32(b, at + 12, ph[i].paddr);
		put32(b, at + 16, ph[i].filesz);
		put32(b, at + 20, ph[i].memsz);
	}
	// Recognisable segment contents: each word holds its own load offset, tagged.
	for (u32 o = 0; o < TEXT_SIZE; o += 4)
		put32(b, TEXT_FILE_OFFSET + o, 0x7E000000 | o);
	for (u32 o = 0; o < DATA_SIZE; o += 4)
		put32(b, DATA_FILE_OFFSET + o, 0x7D000000 | (DATA_LOAD_OFFSET + o));
	for (auto [offset, value] : ABSOLUTE_WORDS) {
		u32 file = offset >= DATA_LOAD_OFFSET ? DATA_FILE_OFFSET + offset - DATA_LOAD_OFFSET :
							 TEXT_FILE_OFFSET + offset;
		put32(b, file, value);
	}
	b.resize(b.size() + 4 + relocs.size() * 4, 0);   // zero word, then the entries
	for (size_t i = 0; i < relocs.size(); i++)
		put32(b, ELF_FILE_SIZE + 4 + (u32)i * 4, relocs[i]);
	return b;
}

std::vector<u32> default_relocs()
{
	std::vector<u32> r;
	for (auto [offset, value] : ABSOLUTE_WORDS)
		r.push_back(KERNEL_VIRT_BASE + offset);
	return r;
}

std::vector<u8> read_all(FILE *f)
{
	std::vector<u8> out;
	u8 buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0; )
		out.insert(out.end(), buf, buf + n);
	return out;
}

// Compresses data with the real gzip tool; with store_name the member records the file name.
std::vector<u8> gzip(const std::vector<u8> &data, bool store_name)
{
	char dir[] = "/tmp/decompressor-XXXXXX";
	if (!mkdtemp(dir))
		return {};
	std::string path = std::string(dir) + "/zantor.bin";
	std::ofstream(path, std::ios::binary).write((const char *)data.data(), data.size());
	std::string cmd = std::string("gzip -9 ") + (store_name ? "" : "-n ") + "-c " + path;
	FILE *p = popen(cmd.c_str(), "r");
	std::vector<u8> out = p ? read_all(p) : std::vector<u8>();
	if (p)
		pclose(p);
	unlink(path.c_str());
	rmdir(dir);
	return out;
}

// Output memory at a fixed physical-looking address (16 MiB, 48 MiB: free in a -m32 -no-pie
// test process).
constexpr u32 WINDOW_SIZE = 0x100000;
u8 *map_output(u32 addr)
{
	void *p = mmap((void *)(uintptr_t)addr, WINDOW_SIZE, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	return p == (void *)(uintptr_t)addr ? (u8 *)p : nullptr;
}

class Unpack : public ::testing::Test {
protected:
	boot_params bp;
	std::vector<u8> gz;
	u8 *out_low = nullptr, *out_high = nullptr;
	static constexpr u32 LOW = KERNEL_PHYS_BASE, HIGH = 0x3000000;

	void SetUp() override
	{
		fake_reset(&bp);
		serial_port_base = 0x3F8;
		out_low = map_output(LOW);
		out_high = map_output(HIGH);
		if (!out_low || !out_high)
			GTEST_SKIP() << "cannot map the output windows";
	}
	void TearDown() override
	{
		if (out_low)
			munmap(out_low, WINDOW_SIZE);
		if (out_high)
			munmap(out_high, WINDOW_SIZE);
	}
	void use_payload(const std::vector<u8> &compressed, u32 decompressed_length)
	{
		gz = compressed;
		fake.payload = { gz.data(), (u32)gz.size(), decompressed_length, MEMORY_SIZE,
				 RELOC_LIMIT };
	}
	void use_kernel(const std::vector<u32> &relocs, bool store_name = false)
	{
		std::vector<u8> k = make_kernel(relocs);
		use_payload(gzip(k, store_name), (u32)k.size());
		ASSERT_GT(gz.size(), 10u);
	}
	// Unpacks with boot_error as the callback; the halt message, if any, goes to *halted_with.
	u32 unpack(u32 output, bool *halted)
	{
		u32 entry = 0;
		*halted = boot_halts([&] { entry = unpack_kernel_image(output, output, boot_error); });
		return entry;
	}
	void expect_halt_with(u32 output, const std::string &message)
	{
		bool halted;
		unpack(output, &halted);
		EXPECT_TRUE(halted);
		EXPECT_NE(serial_output().find(error_text(message)), std::string::npos)
			<< serial_output();
	}
	void expect_placed(const u8 *out, u32 delta)
	{
		for (u32 o = 0x100; o < TEXT_SIZE; o += 0x100)
			EXPECT_EQ(get32(out + o), 0x7E000000 | o);
		EXPECT_EQ(get32(out + DATA_LOAD_OFFSET + 0x100),
			  0x7D000000 | (DATA_LOAD_OFFSET + 0x100));
		for (auto [offset, value] : ABSOLUTE_WORDS)
			EXPECT_EQ(get32(out + offset), value + delta) << "offset " << offset;
	}
};

TEST_F(Unpack, GzipWithoutAndWithStoredNameUnpackInPlace)
{
	for (bool store_name : { false, true }) {
		SCOPED_TRACE(store_name ? "name stored" : "no name");
		fake_reset(&bp);
		serial_port_base = 0x3F8;
		memset(out_low, 0xCC, WINDOW_SIZE);
		use_kernel(default_relocs(), store_name);
		EXPECT_EQ((gz[3] & 0x08) != 0, store_name);

		bool halted;
		EXPECT_EQ(unpack(LOW, &halted), ENTRY_OFFSET);
		ASSERT_FALSE(halted) << serial_output();
		EXPECT_EQ(serial_output(), "Parsing ELF... No relocation needed... ");
		expect_placed(out_low, 0);
		EXPECT_EQ(boot_heap_state.live, 0);
	}
}

TEST_F(Unpack, RelocationAddsTheDeltaToEveryListedWord)
{
	use_kernel(default_relocs());
	bool halted;
	EXPECT_EQ(unpack(HIGH, &halted), ENTRY_OFFSET);
	ASSERT_FALSE(halted) << serial_output();
	EXPECT_EQ(serial_output(), "Parsing ELF... Performing relocations... ");
	expect_placed(out_high, HIGH - LOW);
}

TEST_F(Unpack, RelocationBoundIsTheFirstZeroInitialisedByte)
{
	// An entry right at the bound is still applied.
	std::vector<u32> relocs = default_relocs();
	relocs.push_back(KERNEL_VIRT_BASE + RELOC_LIMIT);
	use_kernel(relocs);
	bool halted;
	unpack(HIGH, &halted);
	ASSERT_FALSE(halted) << serial_output();
	EXPECT_EQ(get32(out_high + RELOC_LIMIT), HIGH - LOW);

	// One word further, or below the kernel's first byte, halts.
	for (u32 bad : { KERNEL_VIRT_BASE + RELOC_LIMIT + 4, KERNEL_VIRT_BASE - 4 }) {
		fake_reset(&bp);
		serial_port_base = 0x3F8;
		relocs = default_relocs();
		relocs.push_back(bad);
		use_kernel(relocs);
		expect_halt_with(HIGH, "32-bit relocation outside of kernel!\n");
	}
}

TEST_F(Unpack, AtTheLinkAddressTheRelocationTableIsNotRead)
{
	use_kernel({ KERNEL_VIRT_BASE + RELOC_LIMIT + 0x1000 });
	bool halted;
	EXPECT_EQ(unpack(LOW, &halted), ENTRY_OFFSET);
	EXPECT_FALSE(halted) << serial_output();
}

TEST_F(Unpack, BadPayloadsHaltWithTheirMessage)
{
	std::vector<u8> kernel = make_kernel(default_relocs());
	std::vector<u8> good = gzip(kernel, false);
	ASSERT_GT(good.size(), 64u);
	u32 len = (u32)kernel.size();

	std::vector<u8> name_to_end = { 0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'z', 'a', 'n' };
	std::vector<u8> truncated(good.begin(), good.begin() + good.size() / 2);
	std::vector<u8> bad_block = good;
	bad_block[10] |= 0x06;   // first deflate block: reserved block type 3
	std::vector<u8> text(len, 'x');

	struct row {
		const char *name;
		std::vector<u8> payload;
		u32 decompressed_length;
		const char *message;
	} rows[] = {
		{ "not gzip", kernel, len, "Not a gzip file" },
		{ "nine bytes", std::vector<u8>(good.begin(), good.begin() + 9), len, "Not a gzip file" },
		{ "not deflate", [&] { auto v = good; v[2] = 7; return v; }(), len, "Not a gzip file" },
		{ "name runs to the end", name_to_end, len, "header error" },
		{ "truncated", truncated, len, "read error" },
		{ "corrupt", bad_block, len, "uncompression error" },
		{ "longer than recorded", good, len - 8, "uncompression error" },
		{ "shorter than recorded", good, len + 8, "uncompression error" },
		{ "not ELF", gzip(text, false), len, "Kernel is not a valid ELF file" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		fake_reset(&bp);
		serial_port_base = 0x3F8;
		use_payload(r.payload, r.decompressed_length);
		expect_halt_with(HIGH, r.message);
	}
}

TEST_F(Unpack, ElfTablesOutsideTheImageHalt)
{
	struct row {
		const char *name;
		u32 at, value;
	} rows[] = {
		{ "program headers past the end", 28, ELF_FILE_SIZE },
		{ "segment source past the end", 52 + 4, ELF_FILE_SIZE - 0x10 },
		{ "segment below the load address", 52 + 12, KERNEL_PHYS_BASE - 0x1000 },
		{ "entry outside the image", 24, KERNEL_PHYS_BASE + MEMORY_SIZE },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		fake_reset(&bp);
		serial_port_base = 0x3F8;
		std::vector<u8> k = make_kernel(default_relocs());
		put32(k, r.at, r.value);
		use_payload(gzip(k, false), (u32)k.size());
		expect_halt_with(HIGH, "Kernel is not a valid ELF file");
	}
}

TEST_F(Unpack, CallbackThatReturnsGetsTheFailureValueAndTheHeapBack)
{
	use_payload({ 'n', 'o', 't', ' ', 'g', 'z', 'i', 'p', '!', '!', '!' }, 16);
	EXPECT_EQ(unpack_kernel_image(HIGH, HIGH, boot_warn), UNPACK_FAILED);
	EXPECT_EQ(serial_output(), "\r\n\r\nNot a gzip file\r\n\r\n");
	EXPECT_EQ(boot_heap_state.live, 0);
	EXPECT_EQ(boot_heap_state.next, boot_heap_state.start);

	fake.uarts.clear();
	EXPECT_EQ(unpack_kernel_image(0, 0, boot_warn), UNPACK_FAILED);
	EXPECT_EQ(serial_output(), "\r\n\r\nOut of memory while allocating output buffer\r\n\r\n");
}

TEST_F(Unpack, HeapExhaustionIsReportedPerAllocation)
{
	use_kernel(default_relocs());
	struct row {
		u32 taken;
		const char *message;
	} rows[] = {
		{ BOOT_HEAP_SIZE - 32, "Out of memory while allocating z_stream" },
		{ BOOT_HEAP_SIZE - 0x9000, "Out of memory while allocating workspace" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.message);
		fake.uarts.clear();
		boot_heap_state = {};
		boot_heap_setup();
		void *held = boot_malloc(r.taken);
		ASSERT_NE(held, nullptr);
		EXPECT_EQ(unpack_kernel_image(HIGH, HIGH, boot_warn), UNPACK_FAILED);
		EXPECT_EQ(serial_output(), std::string("\r\n\r\n") + r.message + "\r\n\r\n");
		EXPECT_EQ(boot_heap_state.live, 1);   // only the test's own block
	}
}

// extract_kernel, end to end, at the link address with an RSDP in the BIOS area.
class Extract : public Unpack {
protected:
	void SetUp() override
	{
		Unpack::SetUp();
		if (IsSkipped())
			return;
		serial_port_base = 0;
		bp.hdr.load_flags = 0x81 | RANDOMIZED_PLACEMENT;
		use_kernel(default_relocs());
	}
	u32 run(bool *halted)
	{
		u32 entry = 0;
		*halted = boot_halts([&] { entry = extract_kernel(&bp, LOW); });
		return entry;
	}
};

std::string hex8(u32 v)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "%08x", v);
	return buf;
}

TEST_F(Extract, PrintsItsProgressAndReturnsTheEntry)
{
	fake_set_cmdline(&bp, "earlyprintk=serial,ttyS0,115200 debug");
	bool halted;
	EXPECT_EQ(run(&halted), LOW + ENTRY_OFFSET);
	ASSERT_FALSE(halted) << serial_output();

	std::string expect =
		"No EFI environment detected.\r\n"
		"early console in extract_kernel\r\n"
		"input_data: 0x" + hex8((u32)(uintptr_t)gz.data()) + "\r\n"
		"input_len: 0x" + hex8((u32)gz.size()) + "\r\n"
		"output: 0x01000000\r\n"
		"output_len: 0x" + hex8(fake.payload.decompressed_length) + "\r\n"
		"kernel_total_size: 0x" + hex8(MEMORY_SIZE) + "\r\n"
		"needed_size: 0x" + hex8(MEMORY_SIZE) + "\r\n"
		"\r\nDecompressing Orvik... Parsing ELF... No relocation needed... done.\r\n"
		"Booting the kernel (entry_offset: 0x00000040).\r\n";
	EXPECT_EQ(serial_output(), expect);
	EXPECT_EQ(bp.hdr.load_flags & RANDOMIZED_PLACEMENT, 0);
	expect_placed(out_low, 0);
}

TEST_F(Extract, MisalignedOutputHalts)
{
	fake_set_cmdline(&bp, "earlyprintk=serial");
	EXPECT_TRUE(boot_halts([&] { extract_kernel(&bp, LOW + 0x1000); }));
	EXPECT_NE(serial_output().find(error_text("Destination physical address inappropriately aligned")),
		  std::string::npos);
}

TEST_F(Extract, MemEncryptFollowsTheLaterWord)
{
	struct row {
		const char *cmdline;
		bool set;
	} rows[] = {
		{ "mem_encrypt=off mem_encrypt=on", true },
		{ "mem_encrypt=on mem_encrypt=off", false },
		{ "quiet mem_encrypt=on", true },
		{ "mem_encrypt=onx", false },
		{ "", false },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.cmdline);
		bp = {};
		fake_set_cmdline(&bp, r.cmdline);
		bool halted;
		run(&halted);
		EXPECT_FALSE(halted);
		EXPECT_EQ((bp.hdr.ext_load_flags & XLF_MEM_ENCRYPTION) != 0, r.set);
	}
}

TEST_F(Extract, StaleBlockKeepsOnlyTheListedFieldsThenFindsTheRsdpAgain)
{
	// The twenty kept ranges, written out independently of the code's table.
	const std::pair<u32, u32> kept[] = {
		{ 0x000, 64 }, { 0x040, 20 }, { 0x058, 8 }, { 0x060, 16 }, { 0x080, 16 },
		{ 0x090, 16 }, { 0x0A0, 16 }, { 0x0B0, 16 }, { 0x1C0, 32 }, { 0x1E0, 4 },
		{ 0x1E4, 4 }, { 0x1E8, 1 }, { 0x1E9, 1 }, { 0x1EA, 1 }, { 0x290, 64 },
		{ 0x1EC, 1 }, { 0x1F1, 123 }, { 0x2D0, 2560 }, { 0xD00, 492 }, { 0x13C, 4 },
	};
	memset(&bp, 0xA5, sizeof(bp));
	bp.stale_marker = 0;
	sanitize_boot_params(&bp);
	const u8 *raw = (const u8 *)&bp;
	for (u32 i = 0; i < sizeof(bp); i++)
		ASSERT_EQ(raw[i], i == 0x1EF ? 0 : 0xA5) << "untouched without the marker: 0x" << std::hex << i;

	bp.stale_marker = 1;
	sanitize_boot_params(&bp);
	for (u32 i = 0; i < sizeof(bp); i++) {
		bool keep = false;
		for (auto [off, len] : kept)
			keep |= i >= off && i < off + len;
		ASSERT_EQ(raw[i], keep ? 0xA5 : 0) << "offset 0x" << std::hex << i;
	}

	// Through extract_kernel: the loader's RSDP address is dropped and found again by the scan.
	bp = {};
	bp.stale_marker = 1;
	bp.acpi_rsdp_address = 0x12345670;
	bp.hdr.load_alignment = 0x200000;
	u8 *rsdp = fake_phys(0xF0010);
	memcpy(rsdp, "RSD PTR ", 8);
	u8 sum = 0;
	for (int i = 0; i < 20; i++)
		sum += rsdp[i];
	rsdp[8] = (u8)-sum;
	bool halted;
	run(&halted);
	EXPECT_FALSE(halted);
	EXPECT_EQ(bp.acpi_rsdp_address, 0xF0010u);
	EXPECT_EQ(bp.stale_marker, 0);
	EXPECT_EQ(bp.hdr.load_alignment, 0x200000u);
}

} // namespace
