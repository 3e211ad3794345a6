// Host tests of the formatter's %p extensions: one row per form with its bad-argument text, and
// the forms that read the current task, the context and the neighbours' records (host fakes).
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>
#include <string>

#include <zantor/err.h>
#include <zantor/ioport.h>
#include <zantor/pointer_hash.h>
#include <zantor/preempt.h>
#include <zantor/rtc.h>
#include <zantor/sprintf.h>

#include "shim/format_shim.h"
#include "shim/shim.h"

namespace {

std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list args;

	va_start(args, fmt);
	zk::vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	return buf;
}

class PointerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_format_reset();
		kptr_restrict = 0;
	}
	void TearDown() override { kptr_restrict = 0; }
};

void *const bad_low = (void *)16;
void *const bad_err = ERR_PTR(-5);

TEST_F(PointerTest, PlainAndRawPointers)
{
	int object;

	EXPECT_EQ(kfmt("%p", &object), "(ptrval)");
	EXPECT_EQ(kfmt("%12p|", &object), "(ptrval)|");
	EXPECT_EQ(kfmt("%p", nullptr), "00000000");
	EXPECT_EQ(kfmt("%p", ERR_PTR(-12)), "fffffff4");
	EXPECT_EQ(kfmt("%px", (void *)0xc0001234), "c0001234");
	EXPECT_EQ(kfmt("%px", (void *)0x12), "00000012");
	EXPECT_EQ(kfmt("%12px|", (void *)0xc0001234), "    c0001234|");
	EXPECT_EQ(kfmt("%-10px|", (void *)0xab), "ab        |");
	EXPECT_EQ(kfmt("%pZ", &object), "(ptrval)");
	EXPECT_EQ(kfmt("%p!", &object), "(ptrval)!");
}

TEST_F(PointerTest, RestrictedPointerByPolicyTaskAndContext)
{
	void *p = (void *)0xc1234560;
	struct row {
		int restrict_level;
		bool capable;
		u32 uid, euid, gid, egid;
		unsigned int context;
		const char *want;
	} rows[] = {
		{ 0, false, 0, 0, 0, 0, 0, "(ptrval)" },
		{ 1, true, 5, 5, 6, 6, 0, "c1234560" },
		{ 1, false, 5, 5, 6, 6, 0, "00000000" },
		{ 1, true, 5, 7, 6, 6, 0, "00000000" },
		{ 1, true, 5, 5, 6, 8, 0, "00000000" },
		{ 1, true, 5, 5, 6, 6, HARDIRQ_OFFSET, "pK-error" },
		{ 1, true, 5, 5, 6, 6, SOFTIRQ_OFFSET, "pK-error" },
		{ 1, true, 5, 5, 6, 6, NMI_OFFSET, "pK-error" },
		// Bottom halves merely disabled are still task context.
		{ 1, true, 5, 5, 6, 6, SOFTIRQ_DISABLE_OFFSET, "c1234560" },
		{ 2, true, 0, 0, 0, 0, 0, "00000000" },
		{ 3, true, 0, 0, 0, 0, 0, "00000000" },
	};
	for (const row &r : rows) {
		kptr_restrict = r.restrict_level;
		shim_set_capability(r.capable);
		shim_set_ids(r.uid, r.gid, r.euid, r.egid);
		if (r.context)
			preempt_count_add(static_cast<int>(r.context));
		EXPECT_EQ(kfmt("%pK", p), r.want) << r.restrict_level << " " << r.context;
		if (r.context)
			preempt_count_sub(static_cast<int>(r.context));
	}
	kptr_restrict = 1;
	preempt_count_add(HARDIRQ_OFFSET);
	EXPECT_EQ(kfmt("%12pK|", p), "    pK-error|");
	// The forced width of 8 still pads what the precision leaves.
	EXPECT_EQ(kfmt("%.3pK", p), "     pK-");
	preempt_count_sub(HARDIRQ_OFFSET);
}

