// Kernel mappings on the host: cache-mode translation, user protections, the mmap layout and
// hint check, entry-area entries, the start-up area list, the /dev/mem policy, and ioremap /
// iounmap on bad input over a fake memory map.
#include <gtest/gtest.h>
#include <string.h>

#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include "../../../../arch/x86/include/asm/e820.h"
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <zantor/errno.h>
#include <zantor/memblock.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/vmalloc.h>

#include "kmap_shim.h"
#include "mem_policy.h"
#include "mm_internal.h"
#include "shim.h"

extern uintptr_t mm_host_direct_map_base;

TEST(KmapCacheMode, ProtectionBitsToMode)
{
	cachemode_tables_reset();
	struct {
		u32 prot;
		enum page_cache_mode mode;
	} rows[] = {
		{0x000, PCM_WB}, {0x008, PCM_UC_MINUS}, {0x010, PCM_UC_MINUS}, {0x018, PCM_UC},
		{0x080, PCM_WB}, {0x098, PCM_UC},       {0x163, PCM_WB},       {0x173, PCM_UC_MINUS},
	};
	for (const auto &r : rows)
		EXPECT_EQ(pgprot2cachemode(r.prot), r.mode) << std::hex << r.prot;
}

TEST(KmapCacheMode, ModeToBitsAndUpdate)
{
	cachemode_tables_reset();
	EXPECT_EQ(cachemode2protval(PCM_WB), 0u);
	EXPECT_EQ(cachemode2protval(PCM_WC), 0x10u);
	EXPECT_EQ(cachemode2protval(PCM_UC), 0x18u);
	EXPECT_FALSE(cachemode_wp_capable());
	// Slot 1 (PWT) becomes WC and slot 5 (PAT | PWT) WP: both directions follow.
	cachemode_table_update(1, PCM_WC);
	cachemode_table_update(5, PCM_WP);
	EXPECT_EQ(cachemode2protval(PCM_WC), _PAGE_PWT);
	EXPECT_EQ(pgprot2cachemode(_PAGE_PWT), PCM_WC);
	EXPECT_EQ(cachemode2protval(PCM_WP), _PAGE_PAT | _PAGE_PWT);
	EXPECT_TRUE(cachemode_wp_capable());
	cachemode_tables_reset();
}

TEST(KmapUserProt, TableRows)
{
	__supported_pte_mask = ~_PAGE_GLOBAL;
	struct {
		unsigned long flags;
		u32 prot;
	} rows[] = {
		{0, 0x120}, {1, 0x25}, {3, 0x25}, {7, 0x25}, {8, 0x120}, {9, 0x25},
		{10, 0x27}, {11, 0x27}, {13, 0x25}, {15, 0x27}, {0x17, 0x25},
	};
	for (const auto &r : rows)
		EXPECT_EQ(vm_get_page_prot(r.flags), r.prot) << r.flags;
}

TEST(KmapMmapLayout, BaseRows)
{
	constexpr u32 M = 1u << 20;
	struct {
		bool legacy;
		u32 stack;
		bool randomize;
		u32 rnd;
		u32 base;
		bool top_down;
	} rows[] = {
		{false, 8 * M, false, 0, 0xB8000000, true},           // the 128 MiB minimum gap
		{false, 0xFFFFFFFF, false, 0, 0x20000000, true},      // capped at 0xA0000000
		{false, 512 * M, false, 0, 0xC0000000 - 513 * M, true},
		{false, 8 * M, true, 0x1000000, 0xB7000000, true},
		{true, 8 * M, true, 0x1000000, 0x41000000, false},
		{true, 8 * M, false, 0x1000000, 0x40000000, false},   // no randomisation: no offset
	};
	for (const auto &r : rows) {
		struct mmap_layout l = mmap_layout_choose(r.legacy, r.stack, M, r.randomize, r.rnd);
		EXPECT_EQ(l.mmap_base, r.base) << std::hex << r.stack;
		EXPECT_EQ(l.top_down, r.top_down);
	}
}

TEST(KmapMmapLayout, AddressHint)
{
	EXPECT_FALSE(mmap_address_hint_valid(0xBFFFF000, 0x2000));
	EXPECT_TRUE(mmap_address_hint_valid(0x10000000, 0x1000));
	EXPECT_TRUE(mmap_address_hint_valid(0xBFFFE000, 0x2000));
	EXPECT_FALSE(mmap_address_hint_valid(0, 0xC0001000));
}

