// Host tests of the core kernel's code-patching entry points: function-tracer sites written
// early or queued, unexpected bytes refused, static-call sites left alone when unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <asm/static_call.h>
#include <asm/text-patching.h>
#include <zantor/start.h>
#include <zantor/text_patch.h>

#include "poke_fake.h"

namespace {

alignas(16) u8 site[16];
const u8 NOP5[5] = { 0x3e, 0x8d, 0x74, 0x26, 0x00 };
const u8 CALL[5] = { 0xe8, 0x10, 0, 0, 0 };

class TextPatch : public ::testing::Test {
protected:
	void SetUp() override
	{
		memcpy(site, NOP5, 5);
		text_fake_reset();
		poke_batch.nr_entries = 0;
		ftrace_late_patching = false;
		ftrace_unexpected_code = 0;
		system_state = SYSTEM_BOOTING;
	}
	void TearDown() override
	{
		poke_batch.nr_entries = 0;
		ftrace_late_patching = false;
		system_state = SYSTEM_BOOTING;
	}
};

TEST_F(TextPatch, TracerSiteEarlyWrite)
{
	EXPECT_EQ(ftrace_code_modify((unsigned long)site, NOP5, CALL), 0);
	EXPECT_EQ(memcmp(site, CALL, 5), 0);
	EXPECT_EQ(text_fake_early_writes, 1);
}

TEST_F(TextPatch, TracerSiteQueuedWhenLate)
{
	ftrace_late_patching = true;
	EXPECT_EQ(ftrace_code_modify((unsigned long)site, NOP5, CALL), 0);
	EXPECT_EQ(poke_batch.nr_entries, 1);
	EXPECT_EQ(memcmp(site, NOP5, 5), 0);   // the tracer applies the batch later
}

TEST_F(TextPatch, TracerSiteWithUnexpectedBytes)
{
	site[2] = 0x75;
	EXPECT_EQ(ftrace_code_modify((unsigned long)site, NOP5, CALL), -EINVAL);
	EXPECT_EQ(ftrace_unexpected_code, (unsigned long)site);
	EXPECT_EQ(text_fake_early_writes, 0);
}

TEST_F(TextPatch, StaticCallSiteUnchangedBytesNoWrite)
{
	u8 ret[5] = { 0xc3, 0xcc, 0xcc, 0xcc, 0xcc };
	memcpy(site, ret, 5);
	system_state = SYSTEM_RUNNING;
	static_call_site_write(site, SC_RET, nullptr);
	EXPECT_TRUE(text_fake_live_writes.empty());
	EXPECT_EQ(text_fake_early_writes, 0);
	static_call_site_write(site, SC_JMP, (void *)site);
	EXPECT_EQ(site[0], 0xe9);
	EXPECT_EQ(text_fake_syncs, 3);
}

} // namespace
