// The firmware memory map: clean-up of bad firmware tables, intake with its fallback, the
// command-line edits, the hand-over to the block allocator and the range queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zantor/errno.h>
#include <zantor/memblock.h>

// The host's own <asm/e820.h> and <asm/setup.h> come first on the system path.
#include "../../../arch/x86/include/asm/e820.h"
extern "C" struct boot_params boot_params;

#include "panic_log.h"
#include "shim/shim.h"

namespace {

constexpr u64 K = 1024, M = 1024 * K, G = 1024 * M;

struct range {
	u64 addr, size;
	u32 type;
	bool operator==(const range &o) const { return addr == o.addr && size == o.size && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const range &r)
{
	return os << std::hex << "{0x" << r.addr << ", 0x" << r.size << ", " << std::dec << r.type << "}";
}

void load(struct e820_map_table *t, const std::vector<range> &rs)
{
	t->nr_entries = 0;
	for (const range &r : rs)
		t->entries[t->nr_entries++] = { r.addr, r.size, r.type };
}

std::vector<range> entries(const struct e820_map_table *t)
{
	std::vector<range> out;
	for (u32 i = 0; i < t->nr_entries; i++)
		out.push_back({ t->entries[i].addr, t->entries[i].size, t->entries[i].type });
	return out;
}

class E820 : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		e820_reset_for_test();
		memblock_reset_for_test();
		memset(&boot_params, 0, sizeof(boot_params));
	}
};

struct sanitize_row {
	const char *name;
	std::vector<range> in, out;
};

TEST_F(E820, SanitizeRows)
{
	const std::vector<sanitize_row> rows = {
		{ "reserved inside RAM splits it",
		  { { 0, 16 * M, 1 }, { 8 * M, 1 * M, 2 } },
		  { { 0, 8 * M, 1 }, { 8 * M, 1 * M, 2 }, { 9 * M, 7 * M, 1 } } },
		{ "adjacent type 12 stay apart", { { 0, 1 * M, 12 }, { 1 * M, 1 * M, 12 } },
		  { { 0, 1 * M, 12 }, { 1 * M, 1 * M, 12 } } },
		{ "adjacent soft reserved stay apart",
		  { { 0, 1 * M, E820_TYPE_SOFT_RESERVED }, { 1 * M, 1 * M, E820_TYPE_SOFT_RESERVED } },
		  { { 0, 1 * M, E820_TYPE_SOFT_RESERVED }, { 1 * M, 1 * M, E820_TYPE_SOFT_RESERVED } } },
		{ "adjacent RAM merges", { { 0, 1 * M, 1 }, { 1 * M, 1 * M, 1 } }, { { 0, 2 * M, 1 } } },
		{ "out of order and duplicated",
		  { { 2 * M, 2 * M, 1 }, { 0x9F000, 0x1000, 2 }, { 0, 0x9F000, 1 }, { 2 * M, 2 * M, 1 } },
		  { { 0, 0x9F000, 1 }, { 0x9F000, 0x1000, 2 }, { 2 * M, 2 * M, 1 } } },
		{ "zero-sized entries vanish", { { 0, 0, 2 }, { 1 * M, 1 * M, 1 }, { 5 * M, 0, 1 } },
		  { { 1 * M, 1 * M, 1 } } },
		{ "partial overlap: higher type wins", { { 0, 4 * M, 1 }, { 3 * M, 2 * M, 3 } },
		  { { 0, 3 * M, 1 }, { 3 * M, 2 * M, 3 } } },
		{ "RAM inside reserved disappears", { { 0, 4 * M, 2 }, { 1 * M, 1 * M, 1 } },
		  { { 0, 4 * M, 2 } } },
		{ "range above 4 GiB kept", { { 0, 1 * M, 1 }, { 4 * G, 1 * G, 1 } },
		  { { 0, 1 * M, 1 }, { 4 * G, 1 * G, 1 } } },
	};
	for (const sanitize_row &row : rows) {
		load(e820_work_table, row.in);
		EXPECT_EQ(e820_table_sanitize(e820_work_table), 0) << row.name;
		EXPECT_EQ(entries(e820_work_table), row.out) << row.name;
	}
}