TEST_F(PointerTest, Symbols)
{
	static const shim_symbol table[] = { { 0xc0100000, 0x40, "start_kernel" } };
	shim_set_symbols(table, 1);

	EXPECT_EQ(kfmt("%pS", (void *)0xc0100010), "start_kernel+0x10/0x40");
	EXPECT_EQ(kfmt("%pSR", (void *)0xc0100010), "start_kernel+0x10/0x40");
	EXPECT_EQ(kfmt("%ps", (void *)0xc0100010), "start_kernel");
	EXPECT_EQ(kfmt("%pSb", (void *)0xc0100010), "start_kernel+0x10/0x40 [build-id]");
	EXPECT_EQ(kfmt("%pSRb", (void *)0xc0100010), "start_kernel+0x10/0x40 [build-id]");
	// A return address just past the function's end still names it.
	EXPECT_EQ(kfmt("%pB", (void *)0xc0100040), "start_kernel+0x40/0x40");
	EXPECT_EQ(kfmt("%pS", (void *)0xc0100040), "0xc0100040");
	EXPECT_EQ(kfmt("%pBb", (void *)0xc0100001), "start_kernel+0x1/0x40 [build-id]");
	EXPECT_EQ(kfmt("%-16ps|", (void *)0xc0100000), "start_kernel    |");
}

TEST_F(PointerTest, ErrorPointersAndStrings)
{
	int object;

	EXPECT_EQ(kfmt("%pe", ERR_PTR(-22)), "EINVAL");
	EXPECT_EQ(kfmt("%pe", ERR_PTR(-12)), "ENOMEM");
	EXPECT_EQ(kfmt("%pe", ERR_PTR(-1234)), "-1234");
	EXPECT_EQ(kfmt("%pe", &object), "(ptrval)");
	EXPECT_EQ(kfmt("%pe", nullptr), "00000000");
	EXPECT_EQ(kfmt("%8pe|", ERR_PTR(-2)), "  ENOENT|");
	EXPECT_EQ(kfmt("%pks %pus", "kernel", "user"), "kernel user");
	EXPECT_EQ(kfmt("%pks", nullptr), "(null)");
	EXPECT_EQ(kfmt("%pkx", "x"), "(einval)");
	EXPECT_EQ(kfmt("%pO %pOF", nullptr, nullptr), "(%pO?) (%pOF?)");
	EXPECT_EQ(kfmt("%pfx", &object), "(%pf?)");
}

TEST_F(PointerTest, RustFormatWarnsOnce)
{
	EXPECT_EQ(kfmt("%pA", nullptr), "(%pA?)");
	EXPECT_EQ(kfmt("%pA", nullptr), "(%pA?)");
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "Please remove %pA from non-Rust code\n");
}

TEST_F(PointerTest, NestedFormat)
{
	struct {
		std::string operator()(const char *outer, const char *inner, ...)
		{
			va_list args;
			va_start(args, inner);
			struct format_with_args record = { inner, &args };
			std::string s = kfmt(outer, &record, 99);
			va_end(args);
			return s;
		}
	} nested;

	EXPECT_EQ(nested("<%pV> %d", "%s=%d", "x", 5), "<x=5> 99");
	EXPECT_EQ(kfmt("%pV", nullptr), "(null)");
	char small[6];
	va_list none;
	struct format_with_args record = { "abcdefgh", &none };
	EXPECT_EQ(zk::snprintf(small, sizeof(small), "12%pV", &record), 10);
	EXPECT_STREQ(small, "12abc");
}

TEST_F(PointerTest, AddressesAndFeatureWords)
{
	const u32 phys = 0x1234abcd;
	const u64 features = 0xabc;

	EXPECT_EQ(kfmt("%pa", &phys), "0x1234abcd");
	EXPECT_EQ(kfmt("%pap %pad", &phys, &phys), "0x1234abcd 0x1234abcd");
	EXPECT_EQ(kfmt("%20pa|%.2pa", &phys, &phys), "0x1234abcd|0x1234abcd");
	EXPECT_EQ(kfmt("%pa", nullptr), "(null)");
	EXPECT_EQ(kfmt("%pNF", &features), "0x0000000000000abc");
	EXPECT_EQ(kfmt("%pNx", &features), "(%pN?)");
	EXPECT_EQ(kfmt("%pNF", bad_low), "(efault)");
}