TEST(KmapEntryArea, EntryValues)
{
	constexpr u32 NO_GLOBAL = ~_PAGE_GLOBAL;
	__supported_pte_mask = NO_GLOBAL;
	EXPECT_EQ(cea_entry_value(0x1234567, 0x163, false), 0x1234063u);
	__supported_pte_mask = ~0u;
	EXPECT_EQ(cea_entry_value(0x1234000, 0x161, true), 0x1234161u);
	EXPECT_EQ(cea_entry_value(0x1234000, 0x063, true), 0x1234163u);
	// A not-present protection is taken as it is.
	EXPECT_EQ(cea_entry_value(0x1234000, 0x100, true), 0x1234100u);
}

// A fake direct map whose page 1 is the page table of the entry-area region.
alignas(4096) static u8 kmap_fake_memory[4 * 4096];

TEST(KmapEntryArea, SetWritesTheTableAndDropsTheLocalEntry)
{
	mm_host_direct_map_base = (uintptr_t)kmap_fake_memory;
	memset(kmap_fake_memory, 0, sizeof(kmap_fake_memory));
	u32 va = cpu_entry_area_address(1);
	master_page_directory[va >> 22] = 0x1000 | 0x63;
	feature_clear(&boot_cpu_data, X86_FEATURE_PGE);
	__supported_pte_mask = ~_PAGE_GLOBAL;
	shim_tlb_clear();

	cea_entry_set(va, 0x3456000, PAGE_KERNEL_PROT);

	u32 *table = (u32 *)(kmap_fake_memory + 0x1000);
	EXPECT_EQ(table[(va >> 12) & 0x3FF], 0x3456063u);
	ASSERT_EQ(shim_tlb_dropped().size(), 1u);
	EXPECT_EQ(shim_tlb_dropped()[0], va);
	EXPECT_EQ(va, 0xFF800000u + 0x1000 + 0x2B000);
	master_page_directory[va >> 22] = 0;
}

TEST(KmapEarlyAreas, PlacedInOrderAndUnlinked)
{
	high_memory = (void *)0xC8000000;  // the window starts at 0xC8800000
	static struct vm_struct a, b, c;
	a = {};
	b = {};
	c = {};
	a.size = 0x2000;
	b.size = 0x1000;
	c.size = 0x3000;
	ASSERT_EQ(vm_area_early_place(&a, 0x1000), 0);
	ASSERT_EQ(vm_area_early_place(&b, 0x4000), 0);
	EXPECT_EQ((uintptr_t)a.addr, 0xC8800000u);
	EXPECT_EQ((uintptr_t)b.addr, 0xC8804000u);
	// c fits in the gap that a's removal leaves.
	EXPECT_EQ(vm_area_early_unlink(a.addr), &a);
	ASSERT_EQ(vm_area_early_place(&c, 0x1000), 0);
	EXPECT_EQ((uintptr_t)c.addr, 0xC8800000u);
	EXPECT_EQ(vm_area_early_find((void *)0xC8804000), &b);
	EXPECT_EQ(vm_area_early_find((void *)0xC8801000), nullptr);
	EXPECT_EQ(vm_area_early_list, &c);
	// Nothing fits past the end of the window.
	static struct vm_struct huge;
	huge = {};
	huge.size = 0x40000000;
	EXPECT_EQ(vm_area_early_place(&huge, 0x1000), -ENOMEM);
	EXPECT_EQ(vm_area_early_place(&huge, 0x3000), -EINVAL);
	vm_area_early_unlink(b.addr);
	vm_area_early_unlink(c.addr);
	EXPECT_EQ(vm_area_early_list, nullptr);
}

class KmapIoremap : public ::testing::Test {
protected:
	static constexpr unsigned long NR_PAGES = 64;
	struct page_frame pages[NR_PAGES];

	void SetUp() override
	{
		shim_reset();
		shim_tlb_clear();
		e820_reset_for_test();
		e820_range_add(0, NR_PAGES * 4096, 1);
		memset(pages, 0, sizeof(pages));
		for (auto &p : pages)
			page_flag_set(&p, PG_reserved);
		mem_map = pages;
		max_mapnr = NR_PAGES;
		high_memory = (void *)0xC8000000;
		shim_printk_clear();
	}
	void TearDown() override
	{
		mem_map = nullptr;
		max_mapnr = 0;
	}
};

