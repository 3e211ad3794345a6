// Frame placement: alignment, the FPU area below the frame, the alternate stack and its
// overflow, and the legacy stack switch through the restorer slot.
#include <asm/segment.h>
#include <asm/sigframe.h>
#include <gtest/gtest.h>

namespace {

struct place_row {
	const char *name;
	struct sigframe_stack_input in;
	unsigned long frame_size;
	unsigned long frame;
	unsigned long fpu_area;
	bool on_altstack;
	bool overflow;
};

constexpr unsigned long FX = 624, FN = 112;

// FXSR: image = (sp - 512) & ~63 with the environment 112 below; FNSAVE: area = (sp - 112) & ~63;
// frame = ((area - size + 4) & ~15) - 4.
const place_row rows[] = {
	{ "classic on the normal stack",
	  { 0xbffff000, USER_DS, 0, 0, 0, 0, 0, FX, true }, 732, 0xbfffeaac, 0xbfffed90, false, false },
	{ "rt frame, unaligned stack pointer",
	  { 0xbffff7f7, USER_DS, 0, 0, 0, 0, 0, FX, true }, 268, 0xbffff43c, 0xbffff550, false, false },
	{ "no FXSR: the FNSAVE area alone",
	  { 0x80001000, USER_DS, 0, 0, 0, 0, 0, FN, false }, 732, 0x80000c9c, 0x80000f80, false, false },
	{ "SA_ONSTACK enters the alternate stack",
	  { 0xbffff000, USER_DS, 0x10000000, 0x4000, 0, SIGFRAME_SA_ONSTACK, 0, FX, true }, 268,
	  0x10003c7c, 0x10003d90, true, false },
	{ "SA_ONSTACK without an alternate stack stays",
	  { 0xbffff000, USER_DS, 0, 0, 0, SIGFRAME_SA_ONSTACK, 0, FX, true }, 268,
	  0xbfffec7c, 0xbfffed90, false, false },
	{ "already on the alternate stack: nested below sp",
	  { 0x10002000, USER_DS, 0x10000000, 0x4000, 0, SIGFRAME_SA_ONSTACK, 0, FX, true }, 268,
	  0x10001c7c, 0x10001d90, true, false },
	{ "a 1024-byte alternate stack overflows",
	  { 0xbffff000, USER_DS, 0x10000000, 1024, 0, SIGFRAME_SA_ONSTACK, 0, FX, true }, 732,
	  0x0ffffeac, 0x10000190, true, true },
	{ "nested without SA_ONSTACK still checks the alternate stack",
	  { 0x10000400, USER_DS, 0x10000000, 2048, 0, 0, 0, FX, true }, 732,
	  0x0ffffeac, 0x10000190, true, true },
	{ "auto-disarm: not nested, enters at the top",
	  { 0x10002000, USER_DS, 0x10000000, 0x4000, SIGFRAME_SS_DISARM_ON_USE, SIGFRAME_SA_ONSTACK, 0,
	    FX, true }, 268, 0x10003c7c, 0x10003d90, true, false },
	{ "legacy switch: foreign SS and a restorer address, outside any alternate stack",
	  { 0xbffff000, 0x0f, 0, 0, 0, 0, 0x20000000, FX, true }, 268,
	  0x1ffffc7c, 0x1ffffd90, true, true },
	{ "legacy switch not taken with SA_RESTORER",
	  { 0xbffff000, 0x0f, 0, 0, 0, SIGFRAME_SA_HAS_RESTORER, 0x20000000, FX, true }, 268,
	  0xbfffec7c, 0xbfffed90, false, false },
};

class SigframePlace : public ::testing::TestWithParam<place_row> {};

TEST_P(SigframePlace, Row)
{
	const place_row &r = GetParam();
	struct sigframe_place p = sigframe_place_compute(&r.in, r.frame_size);

	EXPECT_EQ(p.fpu_area, r.fpu_area) << r.name;
	EXPECT_EQ(p.fpu_image % 64, 0u) << r.name;
	EXPECT_EQ(p.fpu_image - p.fpu_area, r.in.fxsr ? 112u : 0u) << r.name;
	// 12 mod 16, as after a call, and the whole frame below the FPU area.
	EXPECT_EQ(p.frame % 16, 12u) << r.name;
	EXPECT_LE(p.frame + r.frame_size, p.fpu_area) << r.name;
	EXPECT_GT(p.frame + r.frame_size + 16, p.fpu_area) << r.name;
	EXPECT_EQ(p.frame, r.frame) << r.name;
	EXPECT_EQ(p.on_altstack, r.on_altstack) << r.name;
	EXPECT_EQ(p.overflow, r.overflow) << r.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SigframePlace, ::testing::ValuesIn(rows));

TEST(SigframeAltstack, Bounds)
{
	// base < sp <= base + size
	EXPECT_FALSE(sigframe_on_altstack(0x1000, 0x1000, 0x800, 0));
	EXPECT_TRUE(sigframe_on_altstack(0x1001, 0x1000, 0x800, 0));
	EXPECT_TRUE(sigframe_on_altstack(0x1800, 0x1000, 0x800, 0));
	EXPECT_FALSE(sigframe_on_altstack(0x1801, 0x1000, 0x800, 0));
	EXPECT_FALSE(sigframe_on_altstack(0x1400, 0x1000, 0x800, SIGFRAME_SS_DISARM_ON_USE));
	// A stack reaching the top of the address space does not wrap.
	EXPECT_TRUE(sigframe_on_altstack(0xfffffff0, 0xfffff000, 0x1000, 0));
}

} // namespace
