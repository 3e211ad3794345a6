// Host tests of LOCK-prefix switching: DS prefixes while one CPU runs, registered sets, and the
// switch back to LOCK prefixes before a second CPU starts.
#include <gtest/gtest.h>

#include <cstring>

#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <zantor/cpumask.h>

#include "poke_fake.h"

namespace {

alignas(16) u8 code[64];
s32 locks[4];

void point(int i, u8 *site)
{
	locks[i] = (s32)(site - (u8 *)&locks[i]);
}

class LockSites : public ::testing::Test {
protected:
	unsigned long saved_possible;

	void SetUp() override
	{
		memset(code, 0x90, sizeof(code));
		code[0] = 0xf0;
		code[8] = 0xf0;
		code[16] = 0x3e;   // not a LOCK prefix: left alone
		code[40] = 0xf0;   // outside the registered text range
		point(0, code);
		point(1, code + 8);
		point(2, code + 16);
		point(3, code + 40);
		saved_possible = __cpu_possible_mask.bits[0];
		atomic_set(&__num_online_cpus, 1);
		text_fake_reset();
	}
	void TearDown() override
	{
		lock_sites_unregister(nullptr);
		smp_single_cpu = false;
		__cpu_possible_mask.bits[0] = saved_possible;
	}
	void do_register()
	{
		lock_sites_register(nullptr, "core kernel", locks, locks + 4, code, code + 32);
	}
};

TEST_F(LockSites, NothingUnlessSingleCpu)
{
	do_register();
	EXPECT_EQ(code[0], 0xf0);
	EXPECT_TRUE(text_fake_live_writes.empty());
}

TEST_F(LockSites, OnlyOneCpuPossibleNeedsNoRecord)
{
	__cpu_possible_mask.bits[0] = 1;
	smp_single_cpu = true;
	do_register();
	EXPECT_EQ(code[0], 0x3e);
	EXPECT_EQ(code[8], 0x3e);
	EXPECT_EQ(code[40], 0xf0);
	EXPECT_EQ(text_fake_live_writes.size(), 2u);
	EXPECT_FALSE(lock_sites_in_range(code, code + 32));
}

TEST_F(LockSites, SwitchBackBeforeASecondCpu)
{
	__cpu_possible_mask.bits[0] = 3;
	smp_single_cpu = true;
	feature_set(&boot_cpu_data, X86_FEATURE_UP);
	do_register();
	EXPECT_EQ(code[0], 0x3e);
	EXPECT_TRUE(lock_sites_in_range(code + 8, code + 9));
	EXPECT_FALSE(lock_sites_in_range(code + 9, code + 16));
	lock_sites_enable_smp();
	EXPECT_FALSE(smp_single_cpu);
	EXPECT_EQ(code[0], 0xf0);
	EXPECT_EQ(code[8], 0xf0);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_UP));
	lock_sites_unregister(nullptr);
	EXPECT_FALSE(lock_sites_in_range(code, code + 32));
}

TEST_F(LockSites, EnableWithOnePossibleCpuIsABug)
{
	__cpu_possible_mask.bits[0] = 1;
	EXPECT_DEATH(lock_sites_enable_smp(), "kernel BUG");
}

} // namespace
