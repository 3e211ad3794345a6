// The firmware memory map's move to the heap at the end of start-up: each table becomes a copy of
// exactly its header and entries.
#include <gtest/gtest.h>

#include <string.h>

#include <zantor/slab.h>

// The host's own <asm/e820.h> comes first on the system path.
#include "../../../arch/x86/include/asm/e820.h"

#include "shim/shim.h"

TEST(E820Reallocate, TablesBecomeHeapCopiesOfTheirEntries)
{
	shim_reset();
	struct e820_map_table *work = e820_work_table, *kexec = e820_table_kexec, *fw = e820_fw_table;
	work->nr_entries = 3;
	for (u32 i = 0; i < 3; i++)
		work->entries[i] = {i * 0x100000ULL, 0x80000, 1 + i};
	// Beyond the count: must not be copied.
	work->entries[3] = {0xdead0000, 0x1000, 2};
	kexec->nr_entries = 1;
	kexec->entries[0] = {0, 0x9f000, 1};
	fw->nr_entries = 0;
	long live = shim_alloc_live();

	e820_tables_reallocate();

	EXPECT_EQ(shim_alloc_live(), live + 3);
	EXPECT_NE(e820_work_table, work);
	EXPECT_NE(e820_table_kexec, kexec);
	EXPECT_NE(e820_fw_table, fw);
	EXPECT_EQ(memcmp(e820_work_table, work, 4 + 20 * 3), 0);
	EXPECT_EQ(memcmp(e820_table_kexec, kexec, 4 + 20), 0);
	EXPECT_EQ(e820_fw_table->nr_entries, 0u);

	kfree(e820_work_table);
	kfree(e820_table_kexec);
	kfree(e820_fw_table);
	e820_work_table = work;
	e820_table_kexec = kexec;
	e820_fw_table = fw;
}
