// The x86 process controls: arch_prctl options, CPUID faulting per vendor, RDTSC modes, and the
// randomised stack pointer and program break.
#include <gtest/gtest.h>
// The C library (through GoogleTest) defines NGROUPS_MAX as a macro; the kernel headers declare
// a constant of that name.
#undef NGROUPS_MAX

#include "cpu_fake.h"

#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <zantor/errno.h>
#include <zantor/mm_struct.h>
#include <zantor/sched.h>

#include "shim.h"

namespace {
struct task_struct *fake_current;
}

struct task_struct *get_current(void)
{
	return fake_current;
}

namespace {

constexpr u32 MSR_MISC_FEATURES_ENABLES = 0x140;
constexpr u32 MSR_AMD_HWCR = 0xc0010015;

class ArchprocPrctl : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		fake_cpu_reset();
		task = new task_struct();
		fake_current = task;
		saved_cpu = boot_cpu_data;
		boot_cpu_data.vendor = X86_VENDOR_INTEL;
		for (u32 &w : boot_cpu_data.capability)
			w = 0;
		cr4_shadow_init();
	}
	void TearDown() override
	{
		boot_cpu_data = saved_cpu;
		delete task;
		fake_current = nullptr;
	}
	void cpuid_fault_feature() { feature_set(&boot_cpu_data, X86_FEATURE_CPUID_FAULT); }

	struct task_struct *task = nullptr;
	struct cpu_info_record saved_cpu;
};

TEST_F(ArchprocPrctl, OptionsThatNeedNoHardware)
{
	struct {
		int option;
		long result;
	} rows[] = {
		{ARCH_GET_CPUID, 1},
		{ARCH_SET_CPUID, -ENODEV},   // no CPUID faulting on this CPU
		{0x1021, -EINVAL}, {0x1022, -EINVAL}, {0x1023, -EINVAL}, {0x1024, -EINVAL}, {0x1025, -EINVAL},
		{0x1001, -EINVAL}, {0x1013, -EINVAL}, {0x1026, -EINVAL}, {0, -EINVAL}, {-1, -EINVAL},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.option);
		EXPECT_EQ(sys_arch_prctl(row.option, 0), row.result);
	}
	EXPECT_EQ(task->thread_flags, 0u);
	EXPECT_EQ(fake_msr_writes(), 0u);
}

TEST_F(ArchprocPrctl, CpuidFaultingFollowsTheTaskFlagPerVendor)
{
	struct {
		u8 vendor;
		u32 msr;
		u64 bit;
	} rows[] = {
		{X86_VENDOR_INTEL, MSR_MISC_FEATURES_ENABLES, 1ull << 0},
		{X86_VENDOR_AMD, MSR_AMD_HWCR, 1ull << 35},
	};
	cpuid_fault_feature();
	for (const auto &row : rows) {
		SCOPED_TRACE(row.vendor);
		boot_cpu_data.vendor = row.vendor;
		fake_msr_set(row.msr, 0x10);
		ASSERT_EQ(sys_arch_prctl(ARCH_SET_CPUID, 0), 0);
		EXPECT_TRUE(task->thread_flags & THREAD_CPUID_FAULT);
		EXPECT_EQ(fake_msr_get(row.msr), 0x10 | row.bit);
		EXPECT_EQ(sys_arch_prctl(ARCH_GET_CPUID, 0), 0);

		ASSERT_EQ(sys_arch_prctl(ARCH_SET_CPUID, 1), 0);
		EXPECT_FALSE(task->thread_flags & THREAD_CPUID_FAULT);
		EXPECT_EQ(fake_msr_get(row.msr), 0x10u);
		EXPECT_EQ(sys_arch_prctl(ARCH_GET_CPUID, 0), 1);
	}
	// Other vendors have no switch: only the flag changes.
	boot_cpu_data.vendor = X86_VENDOR_CENTAUR;
	unsigned int writes = fake_msr_writes();
	ASSERT_EQ(sys_arch_prctl(ARCH_SET_CPUID, 0), 0);
	EXPECT_TRUE(task->thread_flags & THREAD_CPUID_FAULT);
	EXPECT_EQ(fake_msr_writes(), writes);
}

TEST_F(ArchprocPrctl, TscModes)
{
	u32 *mode = (u32 *)shim_user_map(sizeof(u32));

	EXPECT_EQ(tsc_mode_set(3), -EINVAL);
	EXPECT_EQ(tsc_mode_set(0), -EINVAL);
	ASSERT_EQ(tsc_mode_get(shim_uptr<u32>(mode)), 0);
	EXPECT_EQ(*mode, TSC_MODE_ENABLE);

	ASSERT_EQ(tsc_mode_set(TSC_MODE_SIGSEGV), 0);
	EXPECT_TRUE(task->thread_flags & THREAD_TSC_SIGSEGV);
	EXPECT_TRUE(cr4_read_shadow() & X86_CR4_TSD);
	ASSERT_EQ(tsc_mode_get(shim_uptr<u32>(mode)), 0);
	EXPECT_EQ(*mode, TSC_MODE_SIGSEGV);

	ASSERT_EQ(tsc_mode_set(TSC_MODE_ENABLE), 0);
	EXPECT_FALSE(task->thread_flags & THREAD_TSC_SIGSEGV);
	EXPECT_FALSE(cr4_read_shadow() & X86_CR4_TSD);

	EXPECT_EQ(tsc_mode_get(shim_uptr<u32>((char *)mode + 2)), -EFAULT);
	shim_user_unmap(mode);
}

TEST_F(ArchprocPrctl, StackAlignment)
{
	task->personality = 0x40000;
	EXPECT_EQ(stack_align_random(0xbffff00f), 0xbffff000u);
	EXPECT_EQ(stack_align_random(0xbffff000), 0xbffff000u);

	task->personality = 0;
	for (int i = 0; i < 200; i++) {
		unsigned long sp = stack_align_random(0xbffffffb);
		EXPECT_EQ(sp & 0xf, 0u);
		EXPECT_LE(sp, 0xbffffff0u);
		EXPECT_GE(sp, 0xbffffffbu - 8191 - 15);
	}
}

TEST_F(ArchprocPrctl, BrkRandomizeStaysPageAlignedWithin32MiB)
{
	struct mm_struct mm = {};
	mm.brk = 0x0804a123;
	for (int i = 0; i < 200; i++) {
		unsigned long b = brk_randomize(&mm);
		EXPECT_EQ(b & 0xfff, 0u);
		EXPECT_GE(b, 0x0804b000u);
		EXPECT_LT(b, 0x0804b000u + 0x2000000u);
	}
	// Near the top of the address space the range shrinks instead of wrapping.
	mm.brk = 0xfffff000;
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(brk_randomize(&mm), 0xfffff000u);
	mm.brk = 0xfffff001;
	EXPECT_EQ(brk_randomize(&mm), 0xfffff001u);
}

} // namespace