TEST_F(PointerTest, Ipv4AndIpv6)
{
	const u8 quad[4] = { 1, 2, 3, 4 };
	const u8 loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
	const u8 mapped[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4 };
	const u8 isatap[16] = { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 192, 168, 1, 1 };
	const u8 isatap_global[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0x02, 0, 0x5e, 0xfe, 10, 0, 0, 1 };
	const u8 runs[16] = { 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1 };
	const u8 tie[16] = { 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x12, 0x34 };
	const u8 single[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1 };
	const u8 mixed[16] = { 0x20, 0x01, 0x0d, 0xb8, 0x0a, 0xbc, 0, 0, 0, 0, 0, 0, 0x0f, 0xff, 0, 0 };

	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%pI4", quad), "1.2.3.4" },
		{ kfmt("%pI4n %pI4b", quad, quad), "1.2.3.4 1.2.3.4" },
		{ kfmt("%pi4", quad), "001.002.003.004" },
		{ kfmt("%pI4h %pI4l", quad, quad), "4.3.2.1 4.3.2.1" },
		{ kfmt("%18pI4|", quad), "           1.2.3.4|" },
		{ kfmt("%pI6", loopback), "0000:0000:0000:0000:0000:0000:0000:0001" },
		{ kfmt("%pi6", loopback), "00000000000000000000000000000001" },
		{ kfmt("%pI6c", loopback), "::1" },
		{ kfmt("%pI6c", mapped), "::ffff:1.2.3.4" },
		{ kfmt("%pI6c", isatap), "fe80::5efe:192.168.1.1" },
		{ kfmt("%pI6c", isatap_global), "2001:db8::200:5efe:10.0.0.1" },
		{ kfmt("%pI6c", runs), "1:0:0:1::1" },
		{ kfmt("%pI6c", tie), "1::1:0:0:1:1234" },
		{ kfmt("%pI6c", single), "2001:db8:0:1:1:1:1:1" },
		{ kfmt("%pI6c", mixed), "2001:db8:abc::fff:0" },
		{ kfmt("%pI4", nullptr), "(null)" },
		{ kfmt("%pI6c", bad_err), "(efault)" },
		{ kfmt("%pIx", quad), "(%pI?)" },
		{ kfmt("%pi5", quad), "(%pi?)" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
}

TEST_F(PointerTest, SocketAddresses)
{
	struct {
		u16 family, port;
		u8 addr[4];
		u8 zero[8];
	} v4 = { 2, __builtin_bswap16(80), { 10, 0, 0, 1 }, {} };
	struct {
		u16 family, port;
		u32 flowinfo;
		u8 addr[16];
		u32 scope_id;
	} v6 = { 10, __builtin_bswap16(80), __builtin_bswap32(0xf1234567), { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, 3 };
	u16 other = 1;

	EXPECT_EQ(kfmt("%pIS", &v4), "10.0.0.1");
	EXPECT_EQ(kfmt("%pISp", &v4), "10.0.0.1:80");
	EXPECT_EQ(kfmt("%piSp", &v4), "010.000.000.001:80");
	EXPECT_EQ(kfmt("%pISph", &v4), "1.0.0.10:80");
	EXPECT_EQ(kfmt("%pISpc", &v6), "[::1]:80");
	EXPECT_EQ(kfmt("%pISc", &v6), "::1");
	EXPECT_EQ(kfmt("%pIS", &v6), "0000:0000:0000:0000:0000:0000:0000:0001");
	EXPECT_EQ(kfmt("%piSc", &v6), "00000000000000000000000000000001");
	EXPECT_EQ(kfmt("%pISpfsc", &v6), "[::1]:80/19088743%3");
	EXPECT_EQ(kfmt("%pISp1c", &v6), "[0000:0000:0000:0000:0000:0000:0000:0001]:80");
	EXPECT_EQ(kfmt("%pIS", &other), "(einval)");
	// A huge width on the numbers cannot overrun the composition area; it only cuts the text.
	const std::string wide = kfmt("%80pISpfsc", &v6);
	EXPECT_EQ(wide.size(), 80u);
}

TEST_F(PointerTest, HardwareAddressesAndUuids)
{
	const u8 mac[6] = { 0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc };
	const u8 uuid[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
			      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%pM", mac), "00:1b:21:aa:bb:cc" },
		{ kfmt("%pMR", mac), "cc:bb:aa:21:1b:00" },
		{ kfmt("%pMF", mac), "00-1b-21-aa-bb-cc" },
		{ kfmt("%pm", mac), "001b21aabbcc" },
		{ kfmt("%pmR", mac), "ccbbaa211b00" },
		{ kfmt("%pM", nullptr), "(null)" },
		{ kfmt("%pU", uuid), "00112233-4455-6677-8899-aabbccddeeff" },
		{ kfmt("%pUb", uuid), "00112233-4455-6677-8899-aabbccddeeff" },
		{ kfmt("%pUB", uuid), "00112233-4455-6677-8899-AABBCCDDEEFF" },
		{ kfmt("%pUl", uuid), "33221100-5544-7766-8899-aabbccddeeff" },
		{ kfmt("%pUL", uuid), "33221100-5544-7766-8899-AABBCCDDEEFF" },
		{ kfmt("%pU", bad_low), "(efault)" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
}

TEST_F(PointerTest, HexBuffers)
{
	u8 bytes[100];
	for (int i = 0; i < 100; i++)
		bytes[i] = static_cast<u8>(i);

	std::string want64;
	for (int i = 0; i < 64; i++) {
		char pair[4];
		::snprintf(pair, sizeof(pair), "%02x", i);
		want64 += (i ? " " : "") + std::string(pair);
	}
	EXPECT_EQ(kfmt("%*ph", 100, bytes), want64);
	EXPECT_EQ(kfmt("[%*ph]", 0, bytes), "[]");
	EXPECT_EQ(kfmt("[%*ph]", 0, nullptr), "[]");
	EXPECT_EQ(kfmt("%ph", bytes + 10), "0a");
	EXPECT_EQ(kfmt("%*ph", 3, bytes + 10), "0a 0b 0c");
	EXPECT_EQ(kfmt("%*phC", 3, bytes + 10), "0a:0b:0c");
	EXPECT_EQ(kfmt("%*phD", 3, bytes + 10), "0a-0b-0c");
	EXPECT_EQ(kfmt("%*phN", 3, bytes + 10), "0a0b0c");
	EXPECT_EQ(kfmt("%*phQ", 2, bytes + 10), "0a 0b");
	EXPECT_EQ(kfmt("%*ph", 2, nullptr), "(null)");
}

TEST_F(PointerTest, EscapedBuffers)
{
	const char data[] = "a\tb\"\x80\x01\\";
	const int len = sizeof(data) - 1;

	// Without letters, printable characters (quote and backslash among them) pass unescaped.
	EXPECT_EQ(kfmt("%*pE", len, data), "a\\tb\"\\200\\001\\");
	EXPECT_EQ(kfmt("%*pEs", len, data), "a\\tb\"\x80\x01\\");
	EXPECT_EQ(kfmt("%*pEh", len, data), "\\x61\\x09\\x62\\x22\\x80\\x01\\x5c");
	EXPECT_EQ(kfmt("%*pEo", len, data), "\\141\\011\\142\\042\\200\\001\\134");
	EXPECT_EQ(kfmt("%*pEc", len, data), "a\tb\\\"\x80\x01\\\\");
	EXPECT_EQ(kfmt("%*pEn", 2, "\0a"), "\\0a");
	EXPECT_EQ(kfmt("%pE", data + 1), "\\t");
	EXPECT_EQ(kfmt("[%*pE]", 0, data), "[]");
	EXPECT_EQ(kfmt("%*pE", 2, nullptr), "(null)");

	// Cut at the buffer, still counting the whole escaped length.
	char small[4];
	EXPECT_EQ(zk::snprintf(small, sizeof(small), "%*pEh", 2, "ab"), 8);
	EXPECT_STREQ(small, "\\x6");
}

TEST_F(PointerTest, Bitmaps)
{
	const unsigned long map[2] = { 0xdeadbeef, 0xab };
	const unsigned long list[3] = { 0x0000010f, 0x80000001, 0xffffffff };
	const unsigned long none[1] = { 0 };

	EXPECT_EQ(kfmt("%*pb", 40, map), "ab,deadbeef");
	EXPECT_EQ(kfmt("%*pb", 36, map), "b,deadbeef");
	EXPECT_EQ(kfmt("%*pb", 64, map), "000000ab,deadbeef");
	EXPECT_EQ(kfmt("%*pb", 8, map), "ef");
	EXPECT_EQ(kfmt("%*pb", 5, map), "0f");
	EXPECT_EQ(kfmt("[%*pb]", 0, map), "[]");
	EXPECT_EQ(kfmt("%*pbl", 16, list), "0-3,8");
	EXPECT_EQ(kfmt("%*pbl", 96, list), "0-3,8,32,63-95");
	EXPECT_EQ(kfmt("%*pbl", 70, list), "0-3,8,32,63-69");
	EXPECT_EQ(kfmt("%*pbl", 33, list), "0-3,8,32");
	EXPECT_EQ(kfmt("[%*pbl]", 32, none), "[]");
	// The bit count is the field width, so the error text is padded to it.
	EXPECT_EQ(kfmt("%*pbl", 8, nullptr), "  (null)");
}

TEST_F(PointerTest, Resources)
{
	struct resource mem = { 0xa0000, 0xbffff, "video", IORESOURCE_MEM | IORESOURCE_PREFETCH };
	struct resource all = { 0x1000, 0x1fff, "bar", IORESOURCE_MEM | IORESOURCE_MEM_64 |
				IORESOURCE_PREFETCH | IORESOURCE_WINDOW | IORESOURCE_DISABLED };
	struct resource io = { 0x60, 0x64, "keyboard", IORESOURCE_IO };
	struct resource irq = { 5, 5, "irq", IORESOURCE_IRQ };
	struct resource dma = { 1, 3, "dma", IORESOURCE_DMA };
	struct resource bus = { 0, 0xff, "bus", IORESOURCE_BUS };
	struct resource unset = { 0, 0xfff, "unset", IORESOURCE_MEM | IORESOURCE_UNSET };
	struct resource untyped = { 0, 0xfff, "?", 0x4 };
	struct resource huge = { 0, 0xffffffff, "all", IORESOURCE_MEM | IORESOURCE_UNSET };
	const u64 range[2] = { 0x1000, 0x1fff };
	const u64 point[2] = { 0x1000, 0x1000 };

	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%pR", &mem), "[mem 0x000a0000-0x000bffff pref]" },
		{ kfmt("%pR", &all), "[mem 0x00001000-0x00001fff 64bit pref window disabled]" },
		{ kfmt("%pR", &io), "[io  0x0060-0x0064]" },
		{ kfmt("%pR", &irq), "[irq 5]" },
		{ kfmt("%pR", &dma), "[dma 1-3]" },
		{ kfmt("%pR", &bus), "[bus 00-ff]" },
		{ kfmt("%pR", &unset), "[mem size 0x00001000]" },
		{ kfmt("%pR", &huge), "[mem size 0x100000000]" },
		{ kfmt("%pR", &untyped), "[??? 0x00000000-0x00000fff flags 0x4]" },
		{ kfmt("%pr", &mem), "[mem 0x000a0000-0x000bffff flags 0x2200]" },
		{ kfmt("%pr", &unset), "[mem 0x00000000-0x00000fff flags 0x20000200]" },
		{ kfmt("%.8pR|%12pR|", &irq, &irq), "[irq 5]|     [irq 5]|" },
		{ kfmt("%.4pR", &mem), "[mem" },
		{ kfmt("%pR", nullptr), "(null)" },
		{ kfmt("%.3pR", nullptr), "(nu" },
		{ kfmt("%10pR|", bad_err), "  (efault)|" },
		{ kfmt("%pra", range), "[range 0x0000000000001000-0x0000000000001fff]" },
		{ kfmt("%pra", point), "[range 0x0000000000001000]" },
		{ kfmt("%pra", nullptr), "(null)" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
}

TEST_F(PointerTest, NamesOfEntriesFilesDevicesClocksAndNodes)
{
	struct dentry root = { &root, "/" };
	struct dentry etc = { &root, "etc" };
	struct dentry dir = { &etc, "ssh" };
	struct dentry leaf = { &dir, "config" };
	struct dentry orphan = { nullptr, "orphan" };
	struct file f = { &leaf };
	struct disk_record sda = { "sda" }, nvme = { "nvme0n1" };
	struct bdev_record whole = { &sda, 0 }, part = { &sda, 1 }, npart = { &nvme, 2 };
	struct clk clock = { "osc24m" };
	struct fwnode_handle top = { nullptr, "", "", 0 };
	struct fwnode_handle mid = { &top, "soc", "/", 0 };
	struct fwnode_handle dev = { &mid, "uart@1000", "/", 0 };

	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%pd", &leaf), "config" },
		{ kfmt("%pd2", &etc), "/etc" },
		{ kfmt("%pd3", &leaf), "etc/ssh/config" },
		{ kfmt("%pd4", &leaf), "/etc/ssh/config" },
		{ kfmt("%pd4", &dir), "/etc/ssh" },
		{ kfmt("%pd", &root), "/" },
		{ kfmt("%pd2", &root), "/" },
		{ kfmt("%.6pd3", &leaf), "etc/ss" },
		{ kfmt("%12pd2|", &dir), "     etc/ssh|" },
		{ kfmt("%pd2", &orphan), "(null)" },
		{ kfmt("%pd", nullptr), "(null)" },
		{ kfmt("%pD2", &f), "ssh/config" },
		{ kfmt("%pD", nullptr), "(null)" },
		{ kfmt("%pg", &whole), "sda" },
		{ kfmt("%pg", &part), "sda1" },
		{ kfmt("%pg", &npart), "nvme0n1p2" },
		{ kfmt("%8pg|", &part), "    sda1|" },
		{ kfmt("%pg", bad_low), "(efault)" },
		{ kfmt("%pC", &clock), "osc24m" },
		{ kfmt("%pC", nullptr), "(null)" },
		{ kfmt("%pfw", &dev), "/soc/uart@1000" },
		{ kfmt("%pfwf", &dev), "/soc/uart@1000" },
		{ kfmt("%pfwP", &dev), "uart@1000" },
		{ kfmt("%12pfwP|", &dev), "   uart@1000|" },
		{ kfmt("%pfw", nullptr), "(null)" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
	EXPECT_EQ(top.refs, 0);
	EXPECT_EQ(mid.refs, 0);
}

TEST_F(PointerTest, Times)
{
	const struct rtc_time tm = { 9, 5, 12, 29, 1, 124, 0, 0, 0 };
	const s64 seconds = 1709208309; // 2024-02-29 12:05:09 UTC

	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%ptR", &tm), "2024-02-29T12:05:09" },
		{ kfmt("%ptRs", &tm), "2024-02-29 12:05:09" },
		{ kfmt("%ptRd", &tm), "2024-02-29" },
		{ kfmt("%ptRt", &tm), "12:05:09" },
		{ kfmt("%ptRr", &tm), "0124-01-29T12:05:09" },
		{ kfmt("%ptRdr", &tm), "0124-01-29" },
		{ kfmt("%ptRsr", &tm), "0124-01-29 12:05:09" },
		{ kfmt("%ptT", &seconds), "2024-02-29T12:05:09" },
		{ kfmt("%ptTs", &seconds), "2024-02-29 12:05:09" },
		{ kfmt("%ptTt", &seconds), "12:05:09" },
		{ kfmt("%12ptRd|", &tm), "  2024-02-29|" },
		{ kfmt("%ptX", &tm), "(%pt?)" },
		{ kfmt("%ptR", nullptr), "(null)" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
}

TEST_F(PointerTest, FlagWords)
{
	const u32 page = 0x40000000u | 0x21;
	const u32 page_zero = 0;
	const u32 page_unknown = 0x80000000u | 0x200;
	const u32 gfp = 0xcc0 | 0x100 | 0x10000;
	const u32 gfp_zero = 0;
	const u32 vma = 0x3;

	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%pGp", &page), "0x40000021(locked|lru|zone=1)" },
		{ kfmt("%pGp", &page_zero), "0x0(zone=0)" },
		{ kfmt("%pGp", &page_unknown), "0x80000200(0x200|zone=2)" },
		{ kfmt("%pGg", &gfp), "GFP_KERNEL|__GFP_ZERO|0x10000" },
		{ kfmt("[%pGg]", &gfp_zero), "[]" },
		{ kfmt("%pGv", &vma), "read|write" },
		{ kfmt("%pGx", &vma), "(%pG?)" },
		{ kfmt("%pGg", nullptr), "(null)" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
}

TEST_F(PointerTest, FourCharacterCodes)
{
	const u32 nv12 = 0x3231564e;          // "NV12" in memory order
	const u32 nv12_be = 0x3231564e | 0x80000000u;
	const u32 odd = 0x00ff4120;

	struct row {
		std::string got;
		const char *want;
	} rows[] = {
		{ kfmt("%p4cc", &nv12), "NV12 little-endian (0x3231564e)" },
		{ kfmt("%p4cc", &nv12_be), "NV12 big-endian (0xb231564e)" },
		{ kfmt("%p4ch", &nv12), "21VN (0x3231564e)" },
		{ kfmt("%p4cl", &nv12), "21VN (0x3231564e)" },
		{ kfmt("%p4chR", &nv12), "NV12 (0x4e563132)" },
		{ kfmt("%p4cb", &nv12), "NV12 (0x4e563132)" },
		{ kfmt("%p4ch", &odd), "..A  (0x00ff4120)" },
		{ kfmt("%p4cx", &nv12), "(%p4?)" },
		{ kfmt("%p4x", &nv12), "(%p4?)" },
		{ kfmt("%p4x", nullptr), "(%p4?)" },
		{ kfmt("%p4cc", nullptr), "(null)" },
	};
	for (const row &r : rows)
		EXPECT_EQ(r.got, r.want);
}

} // namespace
