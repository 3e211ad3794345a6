// The user-visible signal-frame layouts: sizes, offsets and the return-code bytes.
#include <asm/sigframe.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include "fpu_signal.h"

TEST(SigframeLayout, SizesAndOffsets)
{
	EXPECT_EQ(sizeof(struct signal_context), 88u);
	EXPECT_EQ(sizeof(struct sigframe), 732u);
	EXPECT_EQ(offsetof(struct sigframe, retcode), 724u);
	EXPECT_EQ(offsetof(struct sigframe, extramask), 720u);
	EXPECT_EQ(sizeof(struct rt_signal_frame), 268u);
	EXPECT_EQ(offsetof(struct rt_signal_frame, uc.uc_mcontext), 164u);
	EXPECT_EQ(offsetof(struct rt_signal_frame, uc.uc_sigmask), 252u);
	EXPECT_EQ(offsetof(struct rt_signal_frame, retcode), 260u);
	EXPECT_EQ(offsetof(struct signal_context, fpstate), 76u);
	EXPECT_EQ(sizeof(struct sigframe_stack), 12u);
	EXPECT_EQ(sizeof(struct fpu_signal_env_header), 112u);
	EXPECT_EQ(sizeof(struct fpu_signal_sw_bytes), 48u);
}

TEST(SigframeLayout, ReturnCodes)
{
	const u8 classic[8] = { 0x58, 0xB8, 0x77, 0x00, 0x00, 0x00, 0xCD, 0x80 };
	const u8 rt[8] = { 0xB8, 0xAD, 0x00, 0x00, 0x00, 0xCD, 0x80, 0x00 };

	EXPECT_EQ(memcmp(SIGFRAME_RETCODE, classic, 8), 0);
	EXPECT_EQ(memcmp(RT_SIGFRAME_RETCODE, rt, 8), 0);
}

TEST(SigframeLayout, MaxFrameSize)
{
	EXPECT_EQ(signal_frame_max_for(fpu_signal_area_bytes(true)), 1440u);
	EXPECT_EQ(signal_frame_max_for(fpu_signal_area_bytes(false)), 928u);
}