TEST_F(KmapIoremap, ZeroSizeAndWrapAreRefused)
{
	EXPECT_EQ(ioremap(0xFED00000, 0), nullptr);
	EXPECT_EQ(ioremap(0xFFFFF000, 0x2000), nullptr);
	EXPECT_EQ(ioremap_wc(0x1000, 0xFFFFF001), nullptr);
	// Ends exactly at 4 GiB without wrapping, but is larger than any window.
	EXPECT_EQ(ioremap_wc(0x1, 0xFFFFFFFF), nullptr);
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(KmapIoremap, UnreservedRamIsRefusedWithOneWarning)
{
	page_flag_clear(&pages[5], PG_reserved);
	EXPECT_FALSE(ioremap_range_is_ram(0x6000, 0x6FFF));  // reserved RAM may be mapped
	EXPECT_TRUE(ioremap_range_is_ram(0x4800, 0x5FFF));
	// Only whole pages inside the range are examined: part of the free page is not enough.
	EXPECT_FALSE(ioremap_range_is_ram(0x4800, 0x57FF));
	EXPECT_FALSE(ioremap_range_is_ram(0x5800, 0x6FFF));

	EXPECT_EQ(ioremap(0x5000, 0x1000), nullptr);
	EXPECT_EQ(ioremap_cache(0x4000, 0x3000), nullptr);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "ioremap on RAM at 0x00005000 - 0x00005fff\n");
}

TEST_F(KmapIoremap, RefusedModeGrants)
{
	struct {
		enum page_cache_mode req, got;
		bool refused;
	} rows[] = {
		{PCM_UC_MINUS, PCM_WB, true}, {PCM_WC, PCM_WB, true}, {PCM_WT, PCM_WB, true},
		{PCM_WT, PCM_WC, true},       {PCM_UC, PCM_WB, false}, {PCM_WC, PCM_UC_MINUS, false},
		{PCM_WB, PCM_UC_MINUS, false},
	};
	for (const auto &r : rows)
		EXPECT_EQ(ioremap_mode_refused(r.req, r.got), r.refused) << r.req << " " << r.got;
}

TEST_F(KmapIoremap, UnmapOfIsaAliasWarnsAndUnknownAddressIsReported)
{
	iounmap((void *)0xC00A0000);
	iounmap((void *)0xC00FFFFF);
	ASSERT_EQ(shim_warnings().size(), 2u);
	EXPECT_EQ(shim_warnings()[0].text, "iounmap() called for ISA range not obtained using ioremap()\n");

	iounmap((void *)0xD0000010);
	EXPECT_NE(shim_printk_text().find("iounmap: bad address"), std::string::npos);
	EXPECT_EQ(shim_tlb_range_flushes(), 0u);

	// Outside the window of areas: one warning, nothing else.
	shim_warnings_clear();
	iounmap((void *)0x1000);
	EXPECT_EQ(shim_warnings().size(), 1u);
}

TEST(KmapDevmem, PolicyRows)
{
	e820_reset_for_test();
	e820_range_add(0, 0x9F000 + 0x1000, 1);
	e820_range_add(0x100000, 0x1000000, 1);
	e820_range_add(0xFEC00000, 0x1000, 2);
	EXPECT_EQ(devmem_access_policy(0x9F), DEVMEM_READ_ZERO);
	EXPECT_EQ(devmem_access_policy(0x200), DEVMEM_DENY);
	EXPECT_EQ(devmem_access_policy(0xA0), DEVMEM_ALLOW);
	EXPECT_EQ(devmem_access_policy(0xFED00), DEVMEM_ALLOW);
	EXPECT_EQ(swapfile_max_pages(1000000, false, 36), 1000000u);
	EXPECT_EQ(swapfile_max_pages(1u << 30, true, 36), 1u << 23);
}

