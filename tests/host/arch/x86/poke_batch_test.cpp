// Host tests of the breakpoint batch: queueing rules, the three write steps, and the emulation
// of the instruction being replaced by a CPU that meets the breakpoint.
#include <asm/text-patching.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shim/shim.h"
#include "poke_fake.h"

namespace {

extern "C" char _text[];

alignas(16) u8 code[4096];
unsigned long stack[16];

void put32(u8 *p, s32 v) { memcpy(p, &v, 4); }

class PokeBatch : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(code, 0x90, sizeof(code));
		poke_batch.nr_entries = 0;
		for (auto &r : poke_batch_refs)
			atomic_set(&r, 0);
		text_fake_reset();
	}
	void TearDown() override { poke_batch.nr_entries = 0; }

	// As if a batch were being applied: the handler may take a reference.
	void open_batch()
	{
		for (auto &r : poke_batch_refs)
			atomic_set(&r, 1);
	}

	struct pt_regs trap_at(u8 *site, unsigned long flags = 0)
	{
		struct pt_regs regs = {};
		regs.ip = (unsigned long)site + 1;
		regs.cs = 0x60;
		regs.flags = flags;
		regs.sp = (unsigned long)&stack[8];
		return regs;
	}
};

const u8 CALL0[5] = { 0xe8, 0, 0, 0, 0 };
const u8 NOP5[5] = { 0x3e, 0x8d, 0x74, 0x26, 0x00 };

TEST_F(PokeBatch, FullBatchFlushesOnceAt257)
{
	for (int i = 0; i < 257; i++)
		poke_batch_add(code + 8 * i, CALL0, 5, nullptr);
	EXPECT_EQ(text_fake_syncs, 3);   // one application: three synchronisations
	EXPECT_EQ(poke_batch.nr_entries, 1);
	EXPECT_EQ(code[0], 0xe8);
	EXPECT_EQ(code[8 * 256], 0x90);   // the 257th waits in the next batch
}

TEST_F(PokeBatch, LowerAddressFlushesFirst)
{
	poke_batch_add(code + 100, CALL0, 5, nullptr);
	poke_batch_add(code + 200, CALL0, 5, nullptr);
	EXPECT_EQ(text_fake_syncs, 0);
	poke_batch_add(code + 50, CALL0, 5, nullptr);
	EXPECT_EQ(text_fake_syncs, 3);
	EXPECT_EQ(poke_batch.nr_entries, 1);
	EXPECT_EQ(poke_batch.entries[0].rel_addr, (s32)((uintptr_t)(code + 50) - (uintptr_t)_text));
}

TEST_F(PokeBatch, ThreeStepWriteOrder)
{
	u8 jcc[6] = { 0x0f, 0x84, 0, 0, 0, 0 };
	put32(jcc + 2, 0x10);
	poke_batch_add(code + 16, jcc, 6, nullptr);
	poke_batch_add(code + 32, CALL0, 5, nullptr);
	poke_batch_finish();
	ASSERT_EQ(text_fake_live_writes.size(), 6u);
	auto &w = text_fake_live_writes;
	EXPECT_EQ(w[0].addr, code + 16);
	EXPECT_EQ(w[0].bytes, std::vector<u8>{ 0xcc });
	EXPECT_EQ(w[1].addr, code + 32);
	EXPECT_EQ(w[2].addr, code + 17);
	EXPECT_EQ(w[2].bytes, (std::vector<u8>{ 0x84, 0x10, 0, 0, 0 }));
	EXPECT_EQ(w[3].addr, code + 33);
	EXPECT_EQ(w[4].bytes, std::vector<u8>{ 0x0f });
	EXPECT_EQ(w[5].bytes, std::vector<u8>{ 0xe8 });
	EXPECT_EQ(memcmp(code + 16, jcc, 6), 0);
	EXPECT_EQ(text_fake_syncs, 3);
	EXPECT_EQ(poke_batch.nr_entries, 0);
	EXPECT_EQ(poke_batch.entries[0].old, 0x90);
	for (auto &r : poke_batch_refs)
		EXPECT_EQ(atomic_read(&r), 0);
}

TEST_F(PokeBatch, InstallingABreakpointLeavesIt)
{
	const u8 int3 = 0xcc;
	poke_batch_add(code + 8, &int3, 1, nullptr);
	open_batch();
	struct pt_regs regs = trap_at(code + 8);
	EXPECT_EQ(poke_breakpoint_handler(&regs), 0);
	for (auto &r : poke_batch_refs)
		atomic_set(&r, 0);
	poke_batch_finish();
	EXPECT_EQ(code[8], 0xcc);
	EXPECT_EQ(text_fake_syncs, 1);
}