TEST_F(E820, SanitizeRefusesShortOrOverflowingTables)
{
	const std::vector<std::vector<range>> rows = {
		{},
		{ { 0, 1 * M, 1 } },
		{ { 0, 1 * M, 1 }, { ~0ULL - 10, 100, 2 } },
	};
	for (const auto &row : rows) {
		load(e820_work_table, row);
		EXPECT_EQ(e820_table_sanitize(e820_work_table), -1);
		EXPECT_EQ(entries(e820_work_table), row);
	}
}

TEST_F(E820, ADroppedEntryBeyondTheTableLogsIt)
{
	for (u32 i = 0; i < E820_MAX_ENTRIES_KERNEL; i++)
		e820_range_add(i * 2 * M, M, 1);
	EXPECT_EQ(log_count("too many entries"), 0u);
	e820_range_add(0x40000000, 0x1000, 1);
	EXPECT_EQ(e820_work_table->nr_entries, E820_MAX_ENTRIES_KERNEL);
	EXPECT_EQ(log_count("too many entries; ignoring [mem 0x40000000-0x40000fff]"), 1u);
}

TEST_F(E820, IntakeAndPrint)
{
	boot_params.e820_count = 3;
	boot_params.e820_list[0] = { 0, 0x9FC00, 1 };
	boot_params.e820_list[1] = { 0xF0000, 0x10000, 2 };
	boot_params.e820_list[2] = { 1 * M, 511 * M, 1 };
	e820_memory_setup();
	std::vector<range> want = { { 0, 0x9FC00, 1 }, { 0xF0000, 0x10000, 2 }, { 1 * M, 511 * M, 1 } };
	EXPECT_EQ(entries(e820_work_table), want);
	EXPECT_EQ(entries(e820_fw_table), want);
	EXPECT_EQ(entries(e820_table_kexec), want);
	auto lines = log_lines();
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[0], "BIOS-provided physical RAM map:");
	EXPECT_EQ(lines[1], "BIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable");
	EXPECT_EQ(lines[2], "BIOS-e820: [mem 0x00000000000f0000-0x00000000000fffff] reserved");
	EXPECT_EQ(lines[3], "BIOS-e820: [mem 0x0000000000100000-0x000000001fffffff] usable");
}

TEST_F(E820, TypeWords)
{
	load(e820_work_table, { { 0, 1, 3 }, { 1, 1, 4 }, { 2, 1, 5 }, { 3, 1, 7 }, { 4, 1, 12 },
				{ 5, 1, E820_TYPE_SOFT_RESERVED }, { 6, 1, 99 } });
	e820_table_print("x");
	auto lines = log_lines();
	const char *words[] = { "ACPI data", "ACPI NVS", "unusable", "persistent (type 7)",
				"persistent (type 12)", "soft reserved", "type 99" };
	ASSERT_EQ(lines.size(), 7u);
	for (size_t i = 0; i < 7; i++)
		EXPECT_EQ(lines[i].substr(lines[i].rfind("] ") + 2), words[i]);
}

struct fallback_row {
	const char *name;
	u8 count;
	u16 ext_88;
	u32 ext_e801;
	const char *label;
	u64 high_kib;
};

TEST_F(E820, IntakeFallsBackToTheLegacySizes)
{
	const fallback_row rows[] = {
		{ "no entries, e801 larger", 0, 1000, 2000, "BIOS-e801", 2000 },
		{ "one entry, 88 larger", 1, 3000, 2000, "BIOS-88", 3000 },
		{ "tie goes to e801", 0, 4096, 4096, "BIOS-e801", 4096 },
		{ "overflowing end aborts", 3, 64, 4096, "BIOS-e801", 4096 },
	};
	for (const fallback_row &row : rows) {
		SetUp();
		boot_params.e820_count = row.count;
		boot_params.screen_info.ext_mem_kib = row.ext_88;
		boot_params.ext_memory_kib = row.ext_e801;
		boot_params.e820_list[0] = { 0, 0x9FC00, 1 };
		boot_params.e820_list[1] = { ~0ULL - 0xFFF, 0x2000, 2 };
		boot_params.e820_list[2] = { 1 * M, 64 * M, 1 };
		EXPECT_STREQ(e820_memory_setup_from(&boot_params), row.label) << row.name;
		std::vector<range> want = { { 0, 0x9F000, 1 }, { 1 * M, row.high_kib * K, 1 } };
		EXPECT_EQ(entries(e820_work_table), want) << row.name;
	}
}