TEST(KmapDirectMap, RangeMappedRows)
{
	pfn_mapped_reset();
	pfn_mapped_add(0, 0x9F);
	pfn_mapped_add(0x100, 0x1000);
	pfn_mapped_add(0x1000, 0x2000);  // adjacent: one range
	EXPECT_TRUE(pfn_range_is_mapped(0x10, 0x9F));
	EXPECT_FALSE(pfn_range_is_mapped(0x90, 0x110));
	EXPECT_TRUE(pfn_range_is_mapped(0x100, 0x2000));
	EXPECT_FALSE(pfn_range_is_mapped(0x100, 0x2001));
	pfn_mapped_reset();
}

class KmapPgd : public ::testing::Test {
protected:
	static constexpr unsigned long NR_PAGES = 16;
	struct page_frame pages[NR_PAGES];

	void SetUp() override
	{
		static u8 *memory = (u8 *)aligned_alloc(4096, NR_PAGES * 4096);
		memset(memory, 0, NR_PAGES * 4096);
		memset(pages, 0, sizeof(pages));
		memset(master_page_directory, 0, sizeof(master_page_directory));
		mm_host_direct_map_base = (uintptr_t)memory;
		memblock_reset_for_test();
		ASSERT_EQ(memblock_add(0, NR_PAGES * 4096), 0);
		mem_map = pages;
		max_mapnr = NR_PAGES;
		high_memory = (void *)0xC8000000;
		shim_tlb_clear();
	}
	void TearDown() override
	{
		memset(master_page_directory, 0, sizeof(master_page_directory));
		mem_map = nullptr;
		max_mapnr = 0;
	}
};

TEST_F(KmapPgd, CopyGetsKernelHalfAndLaterKernelEntries)
{
	static struct mm_struct mm;
	master_page_directory[5] = 0x7063;          // user half: not copied
	master_page_directory[768] = 0x1000063;     // kernel half: copied
	u32 *pgd = pgd_alloc(&mm);
	ASSERT_NE(pgd, nullptr);
	EXPECT_EQ(pgd[5], 0u);
	EXPECT_EQ(pgd[768], 0x1000063u);
	EXPECT_EQ(pgd_owner(pgd), &mm);

	// A new page table in the window of areas reaches the copy; its entries sit in the table.
	ASSERT_EQ(kernel_range_map(0xD0000000, 0xFED00000, 0x2000, 0x173), 0);
	unsigned int idx = 0xD0000000 >> 22;
	ASSERT_NE(master_page_directory[idx], 0u);
	EXPECT_EQ(pgd[idx], master_page_directory[idx]);
	u32 *pte = kernel_pte_lookup(0xD0001000);
	ASSERT_NE(pte, nullptr);
	EXPECT_EQ(*pte, 0xFED01173u);

	// The sync runs from the start's 4 MiB block up to the window's end: entries below the start
	// and the entry-area region above the window stay as they were.
	master_page_directory[idx - 1] = 0x2000063;
	master_page_directory[1022] = 0x3000063;
	kernel_pgd_sync_range(0xD0000000, 0);
	EXPECT_EQ(pgd[idx - 1], 0u);
	EXPECT_EQ(pgd[1022], 0u);
	kernel_pgd_sync_range(0xCFC00000, 0);
	EXPECT_EQ(pgd[idx - 1], 0x2000063u);

	kernel_range_unmap(0xD0000000, 0x2000);
	EXPECT_EQ(*pte, 0u);
	EXPECT_EQ(shim_tlb_range_flushes(), 1u);

	// A freed directory is no longer listed: later entries do not reach it.
	pgd_free(&mm, pgd);
	master_page_directory[idx + 1] = 0x4000063;
	kernel_pgd_sync_range(0xD0400000, 0);
	EXPECT_EQ(pgd_owner(pgd), nullptr);
}

TEST(KmapPteOps, EntryRows)
{
	u32 pte = 0x1000063;
	EXPECT_EQ(pte_test_and_clear_young(&pte), 1);
	EXPECT_EQ(pte, 0x1000043u);
	EXPECT_EQ(pte_test_and_clear_young(&pte), 0);
	EXPECT_EQ(pte_mkwrite(0x1000401), 0x1000043u);   // saved dirty becomes dirty
	EXPECT_EQ(pte_mkwrite(0x1000001), 0x1000003u);
	// A changed entry is stored only with dirty set.
	pte = 0x1000025;
	EXPECT_TRUE(pte_access_flags_set(&pte, 0x1000067, false));
	EXPECT_EQ(pte, 0x1000025u);
	EXPECT_TRUE(pte_access_flags_set(&pte, 0x1000067, true));
	EXPECT_EQ(pte, 0x1000067u);
	EXPECT_FALSE(pte_access_flags_set(&pte, 0x1000067, true));
}

