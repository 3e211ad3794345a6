// Exception-table fix-ups: each type's frame edit and continuation, the once-only reports, the
// zero-padding load, and the refusal of corrupt entries.
#include <gtest/gtest.h>
#include <string.h>

#include <asm/extable.h>
#include <asm/traps.h>
#include <zantor/extable.h>

#include "insn_fake.h"
#include "panic_log.h"
#include "traps_shim.h"
#include "shim/shim.h"

namespace {

// An entry for an instruction at insn resuming at cont, placed in a fixed record.
struct entry_fixture {
	struct extable_record rec;
	unsigned long insn, cont;

	entry_fixture(u32 data, unsigned long insn_addr = 0x1000, unsigned long cont_addr = 0x2000)
		: insn(insn_addr), cont(cont_addr)
	{
		rec.insn = (s32)(insn_addr - (unsigned long)&rec.insn);
		rec.fixup = (s32)(cont_addr - (unsigned long)&rec.fixup);
		rec.data = data;
	}
};

struct pt_regs frame_sample()
{
	struct pt_regs r = {};
	r.ax = 0x1111;
	r.cx = 0x3;
	r.dx = 0x2222;
	r.bx = 0x4444;
	r.si = 0x5555;
	r.di = 0x6666;
	r.ds = 0x7b;
	r.sp = 0xc0001000;
	r.ip = 0x1000;
	return r;
}

struct fixup_row {
	const char *name;
	u32 data;
	int trapnr;
	void (*setup)(struct pt_regs *r);
	void (*expect)(struct pt_regs *before, struct pt_regs *after);
};

const fixup_row fixup_rows[] = {
	{ "resume", EXDATA(EXFIX_RESUME, 0, 0, 0), 14, nullptr,
	  [](struct pt_regs *b, struct pt_regs *a) { a->ip = b->ip; EXPECT_EQ(0, memcmp(a, b, sizeof(*a))); } },
	{ "resume clears dx", EXDATA(EXFIX_RESUME, 0, EXFLAG_CLEAR_DX, 0), 14, nullptr,
	  [](struct pt_regs *b, struct pt_regs *a) { EXPECT_EQ(0u, a->dx); EXPECT_EQ(b->ax, a->ax); } },
	{ "trap number", EXDATA(EXFIX_TRAPNR, 0, 0, 0), 13, nullptr,
	  [](struct pt_regs *, struct pt_regs *a) { EXPECT_EQ(13u, a->ax); } },
	{ "trap number flagged", EXDATA(EXFIX_TRAPNR_FLAGGED, 0, 0, 0), 14, nullptr,
	  [](struct pt_regs *, struct pt_regs *a) { EXPECT_EQ(0x4000000eu, a->ax); } },
	{ "checked wrmsr", EXDATA(EXFIX_WRMSR_SAFE, EXREG_SI, 0, 0), 13, nullptr,
	  [](struct pt_regs *b, struct pt_regs *a) {
		  EXPECT_EQ((unsigned long)-5, a->si);
		  EXPECT_EQ(b->ax, a->ax);
		  EXPECT_EQ(b->dx, a->dx);
	  } },
	{ "checked rdmsr", EXDATA(EXFIX_RDMSR_SAFE, EXREG_CX, 0, 0), 13, nullptr,
	  [](struct pt_regs *, struct pt_regs *a) {
		  EXPECT_EQ(0u, a->ax);
		  EXPECT_EQ(0u, a->dx);
		  EXPECT_EQ((unsigned long)-5, a->cx);
	  } },
	{ "copy length in 4-byte units", EXDATA(EXFIX_UCOPY_LEN, EXREG_AX, 0, 4), 14,
	  [](struct pt_regs *r) { r->cx = 3; r->ax = 2; },
	  [](struct pt_regs *, struct pt_regs *a) { EXPECT_EQ(14u, a->cx); } },
	{ "immediate -14 into dx, ax cleared", EXDATA(EXFIX_IMM_REG, EXREG_DX, EXFLAG_CLEAR_AX, -14), 14,
	  nullptr,
	  [](struct pt_regs *, struct pt_regs *a) {
		  EXPECT_EQ(0u, a->ax);
		  EXPECT_EQ((unsigned long)-14, a->dx);
	  } },
	{ "segment pop completes with null", EXDATA(EXFIX_POP_IMM_REG, EXREG_DS, 0, 0), 13, nullptr,
	  [](struct pt_regs *b, struct pt_regs *a) {
		  EXPECT_EQ(0u, a->ds);
		  EXPECT_EQ(b->sp + 4, a->sp);
	  } },
};

TEST(ExtableFixup, TypesEditTheFrameAndResume)
{
	for (const auto &row : fixup_rows) {
		SCOPED_TRACE(row.name);
		entry_fixture e(row.data);
		struct pt_regs before = frame_sample();
		if (row.setup)
			row.setup(&before);
		struct pt_regs after = before;

		EXPECT_EQ(1, extable_entry_apply(&e.rec, &after, row.trapnr, 0));
		EXPECT_EQ(e.cont, after.ip);
		row.expect(&before, &after);
	}
}

TEST(ExtableFixup, ContinuationMayBeTheInstructionItself)
{
	entry_fixture e(EXDATA(EXFIX_IMM_REG, EXREG_BX, 0, 0), 0x1000, 0x1000);
	struct pt_regs r = frame_sample();

	EXPECT_EQ(1, extable_entry_apply(&e.rec, &r, 13, 0));
	EXPECT_EQ(0x1000u, r.ip);
	EXPECT_EQ(0u, r.bx);
}

TEST(ExtableFixup, BpfEntriesStayUnfixed)
{
	entry_fixture e(EXDATA(EXFIX_BPF, 0, 0, 0));
	struct pt_regs r = frame_sample(), before = r;

	EXPECT_EQ(0, extable_entry_apply(&e.rec, &r, 14, 0));
	EXPECT_EQ(0, memcmp(&r, &before, sizeof(r)));
}

TEST(ExtableFixup, UncheckedMsrReportsOncePerKind)
{
	shim_printk_clear();
	entry_fixture rd(EXDATA(EXFIX_RDMSR, 0, 0, 0)), wr(EXDATA(EXFIX_WRMSR, 0, 0, 0));
	for (int i = 0; i < 2; i++) {
		struct pt_regs r = frame_sample();
		r.cx = 0x1a0;
		EXPECT_EQ(1, extable_entry_apply(&rd.rec, &r, 13, 0));
		EXPECT_EQ(0u, r.ax);
		EXPECT_EQ(0u, r.dx);
	}
	EXPECT_EQ(1u, log_count("unchecked MSR access error: RDMSR from 0x1a0 at rIP: 0x1000"));
	EXPECT_EQ(0u, log_count("unchecked MSR access error: WRMSR"));

	struct pt_regs w = frame_sample();
	w.cx = 0x6e1;
	w.dx = 1;
	w.ax = 0;
	EXPECT_EQ(1, extable_entry_apply(&wr.rec, &w, 13, 0));
	EXPECT_EQ(1u, w.dx);  // a write leaves its operands alone
	EXPECT_EQ(1u, log_count("unchecked MSR access error: WRMSR to 0x6e1 (tried to write 0x0000000100000000) at rIP: 0x1000"));
	EXPECT_EQ(2u, log_count("Call Trace:"));
}

TEST(ExtableFixup, UserAccessWarnsOnceOnGeneralProtection)
{
	shim_warnings_clear();
	entry_fixture e(EXDATA(EXFIX_USER_ACCESS, 0, 0, 0));
	for (int trapnr : { 14, 13, 13 }) {
		struct pt_regs r = frame_sample();
		EXPECT_EQ(1, extable_entry_apply(&e.rec, &r, trapnr, 0));
		EXPECT_EQ(e.cont, r.ip);
	}
	ASSERT_EQ(1u, shim_warnings().size());
	EXPECT_NE(std::string::npos, shim_warnings()[0].text.find("General protection fault in user access"));
}

TEST(ExtableFixup, BadRegisterGoesToScratchWithOneWarning)
{
	shim_warnings_clear();
	entry_fixture e(EXDATA(EXFIX_IMM_REG, 12, 0, -14));
	for (int i = 0; i < 2; i++) {
		struct pt_regs r = frame_sample(), before = r;
		EXPECT_EQ(1, extable_entry_apply(&e.rec, &r, 14, 0));
		r.ip = before.ip;
		EXPECT_EQ(0, memcmp(&r, &before, sizeof(r)));
	}
	EXPECT_EQ(1u, shim_warnings().size());
}

TEST(ExtableFixupDeathTest, InvalidTypesAreBugs)
{
	for (u32 type : { 0u, 4u, 21u, 255u }) {
		entry_fixture e(type);
		struct pt_regs r = frame_sample();
		EXPECT_DEATH((void)extable_entry_apply(&e.rec, &r, 14, 0), "kernel BUG") << type;
	}
}

// MOV (%eax), %edx reading the last two bytes before a page end.
TEST(ExtableFixup, ZeroPadCompletesAStraddlingLoad)
{
	alignas(8) static u8 data[8] = { 0x11, 0x22, 0x5a, 0xa5, 0x33, 0x44 };
	static u8 mov_load[2] = { 0x8b, 0x10 };              // mov (%eax), %edx
	static u8 mov_load_sib[4] = { 0x8b, 0x54, 0x08, 0x02 };  // mov 2(%eax,%ecx), %edx
	static u8 mov_byte[2] = { 0x8a, 0x10 };              // mov (%eax), %dl
	unsigned long aligned = (unsigned long)data;
	struct {
		const char *name;
		u8 *code;
		unsigned int len;
		unsigned long ax, fault_addr;
		int fixed;
	} rows[] = {
		{ "load into the next page", mov_load, 2, aligned + 2, aligned + 4, 1 },
		{ "base, index and displacement", mov_load_sib, 4, aligned, aligned + 4, 1 },
		{ "fault elsewhere", mov_load, 2, aligned + 2, aligned + 8, 0 },
		{ "byte load", mov_byte, 2, aligned + 2, aligned + 4, 0 },
		{ "continuation inside the instruction", mov_load_sib, 3, aligned, aligned + 4, 0 },
	};
	// Operand evaluation reads the data segment's descriptor: flat, 4 GiB.
	insn_fake.entries[0x7b >> 3] = insn_fake_desc(0x3, 0, 0xfffff, 0xc);
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		entry_fixture e(EXDATA(EXFIX_ZEROPAD, 0, 0, 0), (unsigned long)row.code,
				(unsigned long)row.code + row.len);
		struct pt_regs r = frame_sample();
		r.ip = (unsigned long)row.code;
		r.ax = row.ax;
		r.cx = 0;
		r.dx = 0xdeadbeef;
		EXPECT_EQ(row.fixed, extable_entry_apply(&e.rec, &r, 14, row.fault_addr));
		EXPECT_EQ(row.fixed ? 0xa55aul : 0xdeadbeeful, r.dx);
	}
}

} // namespace

namespace {

TEST(ExtableFixup, ApplyLooksTheEntryUpByIp)
{
	entry_fixture e(EXDATA(EXFIX_TRAPNR, 0, 0, 0), 0x1000, 0x2000);
	shim_extable = &e.rec;
	shim_extable_count = 1;
	struct pt_regs r = frame_sample();

	EXPECT_EQ(EXFIX_TRAPNR, extable_fixup_type(0x1000));
	EXPECT_EQ(EXFIX_NONE, extable_fixup_type(0x1001));
	EXPECT_EQ(1, exception_fixup_apply(&r, 13, 0, 0));
	EXPECT_EQ(0x2000u, r.ip);
	r.ip = 0x1004;
	EXPECT_EQ(0, exception_fixup_apply(&r, 13, 0, 0));
	shim_extable = nullptr;
}

} // namespace