TEST_F(E820, UpdateAndRemove)
{
	load(e820_work_table, { { 0, 16 * M, 1 }, { 16 * M, 1 * M, 2 } });
	EXPECT_EQ(e820_range_update(4 * M, 1 * M, 1, 2), 1 * M);
	ASSERT_EQ(e820_table_sanitize(e820_work_table), 0);
	EXPECT_EQ(entries(e820_work_table),
		  (std::vector<range>{ { 0, 4 * M, 1 }, { 4 * M, 1 * M, 2 }, { 5 * M, 11 * M, 1 }, { 16 * M, 1 * M, 2 } }));
	// A range across the front of an entry moves its start.
	EXPECT_EQ(e820_range_update(15 * M, 2 * M, 2, 1), 1 * M + 0);
	EXPECT_EQ(e820_range_remove(0, 1 * M, 1, true), 1 * M);
	// Type-checked removal leaves other types alone; unchecked removal takes all.
	EXPECT_EQ(e820_range_remove(4 * M, 1 * M, 1, true), 0u);
	EXPECT_EQ(e820_range_remove(4 * M, 1 * M, 0, false), 1 * M);
	ASSERT_EQ(e820_table_sanitize(e820_work_table), 0);
	EXPECT_FALSE(e820__mapped_any(4 * M, 5 * M, 0));
	EXPECT_FALSE(e820__mapped_any(0, 1 * M, 0));
	EXPECT_TRUE(e820_mapped_all(1 * M, 4 * M, 1));
	EXPECT_NE(log_count("e820: update [mem 0x00400000-0x004fffff] usable ==> reserved"), 0u);
}

TEST_F(E820, MemOption)
{
	load(e820_work_table, { { 0, 0x9F000, 1 }, { 1 * M, 511 * M, 1 }, { 0xFFFC0000, 0x40000, 2 } });
	char zero[] = "0";
	EXPECT_EQ(e820_parse_mem(zero), -EINVAL);
	EXPECT_FALSE(e820_user_defined());
	EXPECT_EQ(e820_work_table->nr_entries, 3u);
	char size[] = "256M";
	EXPECT_EQ(e820_parse_mem(size), 0);
	e820_finish_parsing();
	EXPECT_EQ(entries(e820_work_table), (std::vector<range>{ { 0, 0x9F000, 1 }, { 1 * M, 255 * M, 1 },
								 { 0xFFFC0000, 0x40000, 2 } }));
	EXPECT_EQ(log_count("user-defined physical RAM map:"), 1u);
	EXPECT_EQ(log_count("user: [mem 0x0000000000100000-0x000000000fffffff] usable"), 1u);
}

TEST_F(E820, MemBelowMemoryInUseKeepsIt)
{
	load(e820_work_table, { { 0, 0x9F000, 1 }, { 1 * M, 511 * M, 1 } });
	e820_in_use_end_set(40 * M);
	char size[] = "16M";
	EXPECT_EQ(e820_parse_mem(size), 0);
	e820_finish_parsing();
	EXPECT_EQ(entries(e820_work_table), (std::vector<range>{ { 0, 0x9F000, 1 }, { 1 * M, 39 * M, 1 } }));
	EXPECT_EQ(log_count("e820: mem=0x1000000 would cut memory in use; keeping RAM up to 0x2800000"), 1u);
}

struct memmap_row {
	const char *arg;
	int ret;
	std::vector<range> out;
};

