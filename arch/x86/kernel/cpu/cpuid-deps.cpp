// Features that are usable only with another one: clearing a feature clears everything that
// depends on it, and each CPU's words are checked for a feature whose prerequisite is missing.
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/sprintf.h>

#include "cpu.h"

struct cpuid_dep {
	u32 feature;
	u32 depends;
};

static const struct cpuid_dep cpuid_deps[] = {
	{ X86_FEATURE_FXSR, X86_FEATURE_FPU },
	{ X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVEC, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVES, X86_FEATURE_XSAVE },
	{ X86_FEATURE_AVX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_PKU, X86_FEATURE_XSAVE },
	{ X86_FEATURE_MPX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XGETBV1, X86_FEATURE_XSAVE },
	{ 21 * 32 + 9, X86_FEATURE_XSAVE },
	{ X86_FEATURE_CMOV, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMX, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMXEXT, X86_FEATURE_MMX },
	{ X86_FEATURE_FXSR_OPT, X86_FEATURE_FXSR },
	{ X86_FEATURE_XSAVE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE2, X86_FEATURE_SSE },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_1, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_2, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PCLMULQDQ, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSSE3, X86_FEATURE_SSE2 },
	{ X86_FEATURE_F16C, X86_FEATURE_SSE2 },
	{ X86_FEATURE_AES, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SHA_NI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_GFNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_AVX_VNNI, X86_FEATURE_AVX },
	{ X86_FEATURE_FMA, X86_FEATURE_AVX },
	{ X86_FEATURE_VAES, X86_FEATURE_AVX },
	{ X86_FEATURE_VPCLMULQDQ, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX2, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512F, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512IFMA, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512PF, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512ER, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512CD, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512DQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512BW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VL, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VBMI, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VBMI2, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_VNNI, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_BITALG, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_4VNNIW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_4FMAPS, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VPOPCNTDQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VP2INTERSECT, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_CQM_OCCUP_LLC, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_TOTAL, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_LOCAL, X86_FEATURE_CQM_LLC },
	{ 11 * 32 + 22, X86_FEATURE_CQM_MBM_TOTAL },
	{ 11 * 32 + 22, X86_FEATURE_CQM_MBM_LOCAL },
	{ X86_FEATURE_AVX512_BF16, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_FP16, X86_FEATURE_AVX512BW },
	{ X86_FEATURE_ENQCMD, X86_FEATURE_XSAVES },
	{ 11 * 32 + 7, X86_FEATURE_MBA },
	{ X86_FEATURE_SGX_LC, X86_FEATURE_SGX },
	{ 11 * 32 + 8, X86_FEATURE_SGX },
	{ 11 * 32 + 9, 11 * 32 + 8 },
	{ 11 * 32 + 18, 11 * 32 + 8 },
	{ 10 * 32 + 4, X86_FEATURE_XSAVES },
	{ 10 * 32 + 4, X86_FEATURE_XGETBV1 },
	{ X86_FEATURE_AMX_TILE, 10 * 32 + 4 },
	{ 12 * 32 + 21, X86_FEATURE_AMX_TILE },
	{ X86_FEATURE_AMX_BF16, X86_FEATURE_AMX_TILE },
	{ X86_FEATURE_AMX_INT8, X86_FEATURE_AMX_TILE },
	{ 16 * 32 + 7, X86_FEATURE_XSAVES },
	{ X86_FEATURE_FRED, 12 * 32 + 18 },
	{ X86_FEATURE_SPEC_CTRL_SSBD, X86_FEATURE_SPEC_CTRL },
	{ X86_FEATURE_INVLPGB, X86_FEATURE_PCID },
	{}
};
static_assert(ARRAY_SIZE(cpuid_deps) == 70 + 1);

static void clear_one(struct cpu_info_record *c, u32 bit)
{
	if (c) {
		clear_bit(bit, (volatile unsigned long *)c->capability);
	} else {
		clear_bit(bit, (volatile unsigned long *)boot_cpu_data.capability);
		__atomic_fetch_or(&forced_off_caps[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
	}
}

// c: the record to clear in; null: boot_cpu_data, and off for every CPU from now on.
static void feature_clear_with_deps(struct cpu_info_record *c, u32 bit)
{
	if (bit >= X86_CAP_BITS) {
		WARN_ON_ONCE(1);
		return;
	}
	// Code patching already chose the paths that use this bit.
	WARN_ON(alternatives_patched && boot_cpu_has(bit));

	unsigned long disabled[X86_CAP_BITS / 32] = {};
	clear_one(c, bit);
	set_bit(bit, disabled);
	bool changed;
	do {
		changed = false;
		for (const struct cpuid_dep *d = cpuid_deps; d->feature; d++) {
			if (!test_bit(d->depends, disabled) || test_bit(d->feature, disabled))
				continue;
			changed = true;
			set_bit(d->feature, disabled);
			clear_one(c, d->feature);
		}
	} while (changed);
}

void feature_clear(struct cpu_info_record *c, u32 bit)
{
	feature_clear_with_deps(c, bit);
}

void feature_clear_everywhere(u32 bit)
{
	feature_clear_with_deps(nullptr, bit);
}

static const char *feature_label(u32 bit, char buf[16])
{
	const char *name = x86_cap_name(bit);
	if (name)
		return name;
	snprintf(buf, 16, "%d*32+%2d", (int)(bit / 32), (int)(bit % 32));
	return buf;
}

static bool deps_failure_reported;

void cpu_feature_deps_reset(void)
{
	deps_failure_reported = false;
}

void cpu_feature_deps_check(const struct cpu_info_record *c)
{
	for (const struct cpuid_dep *d = cpuid_deps; d->feature; d++) {
		if (!cpu_feature_test(c, d->feature) || cpu_feature_test(c, d->depends))
			continue;
		if (deps_failure_reported)
			return;
		deps_failure_reported = true;
		char fbuf[16], dbuf[16];
		pr_warn("x86 CPU feature dependency check failure: CPU%d has '%s' enabled but '%s' disabled. "
			"Kernel might be fine, but no guarantees.",
			(int)smp_processor_id(), feature_label(d->feature, fbuf), feature_label(d->depends, dbuf));
		return;
	}
}