TEST(KmapIomap, WriteCombiningProtection)
{
	cachemode_tables_reset();
	__default_kernel_pte_mask = ~_PAGE_GLOBAL;
	u32 prot = 0;
	ASSERT_EQ(iomap_create_wc(0xE0000000, 0x100000, &prot), 0);
	EXPECT_EQ(prot, 0x073u);
	iomap_free(0xE0000000, 0x100000);
	__default_kernel_pte_mask = ~_PAGE_GLOBAL;
}

// The start-up windows over a fake page table for the top 4 MiB.
class KmapBootMapping : public ::testing::Test {
protected:
	u32 *table;

	void SetUp() override
	{
		static u8 *memory = (u8 *)aligned_alloc(4096, 2 * 4096);
		memset(memory, 0, 2 * 4096);
		mm_host_direct_map_base = (uintptr_t)memory;
		master_page_directory[1023] = 0x1000 | 0x63;
		table = (u32 *)(memory + 0x1000);
		__supported_pte_mask = ~_PAGE_GLOBAL;
		__default_kernel_pte_mask = ~_PAGE_GLOBAL;
		shim_reset();
		shim_printk_clear();
	}
	void TearDown() override { master_page_directory[1023] = 0; }
	u32 entry(u32 va) { return table[(va >> 12) & 0x3FF]; }
};

TEST_F(KmapBootMapping, WindowsMapKeepOffsetAndClear)
{
	u8 *a = (u8 *)boot_mapping_create(0x12345678, 0x2000, PAGE_KERNEL_PROT);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ((uintptr_t)a & 0xFFF, 0x678u);
	u32 va = (u32)(uintptr_t)a & ~0xFFFu;
	EXPECT_EQ(va, __fix_to_virt(FIX_BTMAP_BEGIN));
	// Three pages: the range crosses two page boundaries.
	EXPECT_EQ(entry(va), 0x12345063u);
	EXPECT_EQ(entry(va + 0x1000), 0x12346063u);
	EXPECT_EQ(entry(va + 0x2000), 0x12347063u);
	EXPECT_EQ(entry(va + 0x3000), 0u);

	// Each mapping takes a window; the ninth finds none free.
	void *more[7];
	for (auto &m : more)
		ASSERT_NE(m = boot_mapping_create(0x100000, 0x1000, PAGE_KERNEL_PROT), nullptr);
	EXPECT_EQ(boot_mapping_create(0x100000, 0x1000, PAGE_KERNEL_PROT), nullptr);
	for (auto m : more)
		boot_mapping_remove(m, 0x1000);

	boot_mapping_remove(a, 0x2000);
	EXPECT_EQ(entry(va), 0u);
	EXPECT_EQ(entry(va + 0x2000), 0u);
	EXPECT_EQ(shim_printk_text().find("was not mapped"), std::string::npos);
}

TEST_F(KmapBootMapping, RefusedRequests)
{
	EXPECT_EQ(boot_mapping_create(0x100000, 0, PAGE_KERNEL_PROT), nullptr);
	EXPECT_EQ(boot_mapping_create(0xFFFFF000, 0x2000, PAGE_KERNEL_PROT), nullptr);
	EXPECT_EQ(boot_mapping_create(0x100000, 64 * 4096 + 1, PAGE_KERNEL_PROT), nullptr);
	EXPECT_NE(shim_printk_text().find("exceed a window"), std::string::npos);
	EXPECT_EQ(acpi_boot_table_map(0, 0x100), nullptr);
	EXPECT_EQ(acpi_boot_table_map(0xE0000, 0), nullptr);
	void *t = acpi_boot_table_map(0xE0010, 0x24);
	ASSERT_NE(t, nullptr);
	acpi_boot_table_unmap(t, 0x24);
	boot_mapping_remove((void *)0xFFF00000, 0x1000);
	EXPECT_NE(shim_printk_text().find("was not mapped"), std::string::npos);
}
