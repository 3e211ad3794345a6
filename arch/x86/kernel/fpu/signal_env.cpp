// Conversion between the FXSAVE image and the x87 environment of the FNSAVE layout, which the
// i386 signal frames place ahead of the FXSAVE image.
#include <zantor/string.h>

#include "fpu_signal.h"

// The 80-bit register of FXSAVE stack slot k: its 16-byte slot, low 10 bytes used.
static const u8 *fx_slot(const struct fxregs_state *fx, unsigned int k)
{
	return (const u8 *)fx->st_space + 16 * k;
}

// Tag of one non-empty register from its contents: 0 valid, 1 zero, 2 special.
static u32 fpu_tag_of(const u8 *reg)
{
	u16 exponent;
	u32 lo, hi;

	memcpy(&lo, reg, 4);
	memcpy(&hi, reg + 4, 4);
	memcpy(&exponent, reg + 8, 2);
	exponent &= 0x7fff;
	if (exponent == 0x7fff)
		return 2;
	if (exponent == 0)
		return (lo == 0 && hi == 0) ? 1 : 2;
	if (!(hi & 0x80000000u))
		return 2;   // unnormal: the integer bit is clear
	return 0;
}

u32 fpu_twd_expand(const struct fxregs_state *fx)
{
	unsigned int top = (fx->swd >> 11) & 7;
	u32 twd = 0;

	for (unsigned int phys = 0; phys < 8; phys++) {
		u32 tag = 3;
		if (fx->twd & (1u << phys))
			tag = fpu_tag_of(fx_slot(fx, (phys - top) & 7));
		twd |= tag << (2 * phys);
	}
	return twd;
}

u16 fpu_twd_abridge(u32 twd)
{
	u32 tag = ~twd & 0xffff;

	tag = (tag | (tag >> 1)) & 0x5555;
	tag = (tag | (tag >> 1)) & 0x3333;
	tag = (tag | (tag >> 2)) & 0x0f0f;
	tag = (tag | (tag >> 4)) & 0x00ff;
	return (u16)tag;
}

void fpu_env_from_fxsave(struct fregs_state *env, const struct fxregs_state *fx)
{
	env->cwd = 0xffff0000u | fx->cwd;
	env->swd = 0xffff0000u | fx->swd;
	env->twd = 0xffff0000u | fpu_twd_expand(fx);
	env->fip = fx->fip;
	env->fcs = (fx->fcs & 0xffff) | ((u32)fx->fop << 16);
	env->foo = fx->foo;
	env->fos = 0xffff0000u | (fx->fos & 0xffff);
	u8 *to = (u8 *)env->st_space;
	for (unsigned int k = 0; k < 8; k++)
		memcpy(to + 10 * k, fx_slot(fx, k), 10);
}

void fpu_env_to_fxsave(struct fxregs_state *fx, const struct fregs_state *env)
{
	fx->cwd = (u16)env->cwd;
	fx->swd = (u16)env->swd;
	fx->twd = fpu_twd_abridge(env->twd);
	fx->fop = (u16)(env->fcs >> 16);
	fx->fip = env->fip;
	fx->fcs = env->fcs & 0xffff;
	fx->foo = env->foo;
	fx->fos = env->fos & 0xffff;
	const u8 *from = (const u8 *)env->st_space;
	u8 *to = (u8 *)fx->st_space;
	for (unsigned int k = 0; k < 8; k++)
		memcpy(to + 16 * k, from + 10 * k, 10);
}
