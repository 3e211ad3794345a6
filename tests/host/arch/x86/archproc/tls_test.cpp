// The TLS descriptors: the user record's validity, its hardware encoding and the way back, and
// installing and reading entries of a task through user records (entry choice, errors, the GDT
// and GS reload of the current task).
#include <gtest/gtest.h>
// The C library (through GoogleTest) defines NGROUPS_MAX as a macro; the kernel headers declare
// a constant of that name.
#undef NGROUPS_MAX

#include <asm/tls.h>
#include <zantor/errno.h>
#include <zantor/sched.h>

#include "shim.h"

namespace {

struct task_struct *fake_current;
unsigned int tls_loads;
unsigned long fake_gs;
std::vector<unsigned long> gs_loads;

} // namespace

struct task_struct *get_current(void)
{
	return fake_current;
}

void tls_load_cpu(const struct task_struct *)
{
	tls_loads++;
}

unsigned long user_gs_read(void)
{
	return fake_gs;
}

void user_gs_load(unsigned long selector)
{
	gs_loads.push_back(selector);
}

namespace {

constexpr u32 DATA32_PAGES = USER_DESC_SEG_32BIT | USER_DESC_LIMIT_IN_PAGES | USER_DESC_USEABLE;

struct encode_row {
	const char *name;
	struct user_desc info;
	bool valid;
	u64 desc;
};

const encode_row encode_rows[] = {
	{"data, limit in pages, usable", {6, 0x12345678, 0xfffff, DATA32_PAGES}, true, 0x12dff3345678ffffull},
	{"read-only data", {6, 0x00001000, 0xfffff, DATA32_PAGES | USER_DESC_READ_EXEC_ONLY}, true,
	 0x00dff1001000ffffull},
	{"expand-down data", {6, 0, 0xfffff, USER_DESC_SEG_32BIT | (1u << USER_DESC_CONTENTS_SHIFT)}, true,
	 0x004ff7000000ffffull},
	{"byte limit above 64 KiB", {6, 0xc0de0000, 0x12345, USER_DESC_SEG_32BIT}, true, 0xc041f3de00002345ull},
	{"empty clears", {6, 0, 0, USER_DESC_READ_EXEC_ONLY | USER_DESC_SEG_NOT_PRESENT}, true, 0},
	{"zero clears", {6, 0, 0, 0}, true, 0},
	{"16-bit data", {6, 0x1000, 0xffff, 0}, false, 0},
	{"code", {6, 0x1000, 0xfffff, USER_DESC_SEG_32BIT | (2u << USER_DESC_CONTENTS_SHIFT)}, false, 0},
	{"conforming code", {6, 0x1000, 0xfffff, USER_DESC_SEG_32BIT | (3u << USER_DESC_CONTENTS_SHIFT)}, false, 0},
	{"not present with a base", {6, 0x1000, 0, USER_DESC_SEG_32BIT | USER_DESC_SEG_NOT_PRESENT}, false, 0},
	{"empty flags with a base", {6, 0x1000, 0, USER_DESC_READ_EXEC_ONLY | USER_DESC_SEG_NOT_PRESENT}, false, 0},
};

TEST(ArchprocTls, RecordValidityAndEncoding)
{
	for (const encode_row &row : encode_rows) {
		SCOPED_TRACE(row.name);
		EXPECT_EQ(user_desc_valid(&row.info), row.valid);
		if (row.valid) {
			EXPECT_EQ(tls_desc_encode(&row.info), row.desc);
		}
	}
}

TEST(ArchprocTls, DecodeGivesBackTheInstalledRecord)
{
	for (const encode_row &row : encode_rows) {
		if (!row.valid || user_desc_clears(&row.info))
			continue;
		SCOPED_TRACE(row.name);
		struct user_desc back = tls_desc_decode(row.desc, 7);
		EXPECT_EQ(back.entry_number, 7u);
		EXPECT_EQ(back.base_addr, row.info.base_addr);
		EXPECT_EQ(back.limit, row.info.limit);
		EXPECT_EQ(back.flags, row.info.flags);
	}
	// A cleared entry reads back as the empty record.
	struct user_desc cleared = tls_desc_decode(0, 8);
	EXPECT_EQ(cleared.entry_number, 8u);
	EXPECT_TRUE(user_desc_empty(&cleared));
	EXPECT_EQ(cleared.flags, USER_DESC_READ_EXEC_ONLY | USER_DESC_SEG_NOT_PRESENT);
}

TEST(ArchprocTls, SelectorsOfTheThreeEntries)
{
	EXPECT_EQ(tls_selector(GDT_ENTRY_TLS_MIN), 0x33);
	EXPECT_EQ(tls_selector(GDT_ENTRY_TLS_MIN + 1), 0x3b);
	EXPECT_EQ(tls_selector(GDT_ENTRY_TLS_MAX), 0x43);
}

class ArchprocTlsArea : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		task = new task_struct();
		other = new task_struct();
		fake_current = task;
		tls_loads = 0;
		fake_gs = 0;
		gs_loads.clear();
		uinfo = (struct user_desc *)shim_user_map(sizeof(*uinfo));
		ASSERT_NE(uinfo, nullptr);
	}
	void TearDown() override
	{
		shim_user_unmap(uinfo);
		delete task;
		delete other;
		fake_current = nullptr;
	}
	// Writes a present 32-bit data record asking for entry.
	void record(u32 entry, u32 base)
	{
		*uinfo = {entry, base, 0xfffff, DATA32_PAGES};
	}
	user_ptr<struct user_desc> uptr() const { return shim_uptr<struct user_desc>(uinfo); }

	struct task_struct *task = nullptr;
	struct task_struct *other = nullptr;
	struct user_desc *uinfo = nullptr;
};