TEST_F(E820, MemmapOption)
{
	const std::vector<range> base = { { 0, 0x9F000, 1 }, { 1 * M, 511 * M, 1 } };
	const std::vector<memmap_row> rows = {
		{ "64M$0x10000000", 0, { { 0, 0x9F000, 1 }, { 1 * M, 255 * M, 1 }, { 256 * M, 64 * M, 2 }, { 320 * M, 192 * M, 1 } } },
		{ "16M@1G", 0, { { 0, 0x9F000, 1 }, { 1 * M, 511 * M, 1 }, { 1 * G, 16 * M, 1 } } },
		{ "1M#2M", 0, { { 0, 0x9F000, 1 }, { 1 * M, 1 * M, 1 }, { 2 * M, 1 * M, 3 }, { 3 * M, 509 * M, 1 } } },
		{ "1M!2M", 0, { { 0, 0x9F000, 1 }, { 1 * M, 1 * M, 1 }, { 2 * M, 1 * M, 12 }, { 3 * M, 509 * M, 1 } } },
		{ "128M", 0, { { 0, 0x9F000, 1 }, { 1 * M, 127 * M, 1 } } },
		{ "1M%2M-1+2", 0, { { 0, 0x9F000, 1 }, { 1 * M, 1 * M, 1 }, { 2 * M, 1 * M, 2 }, { 3 * M, 509 * M, 1 } } },
		{ "1M%2M-1", 0, { { 0, 0x9F000, 1 }, { 1 * M, 1 * M, 1 }, { 3 * M, 509 * M, 1 } } },
		{ "1M%0x20000000+2", 0, { { 0, 0x9F000, 1 }, { 1 * M, 511 * M, 1 }, { 512 * M, 1 * M, 2 } } },
		{ "1M%2M", 0, { { 0, 0x9F000, 1 }, { 1 * M, 1 * M, 1 }, { 3 * M, 509 * M, 1 } } },
		{ "1M@3Gjunk", -EINVAL, { { 0, 0x9F000, 1 }, { 1 * M, 511 * M, 1 }, { 3 * G, 1 * M, 1 } } },
		{ "garbage", -EINVAL, base },
		{ "1M%2M-1x", -EINVAL, base },
		{ "exactmap,1M@0,2M@4M", 0, { { 0, 1 * M, 1 }, { 4 * M, 2 * M, 1 } } },
	};
	for (const memmap_row &row : rows) {
		SetUp();
		load(e820_work_table, base);
		std::string arg = row.arg;
		EXPECT_EQ(e820_parse_memmap(arg.data()), row.ret) << row.arg;
		if (e820_user_defined())
			e820_finish_parsing();
		EXPECT_EQ(entries(e820_work_table), row.out) << row.arg;
	}
}

TEST_F(E820, ExactmapAloneStopsTheSystem)
{
	load(e820_work_table, { { 0, 0x9F000, 1 }, { 1 * M, 511 * M, 1 } });
	char arg[] = "exactmap";
	EXPECT_EQ(e820_parse_memmap(arg), 0);
	EXPECT_NE(panic_caught([] { e820_finish_parsing(); }), 0);
	EXPECT_EQ(log_count("Kernel panic - not syncing: Invalid user supplied memory map"), 1u);
}

TEST_F(E820, EndOfRamAndPciGap)
{
	// QEMU -m 512: RAM to 0x1FFE0000, the BIOS at the top of 4 GiB.
	load(e820_work_table, { { 0, 0x9FC00, 1 }, { 0x9FC00, 0x400, 2 }, { 0xF0000, 0x10000, 2 },
				{ 1 * M, 0x1FEE0000, 1 }, { 0x1FFE0000, 0x20000, 2 }, { 0xFEFFC000, 0x4000, 2 },
				{ 0xFFFC0000, 0x40000, 2 } });
	EXPECT_EQ(e820_end_of_ram_pfn(), 0x1FFE0ul);
	EXPECT_EQ(log_count("last_pfn = 0x1ffe0 max_arch_pfn = 0x100000"), 1u);
	e820_setup_pci_gap();
	EXPECT_EQ(pci_mem_start, 0x20000000ul);
	EXPECT_EQ(log_count("[mem 0x20000000-0xfeffbfff] available for PCI devices"), 1u);

	// RAM above 4 GiB: the end is clipped to the architectural limit.
	load(e820_work_table, { { 1 * M, 3 * G - 1 * M, 1 }, { 4 * G, 1 * G, 1 } });
	EXPECT_EQ(e820_end_of_ram_pfn(), 0xC0000ul);
	load(e820_work_table, { { 1 * M, 3 * G, 1 }, { 3 * G + 1 * M, 1 * G - 1 * M, 1 } });
	EXPECT_EQ(e820_end_of_ram_pfn(), 0x100000ul);

	// No 4 MiB hole below 4 GiB.
	shim_printk_clear();
	load(e820_work_table, { { 0, 4 * G - 2 * M, 1 }, { 4 * G - 2 * M, 2 * M, 2 } });
	e820_setup_pci_gap();
	EXPECT_EQ(pci_mem_start, 0x10000000ul);
	EXPECT_EQ(log_count("[mem 0x10000000-0x103fffff] available for PCI devices"), 1u);
}

