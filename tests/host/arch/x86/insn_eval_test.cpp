// Host tests of operand evaluation: 16- and 32-bit addressing, segment choice with overrides,
// limits, code-segment sizes, over a fake GDT.
#include <asm/insn-eval.h>

#include <gtest/gtest.h>

#include <vector>

#include "insn_fake.h"

namespace {

constexpr u16 SEL_CODE32 = 0x60, SEL_DATA = 0x68, SEL_STACK = 0x18, SEL_ES = 0x7b, SEL_FS = 0xd8,
	      SEL_CODE16 = 0xa0, SEL_CODE_LD = 0xa8, SEL_CODE64 = 0xb0, SEL_GS = 0xb8;
constexpr unsigned long DS_BASE = 0x10000, SS_BASE = 0x20000, ES_BASE = 0x30000,
	      FS_BASE = 0x40000, GS_BASE = 0x50000;

class InsnEval : public ::testing::Test {
protected:
	struct pt_regs regs = {};

	void SetUp() override
	{
		insn_fake = {};
		insn_fake.entries[SEL_CODE32 >> 3] = insn_fake_desc(0xb, 0, 0xfffff, 0xc);
		insn_fake.entries[SEL_CODE16 >> 3] = insn_fake_desc(0xb, 0, 0xffff, 0);
		insn_fake.entries[SEL_CODE_LD >> 3] = insn_fake_desc(0xb, 0, 0xffff, 0x6);
		insn_fake.entries[SEL_CODE64 >> 3] = insn_fake_desc(0xb, 0, 0xffff, 0x2);
		insn_fake.entries[SEL_DATA >> 3] = insn_fake_desc(0x3, DS_BASE, 0xffff, 0x4);
		insn_fake.entries[SEL_STACK >> 3] = insn_fake_desc(0x3, SS_BASE, 0xffff, 0x4);
		insn_fake.entries[SEL_ES >> 3] = insn_fake_desc(0x3, ES_BASE, 0xffff, 0x4);
		insn_fake.entries[SEL_FS >> 3] = insn_fake_desc(0x3, FS_BASE, 0xffff, 0x4);
		insn_fake.entries[SEL_GS >> 3] = insn_fake_desc(0x3, GS_BASE, 0xffff, 0x4);
		insn_fake.gs = SEL_GS;
		regs.cs = SEL_CODE32;
		regs.ds = SEL_DATA;
		regs.ss = SEL_STACK;
		regs.es = SEL_ES;
		regs.fs = SEL_FS;
		regs.bx = 0x100;
		regs.si = 0x20;
		regs.di = 0x3;
		regs.bp = 0x400;
		regs.ax = 0x5000;
	}

