// The setup's memory rules: sizes from INT 15h E801 and the decompression-window check.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "memory_map.h"

namespace {

TEST(SetupMemory, E801)
{
	const struct {
		u16 ax, bx, cx, dx;
		bool stored;
		u32 kib;
	} rows[] = {
		{ 0x3c00, 0x0100, 0, 0, true, 0x7c00 },          // full below 16 MiB, 16 MiB above
		{ 0x1234, 0x5678, 0x3c00, 0x0100, true, 0x7c00 }, // CX/DX win when set
		{ 0x3c00, 0x0100, 0, 0x0001, true, 0 },          // DX alone is enough to prefer CX/DX
		{ 0x2000, 0xffff, 0, 0, true, 0x2000 },          // below 16 MiB only
		{ 0x3c00, 0xffff, 0, 0, true, 0x3c00 + 0xffffu * 64 },
		{ 0x3c01, 0x0100, 0, 0, false, 0 },              // nonsense: nothing stored
	};
	for (const auto &r : rows) {
		u32 kib = 0xdeadbeef;
		EXPECT_EQ(e801_ext_memory_kib(r.ax, r.bx, r.cx, r.dx, &kib), r.stored);
		EXPECT_EQ(kib, r.stored ? r.kib : 0xdeadbeefu);
	}
}

TEST(SetupMemory, WindowStart)
{
	EXPECT_EQ(decompression_window_start(0x100000, 0x200000), 0x1000000u);
	EXPECT_EQ(decompression_window_start(0x1000001, 0x200000), 0x1200000u);
	EXPECT_EQ(decompression_window_start(0x3000000, 0x2000000), 0x4000000u);
	// Rounding past 4 GiB stays a large address instead of wrapping to a small one.
	EXPECT_EQ(decompression_window_start(0xfff00000, 0x200000), 0x100000000ull);
	EXPECT_EQ(decompression_window_start(0x1100000, 0), 0x1100000u);
}

constexpr u32 MiB = 0x100000;

std::vector<e820_entry> qemu_map(u32 ram_mib)
{
	return {
		{ 0, 0x9fc00, E820_TYPE_RAM },
		{ 0x9fc00, 0x400, 2 },
		{ 0xf0000, 0x10000, 2 },
		{ MiB, static_cast<u64>(ram_mib) * MiB - 0x20000 - MiB, E820_TYPE_RAM },
		{ static_cast<u64>(ram_mib) * MiB - 0x20000, 0x20000, 2 },
		{ 0xfffc0000, 0x40000, 2 },
	};
}

TEST(SetupMemory, Window)
{
	const u32 window = 0x18c2000;
	const u64 start = 16 * MiB;
	const struct {
		const char *what;
		std::vector<e820_entry> map;
		u32 rd_addr, rd_len;
		decompression_window_verdict verdict;
	} rows[] = {
		{ "plenty", qemu_map(512), 0, 0, WINDOW_OK },
		{ "just enough", { { MiB, start + window - MiB, E820_TYPE_RAM } }, 0, 0, WINDOW_OK },
		{ "one byte short", { { MiB, start + window - MiB - 1, E820_TYPE_RAM } }, 0, 0,
		  WINDOW_NO_MEMORY },
		{ "below window size + 16 MiB", qemu_map(16 + 0x18c2000 / MiB), 0, 0, WINDOW_NO_MEMORY },
		{ "not RAM", { { MiB, 1024 * MiB, 2 } }, 0, 0, WINDOW_NO_MEMORY },
		// Two touching RAM entries are not one: the window must lie in a single entry.
		{ "split", { { MiB, 31 * MiB, E820_TYPE_RAM }, { 32 * MiB, 480 * MiB, E820_TYPE_RAM } },
		  0, 0, WINDOW_NO_MEMORY },
		{ "no map", {}, 0, 0, WINDOW_NO_MEMORY },
		// Firmware nonsense must not wrap into a match.
		{ "wrapping entry", { { 0xffffffffffff0000ull, 0x20000, E820_TYPE_RAM } }, 0, 0,
		  WINDOW_NO_MEMORY },
		{ "ramdisk at the top", qemu_map(512), 500 * MiB, 10 * MiB, WINDOW_OK },
		{ "ramdisk over the window end", qemu_map(48), 40 * MiB, 7 * MiB,
		  WINDOW_RAMDISK_OVERLAP },
		{ "ramdisk right after the window", qemu_map(512), static_cast<u32>(start + window),
		  MiB, WINDOW_OK },
		{ "ramdisk ending at the window start", qemu_map(512), 15 * MiB, MiB, WINDOW_OK },
		{ "ramdisk inside the window", qemu_map(512), 17 * MiB, MiB, WINDOW_RAMDISK_OVERLAP },
		{ "empty ramdisk inside", qemu_map(512), 17 * MiB, 0, WINDOW_OK },
		{ "ramdisk past 4 GiB edge", qemu_map(512), 0xfff00000, 0x200000, WINDOW_OK },
	};
	for (const auto &r : rows)
		EXPECT_EQ(check_window(r.map.data(), r.map.size(), start, window, r.rd_addr, r.rd_len),
			  r.verdict) << r.what;
}

}  // namespace

namespace {

// A BIOS that hands out `entries` in turn, with a wrong signature on call number bad_call
// (1-based; 0: never) and the carry flag on call number carry_call.
struct fake_e820 {
	std::vector<e820_entry> entries;
	unsigned int bad_call = 0;
	unsigned int carry_call = 0;
	unsigned int calls = 0;
	bool last_reports_zero = true;

	e820_reply operator()(u32 continuation, e820_entry *out)
	{
		calls++;
		EXPECT_EQ(continuation, calls - 1);   // the loop passes back what we returned
		if (calls == carry_call)
			return { E820_SMAP, 0x55, true };
		*out = entries[(calls - 1) % entries.size()];
		bool last = last_reports_zero && calls == entries.size();
		return { calls == bad_call ? 0u : E820_SMAP, last ? 0 : calls, false };
	}
};

TEST(SetupMemory, E820Collect)
{
	e820_entry list[E820_MAX_ENTRIES];
	const auto map = qemu_map(512);

	fake_e820 good{ map };
	EXPECT_EQ(e820_collect(std::ref(good), list), map.size());
	EXPECT_EQ(list[3].addr, MiB);
	EXPECT_EQ(list[5].addr, 0xfffc0000u);

	fake_e820 bad_third{ map, 3 };
	EXPECT_EQ(e820_collect(std::ref(bad_third), list), 0u);   // everything is discarded

	fake_e820 carry_third{ map, 0, 3 };
	EXPECT_EQ(e820_collect(std::ref(carry_third), list), 2u); // the list ends, entries kept

	// A BIOS whose continuation never ends fills at most the table.
	fake_e820 endless{ map };
	endless.last_reports_zero = false;
	EXPECT_EQ(e820_collect(std::ref(endless), list), E820_MAX_ENTRIES);
	EXPECT_EQ(endless.calls, E820_MAX_ENTRIES);
}

}  // namespace
