// FPU register images: the FXSAVE and FNSAVE layouts and their initial values.
#include <gtest/gtest.h>

#include <cstring>

#include "fpu.h"

TEST(FpuLayout, ImageSizesAndOffsets)
{
	EXPECT_EQ(sizeof(struct fregs_state), 108u);
	EXPECT_EQ(sizeof(struct fxregs_state), 512u);
	EXPECT_EQ(offsetof(struct fxregs_state, mxcsr), 24u);
	EXPECT_EQ(offsetof(struct fxregs_state, st_space), 32u);
	EXPECT_EQ(offsetof(struct fxregs_state, xmm_space), 160u);
	EXPECT_EQ(offsetof(struct fxregs_state, sw_reserved), 464u);
	EXPECT_EQ(offsetof(struct fpu_state_area, image) % 64, 0u);
	EXPECT_EQ(alignof(struct fpu), 64u);
}

TEST(FpuLayout, InitialImages)
{
	static struct fpu_state_area state;
	memset(&state.image, 0xAA, sizeof(state.image));
	fpu_init_user_state(&state, true);
	const u8 *b = state.image.bytes;
	EXPECT_EQ(b[0] | b[1] << 8, 0x037F);
	u32 mxcsr;
	memcpy(&mxcsr, b + 24, 4);
	EXPECT_EQ(mxcsr, 0x1F80u);
	for (size_t i = 2; i < 512; i++) {
		if (i >= 24 && i < 28)
			continue;
		ASSERT_EQ(b[i], 0) << i;
	}

	memset(&state.image, 0xAA, sizeof(state.image));
	fpu_init_user_state(&state, false);
	const u32 expect[7] = { 0xFFFF037F, 0xFFFF0000, 0xFFFFFFFF, 0, 0, 0, 0xFFFF0000 };
	u32 words[27];
	memcpy(words, state.image.bytes, sizeof(words));
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(words[i], expect[i]) << i;
	for (int i = 7; i < 27; i++)
		EXPECT_EQ(words[i], 0u) << i;
}