TEST_F(E820, MemblockFeedSkipsRangesAbove4G)
{
	load(e820_work_table, { { 0, 0x9F000, 1 }, { 1 * M, 15 * M, 1 }, { 16 * M, 1 * M, E820_TYPE_SOFT_RESERVED },
				{ 0xC0000000, 0x40000000, 1 }, { 4 * G, 1 * G, 1 }, { 32 * M, 0x800, 1 } });
	e820_memblock_setup();
	ASSERT_EQ(memblock_memory.cnt, 2u);
	EXPECT_EQ(memblock_memory.regions[0].base, 0u);
	EXPECT_EQ(memblock_memory.regions[0].size, 0x9F000u);
	EXPECT_EQ(memblock_memory.regions[1].base, 1 * M);
	EXPECT_EQ(memblock_memory.regions[1].size, 15 * M);
	ASSERT_EQ(memblock_reserved.cnt, 1u);
	EXPECT_EQ(memblock_reserved.regions[0].base, 16 * M);
	EXPECT_EQ(memblock_get_current_limit(), 1 * M);
}

TEST_F(E820, AllocReservedMarksTheKexecTable)
{
	load(e820_work_table, { { 0, 0x9F000, 1 }, { 1 * M, 15 * M, 1 } });
	load(e820_table_kexec, { { 0, 0x9F000, 1 }, { 1 * M, 15 * M, 1 } });
	ASSERT_EQ(memblock_add(0, 0x9F000), 0);
	u64 addr = e820__memblock_alloc_reserved(0x1000, 0x1000);
	EXPECT_EQ(addr, 0x9E000u);
	EXPECT_EQ(entries(e820_table_kexec),
		  (std::vector<range>{ { 0, 0x9E000, 1 }, { 0x9E000, 0x1000, 2 }, { 1 * M, 15 * M, 1 } }));
	EXPECT_EQ(log_count("update e820_table_kexec for e820__memblock_alloc_reserved()"), 1u);
}

TEST_F(E820, RangeQueries)
{
	load(e820_work_table, { { 0, 1 * M, 1 }, { 1 * M, 1 * M, 1 }, { 2 * M, 1 * M, 2 } });
	load(e820_fw_table, { { 0, 4 * M, 1 } });
	EXPECT_TRUE(e820__mapped_any(2 * M - 1, 2 * M, 1));
	EXPECT_FALSE(e820__mapped_any(3 * M, 4 * M, 0));
	EXPECT_TRUE(e820__mapped_raw_any(3 * M, 4 * M, 1));
	EXPECT_TRUE(e820_mapped_all(0, 2 * M, 1));
	EXPECT_FALSE(e820_mapped_all(0, 3 * M, 1));
	EXPECT_TRUE(e820_mapped_all(0, 3 * M, 0));
	EXPECT_EQ(e820_entry_type_get(1 * M + 5, 2 * M), 1);
	EXPECT_EQ(e820_entry_type_get(2 * M, 3 * M), 2);
	EXPECT_EQ(e820_entry_type_get(2 * M, 3 * M + 1), -EINVAL);
}

TEST_F(E820, ExtendedMapIsMergedIn)
{
	boot_params.e820_count = 2;
	boot_params.e820_list[0] = { 0, 0x9FC00, 1 };
	boot_params.e820_list[1] = { 1 * M, 15 * M, 1 };
	e820_memory_setup();
	const struct e820_entry extra[] = { { 16 * M, 16 * M, 1 }, { 0xFEC00000, 0x1000, 2 } };
	shim_printk_clear();
	e820_memory_setup_extended(extra, sizeof(extra) + 7); // a partial trailing entry is ignored
	std::vector<range> want = { { 0, 0x9FC00, 1 }, { 1 * M, 31 * M, 1 }, { 0xFEC00000, 0x1000, 2 } };
	EXPECT_EQ(entries(e820_work_table), want);
	EXPECT_EQ(entries(e820_fw_table), want);
	EXPECT_EQ(log_count("extended physical RAM map:"), 1u);
	EXPECT_EQ(log_count("extended: [mem 0x0000000000100000-0x0000000001ffffff] usable"), 1u);
}

} // namespace