	unsigned long address(std::vector<u8> bytes)
	{
		struct decoded_insn insn;
		if (insn_decoder_init(&insn, bytes.data(), (int)bytes.size(), INSN_MODE_32))
			return 0xdeadbeef;
		return operand_linear_address(&insn, &regs);
	}
};

TEST_F(InsnEval, Rows)
{
	struct row {
		const char *name;
		std::vector<u8> bytes;
		unsigned long expect;
	} rows[] = {
		// 16-bit addressing: bp+si in SS, bx+si in DS, mod 0 rm 6 a bare displacement in DS.
		{ "16 bp+si", { 0x67, 0x8b, 0x02 }, SS_BASE + 0x420 },
		{ "16 bx+si", { 0x67, 0x8b, 0x00 }, DS_BASE + 0x120 },
		{ "16 disp only", { 0x67, 0x8b, 0x06, 0x34, 0x12 }, DS_BASE + 0x1234 },
		{ "16 wraps at 64K", { 0x67, 0x8b, 0x87, 0xff, 0xff }, DS_BASE + 0xff },
		{ "32 base+disp", { 0x8b, 0x43, 0x10 }, DS_BASE + 0x110 },
		{ "32 ebp in SS", { 0x8b, 0x45, 0x04 }, SS_BASE + 0x404 },
		{ "32 sib base+index*4", { 0x8b, 0x04, 0xb3 }, DS_BASE + 0x100 + 0x80 },
		{ "32 sib no base", { 0x8b, 0x04, 0x35, 0x00, 0x01, 0, 0 }, DS_BASE + 0x120 },
		{ "32 disp only", { 0x8b, 0x05, 0x00, 0x20, 0, 0 }, DS_BASE + 0x2000 },
		{ "fs override", { 0x64, 0x8b, 0x03 }, FS_BASE + 0x100 },
		{ "gs override reads live gs", { 0x65, 0x8b, 0x03 }, GS_BASE + 0x100 },
		{ "two overrides fail", { 0x64, 0x26, 0x8b, 0x03 }, ~0ul },
		{ "override repeated counts once", { 0x64, 0x64, 0x8b, 0x03 }, FS_BASE + 0x100 },
		{ "lock opsize cs: one override", { 0xf0, 0x66, 0x2e, 0x89, 0x03 }, 0x100 },
		{ "register operand", { 0x8b, 0xc3 }, DS_BASE + 0x100 },
		{ "ax in 16-bit fails", { 0x67, 0x8b, 0xc0 }, ~0ul },
		{ "limit equal ok", { 0x8b, 0x05, 0xff, 0xff, 0, 0 }, DS_BASE + 0xffff },
		{ "limit plus one fails", { 0x8b, 0x05, 0x00, 0x00, 0x01, 0 }, ~0ul },
	};
	for (auto &r : rows)
		EXPECT_EQ(address(r.bytes), r.expect) << r.name;
}

TEST_F(InsnEval, StringDestinationUsesEsDespiteOverride)
{
	const u8 b[] = { 0x64, 0xa4 };
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_32), 0);
	unsigned long base = 0, limit = 0;
	ASSERT_EQ(operand_segment(&insn, &regs, PT_DI, &base, &limit), 0);
	EXPECT_EQ(base, ES_BASE);
	ASSERT_EQ(operand_segment(&insn, &regs, PT_SI, &base, &limit), 0);
	EXPECT_EQ(base, FS_BASE);
	EXPECT_EQ(operand_segment(nullptr, &regs, PT_IP, &base, &limit), 0);
	EXPECT_EQ(operand_segment(nullptr, &regs, PT_SI, &base, &limit), -EINVAL);
}

TEST_F(InsnEval, NullOrHighSelectorsFail)
{
	regs.ds = 0;
	EXPECT_EQ(address({ 0x8b, 0x03 }), ~0ul);
	regs.ds = 0x8068;
	EXPECT_EQ(address({ 0x8b, 0x03 }), ~0ul);
}

TEST_F(InsnEval, CodeSegmentSizes)
{
	EXPECT_EQ(code_segment_sizes(&regs), 0x44);
	regs.cs = SEL_CODE16;
	EXPECT_EQ(code_segment_sizes(&regs), 0x22);
	regs.cs = SEL_CODE64;
	EXPECT_EQ(code_segment_sizes(&regs), 0x84);
	regs.cs = SEL_DATA;
	EXPECT_EQ(code_segment_sizes(&regs), -EINVAL);
	regs.cs = 0x8060;
	EXPECT_EQ(code_segment_sizes(&regs), (int)(s16)0x8060);

	const u8 b[] = { 0xb8, 1, 2 };   // mov $0x0201, %ax under a 16-bit code segment
	struct decoded_insn insn;
	regs.cs = SEL_CODE16;
	EXPECT_TRUE(decode_at_frame(&insn, &regs, b, 3));
	EXPECT_EQ(insn.length, 3);
	regs.cs = SEL_CODE_LD;
	EXPECT_FALSE(decode_at_frame(&insn, &regs, b, 3));
	regs.cs = SEL_CODE32;
	EXPECT_FALSE(decode_at_frame(&insn, &regs, b, 3));   // needs 5 bytes
}

TEST_F(InsnEval, LinearIpAndSlots)
{
	regs.ip = 0x1234;
	unsigned long ip = 0;
	ASSERT_EQ(code_linear_ip(&regs, &ip), 0);
	EXPECT_EQ(ip, 0x1234u);
	regs.cs = 0;
	EXPECT_EQ(code_linear_ip(&regs, &ip), -EINVAL);

	const u8 b[] = { 0x89, 0x0d, 0, 0, 0, 0 };   // mov %ecx, disp32
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_32), 0);
	EXPECT_EQ(modrm_rm_slot(&insn), -EDOM);
	EXPECT_EQ(modrm_reg_slot(&insn), PT_CX);
	EXPECT_EQ(modrm_reg_pointer(&insn, &regs), &regs.cx);
	EXPECT_EQ(regs_slot_offset(&regs, 11), PT_GS);
	EXPECT_EQ(regs_slot_offset(&regs, 12), -EDOM);
}

} // namespace