TEST_F(ArchprocTlsArea, AllocationTakesTheFirstFreeEntryUntilNoneIsLeft)
{
	for (u32 i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++) {
		record((u32)-1, 0x1000 * (i + 1));
		ASSERT_EQ(tls_set_area(task, -1, uptr(), true), 0);
		EXPECT_EQ(uinfo->entry_number, GDT_ENTRY_TLS_MIN + i);
		EXPECT_EQ(tls_desc_base(task->thread.tls_descs[i]), 0x1000 * (i + 1));
	}
	record((u32)-1, 0x9000);
	EXPECT_EQ(tls_set_area(task, -1, uptr(), true), -ESRCH);
	EXPECT_EQ(uinfo->entry_number, (u32)-1);

	// An empty record clears entry 7, which the next allocation takes again.
	*uinfo = {7, 0, 0, USER_DESC_READ_EXEC_ONLY | USER_DESC_SEG_NOT_PRESENT};
	ASSERT_EQ(tls_set_area(task, -1, uptr(), true), 0);
	EXPECT_EQ(task->thread.tls_descs[1], 0u);
	record((u32)-1, 0xa000);
	ASSERT_EQ(tls_set_area(task, -1, uptr(), true), 0);
	EXPECT_EQ(uinfo->entry_number, 7u);
}

TEST_F(ArchprocTlsArea, RefusedRequestsChangeNothing)
{
	struct {
		const char *name;
		struct user_desc info;
		int index;
		bool can_allocate;
		int err;
	} rows[] = {
		{"entry 5", {5, 0x1000, 0xfffff, DATA32_PAGES}, -1, true, -EINVAL},
		{"entry 9", {9, 0x1000, 0xfffff, DATA32_PAGES}, -1, true, -EINVAL},
		{"explicit index 3", {6, 0x1000, 0xfffff, DATA32_PAGES}, 3, true, -EINVAL},
		{"16-bit", {6, 0x1000, 0xffff, 0}, -1, true, -EINVAL},
		{"code", {6, 0x1000, 0xfffff, USER_DESC_SEG_32BIT | (2u << USER_DESC_CONTENTS_SHIFT)}, -1, true, -EINVAL},
		{"-1 without allocation", {(u32)-1, 0x1000, 0xfffff, DATA32_PAGES}, -1, false, -EINVAL},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		*uinfo = row.info;
		EXPECT_EQ(tls_set_area(task, row.index, uptr(), row.can_allocate), row.err);
		EXPECT_EQ(uinfo->entry_number, row.info.entry_number);
		for (u64 d : task->thread.tls_descs)
			EXPECT_EQ(d, 0u);
	}
	EXPECT_EQ(tls_loads, 0u);
}

TEST_F(ArchprocTlsArea, UnreadableOrUnwritableRecordFaults)
{
	// The record straddles the guard page: its first bytes are user memory, the rest is not.
	auto *tail = (char *)uinfo + sizeof(*uinfo) - 4;
	EXPECT_EQ(tls_set_area(task, -1, shim_uptr<struct user_desc>(tail), true), -EFAULT);
	EXPECT_EQ(tls_get_area(task, 6, shim_uptr<struct user_desc>(tail)), -EFAULT);
	EXPECT_EQ(tls_get_area(task, -1, shim_uptr<struct user_desc>((char *)uinfo + sizeof(*uinfo))), -EFAULT);
	for (u64 d : task->thread.tls_descs)
		EXPECT_EQ(d, 0u);
}

TEST_F(ArchprocTlsArea, GetReturnsWhatWasSet)
{
	*uinfo = {8, 0xb0000000, 0x3ff, USER_DESC_SEG_32BIT | USER_DESC_READ_EXEC_ONLY};
	ASSERT_EQ(tls_set_area(task, -1, uptr(), true), 0);

	*uinfo = {8, 0, 0, 0};
	ASSERT_EQ(tls_get_area(task, -1, uptr()), 0);
	EXPECT_EQ(uinfo->entry_number, 8u);
	EXPECT_EQ(uinfo->base_addr, 0xb0000000u);
	EXPECT_EQ(uinfo->limit, 0x3ffu);
	EXPECT_EQ(uinfo->flags, USER_DESC_SEG_32BIT | USER_DESC_READ_EXEC_ONLY);

	uinfo->entry_number = 5;
	EXPECT_EQ(tls_get_area(task, -1, uptr()), -EINVAL);
	EXPECT_EQ(tls_get_area(task, 9, uptr()), -EINVAL);
}

TEST_F(ArchprocTlsArea, CurrentTaskLoadsTheGdtAndReloadsASelectingGs)
{
	// Another task's entries change without touching this CPU.
	record(6, 0x1000);
	ASSERT_EQ(tls_set_area(other, -1, uptr(), true), 0);
	EXPECT_EQ(tls_loads, 0u);

	// GS selects entry 7: changing entry 6 loads the GDT but leaves GS alone.
	fake_gs = tls_selector(7);
	ASSERT_EQ(tls_set_area(task, -1, uptr(), true), 0);
	EXPECT_EQ(tls_loads, 1u);
	EXPECT_TRUE(gs_loads.empty());

	record(7, 0x2000);
	ASSERT_EQ(tls_set_area(task, -1, uptr(), true), 0);
	EXPECT_EQ(tls_loads, 2u);
	ASSERT_EQ(gs_loads.size(), 1u);
	EXPECT_EQ(gs_loads[0], 0x3bu);
}

} // namespace
