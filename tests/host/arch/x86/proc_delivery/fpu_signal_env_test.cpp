// The x87 environment of i386 signal frames against the FXSAVE image: the tag-word rows, the
// selector and opcode packing, the register bytes, and a round trip.
#include <gtest/gtest.h>
#include <string.h>

#include "fpu_signal.h"

namespace {

// One 80-bit value in FXSAVE stack slot k.
void fx_set_reg(struct fxregs_state *fx, unsigned int k, u64 significand, u16 sign_exponent)
{
	u8 *slot = (u8 *)fx->st_space + 16 * k;
	memcpy(slot, &significand, 8);
	memcpy(slot + 8, &sign_exponent, 2);
}

struct tag_row {
	const char *name;
	u64 significand;
	u16 exponent;
	u32 tag;
};

const tag_row tag_rows[] = {
	{ "valid (1.0)", 0x8000000000000000ull, 0x3fff, 0 },
	{ "zero", 0, 0, 1 },
	{ "negative zero", 0, 0x8000, 1 },
	{ "denormal", 1, 0, 2 },
	{ "infinity", 0x8000000000000000ull, 0x7fff, 2 },
	{ "NaN", 0xc000000000000000ull, 0xffff, 2 },
	{ "unnormal (integer bit clear)", 0x4000000000000000ull, 0x3fff, 2 },
};

TEST(FpuSignalEnv, TagOfOneRegister)
{
	for (const tag_row &r : tag_rows) {
		struct fxregs_state fx = {};
		fx.swd = 5u << 11;        // top = 5: ST(0) is physical register 5
		fx.twd = 1u << 5;
		fx_set_reg(&fx, 0, r.significand, r.exponent);
		u32 expect = 0xffff & ~(3u << 10);
		expect |= r.tag << 10;
		EXPECT_EQ(fpu_twd_expand(&fx), expect) << r.name;
	}
}

TEST(FpuSignalEnv, AllEmptyGivesFFFF)
{
	struct fxregs_state fx = {};
	struct fregs_state env;

	fx.cwd = 0x037f;
	fpu_env_from_fxsave(&env, &fx);
	EXPECT_EQ(env.twd, 0xffffffffu);
	EXPECT_EQ(env.cwd, 0xffff037fu);
	EXPECT_EQ(env.swd, 0xffff0000u);
	EXPECT_EQ(env.fos, 0xffff0000u);
}

TEST(FpuSignalEnv, AbridgeRows)
{
	EXPECT_EQ(fpu_twd_abridge(0xffff), 0x00);
	EXPECT_EQ(fpu_twd_abridge(0x0000), 0xff);
	EXPECT_EQ(fpu_twd_abridge(0xfff0), 0x03);   // registers 0 and 1 valid
	EXPECT_EQ(fpu_twd_abridge(0x7fff), 0x80);   // register 7 special
	EXPECT_EQ(fpu_twd_abridge(0xbfff), 0x80);   // register 7 zero
	EXPECT_EQ(fpu_twd_abridge(0xffffffff), 0x00);  // the 0xFFFF upper half is ignored
}

TEST(FpuSignalEnv, PointersSelectorsAndRegisters)
{
	struct fxregs_state fx = {};
	struct fregs_state env;

	fx.cwd = 0x027f;
	fx.swd = 0x3800 | 0x0021;   // top 7
	fx.twd = 0x80;              // physical 7 = ST(0) in use
	fx.fop = 0x05d9;
	fx.fip = 0x08048123;
	fx.fcs = 0x0073;
	fx.foo = 0x0804a000;
	fx.fos = 0x007b;
	fx.mxcsr = 0x1f80;
	for (unsigned int k = 0; k < 8; k++)
		fx_set_reg(&fx, k, 0x8000000000000000ull | k, (u16)(0x3fff + k));
	fpu_env_from_fxsave(&env, &fx);

	EXPECT_EQ(env.cwd, 0xffff027fu);
	EXPECT_EQ(env.swd, 0xffff3821u);
	EXPECT_EQ(env.twd, 0xffff3fffu);   // physical 7 valid, the rest empty
	EXPECT_EQ(env.fip, 0x08048123u);
	EXPECT_EQ(env.fcs, 0x05d90073u);
	EXPECT_EQ(env.foo, 0x0804a000u);
	EXPECT_EQ(env.fos, 0xffff007bu);
	for (unsigned int k = 0; k < 8; k++) {
		u64 sig;
		u16 exp;
		memcpy(&sig, (u8 *)env.st_space + 10 * k, 8);
		memcpy(&exp, (u8 *)env.st_space + 10 * k + 8, 2);
		EXPECT_EQ(sig, 0x8000000000000000ull | k);
		EXPECT_EQ(exp, 0x3fff + k);
	}

	// Back: the same image, MXCSR and XMM untouched.
	struct fxregs_state back;
	memset(&back, 0xa5, sizeof(back));
	fpu_env_to_fxsave(&back, &env);
	EXPECT_EQ(back.cwd, fx.cwd);
	EXPECT_EQ(back.swd, fx.swd);
	EXPECT_EQ(back.twd, fx.twd);
	EXPECT_EQ(back.fop, fx.fop);
	EXPECT_EQ(back.fip, fx.fip);
	EXPECT_EQ(back.fcs, fx.fcs);
	EXPECT_EQ(back.foo, fx.foo);
	EXPECT_EQ(back.fos, fx.fos);
	EXPECT_EQ(back.mxcsr, 0xa5a5a5a5u);
	for (unsigned int k = 0; k < 8; k++)
		EXPECT_EQ(memcmp((u8 *)back.st_space + 16 * k, (u8 *)fx.st_space + 16 * k, 10), 0);
}

} // namespace
