// Feature dependencies: clearing a feature clears its dependents to a fixpoint, in one record
// or everywhere; the check reports a missing prerequisite once and changes nothing.
#include <gtest/gtest.h>

#include "cpu_test_util.h"

class CpuidDeps : public ::testing::Test {
protected:
	void SetUp() override { cpu_test_reset(); }
};

static void all_features(cpu_info_record *c)
{
	for (u32 i = 0; i < NCAPINTS; i++)
		c->capability[i] = ~0u;
}

TEST_F(CpuidDeps, ClearingXsaveDropsItsWholeFamily)
{
	const u32 gone[] = { X86_FEATURE_XSAVE, X86_FEATURE_AVX, X86_FEATURE_AVX2, X86_FEATURE_FMA,
			     X86_FEATURE_AVX512F, X86_FEATURE_AVX512VL, X86_FEATURE_AVX512_VBMI2,
			     X86_FEATURE_AVX512_FP16, X86_FEATURE_AVX512_BF16, X86_FEATURE_PKU,
			     X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVES, X86_FEATURE_XGETBV1, X86_FEATURE_ENQCMD,
			     X86_FEATURE_AMX_TILE, X86_FEATURE_AMX_BF16, X86_FEATURE_AMX_INT8, X86_FEATURE_VAES,
			     10 * 32 + 4, 12 * 32 + 21, 21 * 32 + 9 };
	const u32 kept[] = { X86_FEATURE_FXSR, X86_FEATURE_SSE, X86_FEATURE_SSE2, X86_FEATURE_AES,
			     X86_FEATURE_FRED, X86_FEATURE_SPEC_CTRL_SSBD };
	cpu_info_record c = {};
	all_features(&c);
	feature_clear(&c, X86_FEATURE_XSAVE);
	for (u32 bit : gone)
		EXPECT_FALSE(cpu_feature_test(&c, bit)) << bit;
	for (u32 bit : kept)
		EXPECT_TRUE(cpu_feature_test(&c, bit)) << bit;
	// A record given: nothing is forced off for other CPUs.
	for (u32 w : forced_off_caps)
		EXPECT_EQ(w, 0u);

	all_features(&boot_cpu_data);
	feature_clear_everywhere(X86_FEATURE_XSAVE);
	for (u32 bit : gone) {
		EXPECT_FALSE(boot_cpu_has(bit)) << bit;
		EXPECT_TRUE(forced_off_caps[bit / 32] & bit_of(bit)) << bit;
	}
	for (u32 bit : kept)
		EXPECT_TRUE(boot_cpu_has(bit)) << bit;
}

TEST_F(CpuidDeps, ClearingSseKeepsFxsr)
{
	cpu_info_record c = {};
	all_features(&c);
	feature_clear(&c, X86_FEATURE_SSE);
	for (u32 bit : { X86_FEATURE_SSE, X86_FEATURE_SSE2, X86_FEATURE_PNI, X86_FEATURE_SSSE3, X86_FEATURE_SSE4_1,
			 X86_FEATURE_SSE4_2, X86_FEATURE_AES, X86_FEATURE_SHA_NI, X86_FEATURE_GFNI })
		EXPECT_FALSE(cpu_feature_test(&c, bit)) << bit;
	for (u32 bit : { X86_FEATURE_FXSR, X86_FEATURE_FPU, X86_FEATURE_XSAVE, X86_FEATURE_AVX, X86_FEATURE_MMX })
		EXPECT_TRUE(cpu_feature_test(&c, bit)) << bit;
}

TEST_F(CpuidDeps, BitBeyondTheWordsIsRefused)
{
	cpu_info_record c = {};
	feature_clear(&c, 768);
	feature_clear_everywhere(100000);
	EXPECT_EQ(shim_warnings().size(), 1u);  // once per site
	for (u32 w : forced_off_caps)
		EXPECT_EQ(w, 0u);
}

TEST_F(CpuidDeps, ClearingAfterPatchingWarnsAndStillClears)
{
	all_features(&boot_cpu_data);
	alternatives_patched = true;
	feature_clear_everywhere(X86_FEATURE_AVX2);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_AVX2));
	EXPECT_EQ(shim_warnings().size(), 1u);
	alternatives_patched = false;
}

TEST_F(CpuidDeps, CheckReportsMissingPrerequisiteOnce)
{
	cpu_info_record c = {};
	feature_set(&c, X86_FEATURE_AVX2);
	cpu_feature_deps_check(&c);
	cpu_feature_deps_check(&c);
	EXPECT_EQ(shim_printk_text(),
		  KERN_WARNING "x86 CPU feature dependency check failure: CPU0 has 'avx2' enabled but 'avx' disabled. "
			       "Kernel might be fine, but no guarantees.");
	EXPECT_TRUE(cpu_feature_test(&c, X86_FEATURE_AVX2));
	EXPECT_FALSE(cpu_feature_test(&c, X86_FEATURE_AVX));

	// Unnamed bits are written as word*32+bit.
	cpu_feature_deps_reset();
	shim_printk_clear();
	cpu_info_record d = {};
	feature_set(&d, 21 * 32 + 9);
	cpu_feature_deps_check(&d);
	EXPECT_NE(shim_printk_text().find("has '21*32+ 9' enabled but 'xsave' disabled"), std::string::npos)
		<< shim_printk_text();
}

TEST_F(CpuidDeps, ForcedBitsApplyToEveryWord)
{
	feature_force(X86_FEATURE_HYPERVISOR);
	feature_clear_everywhere(X86_FEATURE_PAE);
	bug_force(X86_BUG_BHI);
	cpu_info_record c = {};
	feature_set(&c, X86_FEATURE_PAE);
	forced_caps_apply(&c);
	EXPECT_TRUE(cpu_feature_test(&c, X86_FEATURE_HYPERVISOR));
	EXPECT_TRUE(cpu_feature_test(&c, X86_BUG_BHI));
	EXPECT_FALSE(cpu_feature_test(&c, X86_FEATURE_PAE));
}