TEST_F(PokeBatch, Nop5ReplacedByCallEmulatesAJumpOverIt)
{
	poke_batch_add(code + 64, CALL0, 5, NOP5);
	EXPECT_EQ(poke_batch.entries[0].opcode, 0xe9);
	EXPECT_EQ(poke_batch.entries[0].disp, 0);
	open_batch();
	struct pt_regs regs = trap_at(code + 64);
	ASSERT_EQ(poke_breakpoint_handler(&regs), 1);
	EXPECT_EQ(regs.ip, (unsigned long)(code + 69));
	EXPECT_EQ(regs.sp, (unsigned long)&stack[8]);
}

TEST_F(PokeBatch, Emulation)
{
	u8 call[5] = { 0xe8 }, jmp[5] = { 0xe9 }, jmp8[2] = { 0xeb, 0xf0 }, ret[5] = { 0xc3, 0xcc, 0xcc, 0xcc, 0xcc };
	put32(call + 1, 0x100);
	put32(jmp + 1, -0x20);
	u8 jle[2] = { 0x7e, 0x30 };
	u8 jg32[6] = { 0x0f, 0x8f };
	put32(jg32 + 2, 0x40);
	u8 *c = code + 1024;
	poke_batch_add(c, call, 5, nullptr);
	poke_batch_add(c + 16, jmp, 5, nullptr);
	poke_batch_add(c + 32, jmp8, 2, nullptr);
	poke_batch_add(c + 48, ret, 5, nullptr);
	poke_batch_add(c + 64, jle, 2, nullptr);
	poke_batch_add(c + 80, jg32, 6, nullptr);
	open_batch();

	struct pt_regs r = trap_at(c);
	ASSERT_EQ(poke_breakpoint_handler(&r), 1);
	EXPECT_EQ(r.ip, (unsigned long)(c + 5 + 0x100));
	EXPECT_EQ(r.sp, (unsigned long)&stack[7]);
	EXPECT_EQ(stack[7], (unsigned long)(c + 5));

	r = trap_at(c + 16);
	ASSERT_EQ(poke_breakpoint_handler(&r), 1);
	EXPECT_EQ(r.ip, (unsigned long)(c + 21 - 0x20));

	r = trap_at(c + 32);
	ASSERT_EQ(poke_breakpoint_handler(&r), 1);
	EXPECT_EQ(r.ip, (unsigned long)(c + 34 - 0x10));

	r = trap_at(c + 48);
	stack[8] = 0x12345678;
	ASSERT_EQ(poke_breakpoint_handler(&r), 1);
	EXPECT_EQ(r.ip, 0x12345678ul);
	EXPECT_EQ(r.sp, (unsigned long)&stack[9]);

	// cc 14 (jle): taken on ZF even with SF equal to OF; not taken with neither.
	struct {
		unsigned long flags;
		bool taken;
	} jle_rows[] = { { 0x40, true }, { 0x880, false }, { 0x80, true }, { 0x0, false } };
	for (auto &row : jle_rows) {
		r = trap_at(c + 64, row.flags);
		ASSERT_EQ(poke_breakpoint_handler(&r), 1);
		EXPECT_EQ(r.ip, (unsigned long)(row.taken ? c + 66 + 0x30 : c + 66)) << row.flags;
	}
	// The 32-bit form is emulated as its short opcode: jg (cc 15) with 6 bytes.
	EXPECT_EQ(poke_batch.entries[5].opcode, 0x7f);
	r = trap_at(c + 80, 0);
	ASSERT_EQ(poke_breakpoint_handler(&r), 1);
	EXPECT_EQ(r.ip, (unsigned long)(c + 86 + 0x40));

	for (auto &ref : poke_batch_refs)
		EXPECT_EQ(atomic_read(&ref), 1);   // every reference taken was dropped
}

TEST_F(PokeBatch, HandlerDeclines)
{
	poke_batch_add(code + 8, CALL0, 5, nullptr);
	struct pt_regs r = trap_at(code + 8);
	EXPECT_EQ(poke_breakpoint_handler(&r), 0);   // no batch being applied
	open_batch();
	r = trap_at(code + 9);
	EXPECT_EQ(poke_breakpoint_handler(&r), 0);   // not a queued site
	r = trap_at(code + 8);
	r.cs = 0x73;
	EXPECT_EQ(poke_breakpoint_handler(&r), 0);   // user mode
}

TEST_F(PokeBatch, MalformedChangesAreFatal)
{
	const u8 jmp_tail[5] = { 0xeb, 0x00, 0x90, 0x90, 0x90 };   // tail must be breakpoints
	EXPECT_DEATH(poke_batch_add(code, jmp_tail, 5, nullptr), "kernel BUG");
	const u8 short_call[4] = { 0xe8, 0, 0, 0 };
	EXPECT_DEATH(poke_batch_add(code, short_call, 4, nullptr), "kernel BUG");
	const u8 other[2] = { 0x31, 0xc0 };                         // no NOP form
	EXPECT_DEATH(poke_batch_add(code, other, 2, nullptr), "kernel BUG");
}

} // namespace
