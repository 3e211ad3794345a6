// Host tests of static-call trampoline rewriting: retargeting, returns, conditional jumps,
// unchanged bytes, the live path through the breakpoint batch, and malformed trampolines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <asm/static_call.h>
#include <asm/text-patching.h>
#include <zantor/start.h>

#include "shim/shim.h"
#include "poke_fake.h"

namespace {

alignas(16) u8 tramp[16];
extern "C" void sc_target_a(void) {}
extern "C" void sc_target_b(void) {}

s32 get32(const u8 *p) { s32 v; memcpy(&v, p, 4); return v; }

void make_tramp(std::vector<u8> first5)
{
	memset(tramp, 0, sizeof(tramp));
	memcpy(tramp, first5.data(), 5);
	memcpy(tramp + 5, STATIC_CALL_SIGNATURE, 3);
}

void dump_log_on_abort(int)
{
	fputs(shim_printk_text().c_str(), stderr);
}

class StaticCall : public ::testing::Test {
protected:
	void SetUp() override
	{
		text_fake_reset();
		system_state = SYSTEM_BOOTING;
		poke_batch.nr_entries = 0;
	}
	void TearDown() override { system_state = SYSTEM_BOOTING; }
};

TEST_F(StaticCall, RetargetWritesAJump)
{
	make_tramp({ 0xc3, 0xcc, 0xcc, 0xcc, 0xcc });
	arch_static_call_transform(nullptr, tramp, (void *)sc_target_a, false);
	EXPECT_EQ(tramp[0], 0xe9);
	EXPECT_EQ((uintptr_t)tramp + 5 + (uintptr_t)get32(tramp + 1), (uintptr_t)sc_target_a);
	EXPECT_EQ(memcmp(tramp + 5, STATIC_CALL_SIGNATURE, 3), 0);
	EXPECT_EQ(text_fake_early_writes, 1);

	arch_static_call_transform(nullptr, tramp, nullptr, false);
	EXPECT_EQ(std::vector<u8>(tramp, tramp + 5), (std::vector<u8>{ 0xc3, 0xcc, 0xcc, 0xcc, 0xcc }));
}

TEST_F(StaticCall, SameBytesWriteNothing)
{
	make_tramp({ 0xe9, 0, 0, 0, 0 });
	arch_static_call_transform(nullptr, tramp, (void *)sc_target_b, false);
	ASSERT_EQ(text_fake_early_writes, 1);
	arch_static_call_transform(nullptr, tramp, (void *)sc_target_b, false);
	EXPECT_EQ(text_fake_early_writes, 1);
	system_state = SYSTEM_RUNNING;
	arch_static_call_transform(nullptr, tramp, (void *)sc_target_b, false);
	EXPECT_TRUE(text_fake_live_writes.empty());
}

TEST_F(StaticCall, ConditionalJumpKeepsItsCondition)
{
	u8 site[6] = { 0x0f, 0x85, 0, 0, 0, 0 };
	static_call_rewrite(site, SC_JMP, (void *)sc_target_a);
	EXPECT_EQ(site[1], 0x85);
	EXPECT_EQ((uintptr_t)site + 6 + (uintptr_t)get32(site + 2), (uintptr_t)sc_target_a);
	static_call_rewrite(site, SC_JMP, nullptr);
	EXPECT_EQ((uintptr_t)site + 6 + (uintptr_t)get32(site + 2), (uintptr_t)static_call_return_stub);
}

TEST_F(StaticCall, AfterStartUpGoesThroughTheBatch)
{
	make_tramp({ 0xc3, 0xcc, 0xcc, 0xcc, 0xcc });
	system_state = SYSTEM_RUNNING;
	arch_static_call_transform(nullptr, tramp, (void *)sc_target_a, false);
	EXPECT_EQ(text_fake_early_writes, 0);
	EXPECT_EQ(text_fake_syncs, 3);
	ASSERT_FALSE(text_fake_live_writes.empty());
	EXPECT_EQ(text_fake_live_writes[0].bytes, std::vector<u8>{ 0xcc });
	EXPECT_EQ(tramp[0], 0xe9);
	EXPECT_EQ((uintptr_t)tramp + 5 + (uintptr_t)get32(tramp + 1), (uintptr_t)sc_target_a);
}

TEST_F(StaticCall, SetTargetStoresTheKey)
{
	struct static_call_key key = { nullptr };
	make_tramp({ 0xc3, 0xcc, 0xcc, 0xcc, 0xcc });
	static_call_set_target(&key, tramp, (void *)sc_target_b);
	EXPECT_EQ(key.func, (void *)sc_target_b);
	EXPECT_EQ(tramp[0], 0xe9);
}

TEST_F(StaticCall, MalformedTrampolinesAreFatal)
{
	make_tramp({ 0xe9, 0, 0, 0, 0 });
	tramp[7] = 0x90;
	EXPECT_DEATH({
		signal(SIGABRT, dump_log_on_abort);
		arch_static_call_transform(nullptr, tramp, (void *)sc_target_a, false);
	}, "trampoline signature fail");
	make_tramp({ 0xe8, 0, 0, 0, 0 });
	EXPECT_DEATH({
		signal(SIGABRT, dump_log_on_abort);
		arch_static_call_transform(nullptr, tramp, (void *)sc_target_a, false);
	}, "unexpected static_call insn opcode 0xe8 at");
}

} // namespace
