// Start-up checks of the direct map: the live directory, its bounds, the block allocator's limit
// and the split of ranges into 4 KiB and 4 MiB parts.
#include <asm/io.h>
#include <asm/pgtable.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>

static void check(bool ok, const char *name, const char *why)
{
	if (ok)
		_printk("ok - %s\n", name);
	else
		_printk("not ok - %s: %s\n", name, why);
}

static u32 lowmem_end_expected(void)
{
	u64 end = memblock_end_of_DRAM() & PAGE_MASK;
	return end < LOWMEM_LIMIT ? (u32)end : LOWMEM_LIMIT;
}

static void directmap_state_check(void)
{
	u32 cr3;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(cr3));
	check(cr3 == virt_to_phys(master_page_directory), "directmap: CR3 holds the master directory",
	      "another directory is live");

	bool user_empty = true;
	for (unsigned int i = 0; i < KERNEL_PGD_BOUNDARY; i++)
		user_empty &= master_page_directory[i] == 0;
	check(user_empty, "directmap: user half empty", "a user-half entry is present");

	u32 end = lowmem_end_expected();
	check((uintptr_t)high_memory == MM_DIRECT_MAP_BASE + end, "directmap: high_memory at the low end",
	      "wrong bound");
	check(memblock_get_current_limit() == end, "directmap: allocator limit raised", "limit not at the low end");

	// The last page below the low end must be reachable (a fault here ends the boot).
	u32 last = READ_ONCE(*(volatile u32 *)phys_to_virt(end - PAGE_SIZE));
	(void)last;
	check(true, "directmap: last low page readable", "");

	// 8 MiB-12 MiB is RAM on every machine the harness boots.
	u32 pde = master_page_directory[(MM_DIRECT_MAP_BASE + 0x800000) >> PGDIR_SHIFT];
	bool large = page_size_mask_allowed & PG_LEVEL_2M_MASK;
	check((pde & _PAGE_PRESENT) && !!(pde & _PAGE_PSE) == large, "directmap: 4 MiB pages exactly when allowed",
	      "page size of the 8 MiB block is wrong");
}
ZANTOR_SELFTEST(directmap_state_check);

static void directmap_split_check(void)
{
	constexpr u32 MiB = 0x100000;
	u32 L = page_size_mask_allowed & PG_LEVEL_2M_MASK;
	struct split_case {
		const char *name;
		u32 start, end;
		unsigned int n;
		struct mapping_part want[MAPPING_PARTS_MAX];
	};
	// The first 4 MiB hold the firmware hole below 1 MiB, so they never become one large page.
	const struct split_case cases[] = {
		{"directmap: split [0, 12M)", 0, 12 * MiB, L ? 2u : 1u,
		 {{0, L ? 4 * MiB : 12 * MiB, 0}, {4 * MiB, 12 * MiB, L}, {}}},
		{"directmap: split [5M, 9M+8K)", 5 * MiB, 9 * MiB + 0x2000, 1, {{5 * MiB, 9 * MiB + 0x2000, L}, {}, {}}},
		{"directmap: split [4M, 4M+4K)", 4 * MiB, 4 * MiB + 0x1000, 1, {{4 * MiB, 4 * MiB + 0x1000, L}, {}, {}}},
		{"directmap: split [1M, 2M)", 1 * MiB, 2 * MiB, 1, {{1 * MiB, 2 * MiB, 0}, {}, {}}},
	};
	for (const struct split_case &c : cases) {
		struct mapping_part got[MAPPING_PARTS_MAX];
		unsigned int n = memory_range_split(got, c.start, c.end);
		bool ok = n == c.n;
		for (unsigned int i = 0; ok && i < n; i++)
			ok = got[i].start == c.want[i].start && got[i].end == c.want[i].end &&
			     got[i].page_size_mask == c.want[i].page_size_mask;
		check(ok, c.name, "parts differ");
	}
}
ZANTOR_SELFTEST(directmap_split_check);
