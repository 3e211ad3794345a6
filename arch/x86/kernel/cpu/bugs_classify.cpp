// Which known hardware bugs the boot CPU has: model tables of unaffected and affected
// processors, the architectural-capabilities register and the minimum microcode revisions.
// The bug bits decided here are forced on every CPU; mitigations are chosen from them later.
#include <asm/cpu_device_id.h>
#include <asm/msr.h>
#include <zantor/printk.h>
#include <zantor/taint.h>

#include "cpu.h"

// Newest known microcode revision per Intel processor (family, model, single stepping).
#define UCODE_ROW(fam, mod, step, rev) \
	X86_MATCH_VENDOR_FAM_MODEL_STEPS(X86_VENDOR_INTEL, fam, mod, 1u << (step), rev)
static const struct cpu_match_entry min_microcode_revs[] = {
	UCODE_ROW(0x6, 0x03, 2, 0x2),
	UCODE_ROW(0x6, 0x05, 0, 0x45),
	UCODE_ROW(0x6, 0x05, 1, 0x40),
	UCODE_ROW(0x6, 0x55, 3, 0x1000191),
	UCODE_ROW(0x6, 0x55, 4, 0x2007006),
	UCODE_ROW(0x6, 0x55, 5, 0x3000010),
	UCODE_ROW(0x6, 0x55, 7, 0x5003901),
	UCODE_ROW(0x6, 0x55, 11, 0x7002b01),
	UCODE_ROW(0x6, 0x8f, 4, 0x2c0003f7),
	UCODE_ROW(0x6, 0x8f, 5, 0x2c0003f7),
	UCODE_ROW(0x6, 0x8f, 6, 0x2c0003f7),
	UCODE_ROW(0x6, 0x8f, 7, 0x2b000639),
	UCODE_ROW(0x6, 0x8f, 8, 0x2c0003f7),
	UCODE_ROW(0x6, 0xcf, 1, 0x210002a9),
	UCODE_ROW(0x6, 0xcf, 2, 0x210002a9),
	UCODE_ROW(0xf, 0x06, 8, 0x9),
	{},
};

// Flags of the unaffected-processor rows.
constexpr u32 NO_SPECULATION = 0x1;
constexpr u32 NO_MELTDOWN = 0x2;
constexpr u32 NO_SSB = 0x4;
constexpr u32 NO_L1TF = 0x8;
constexpr u32 NO_MDS = 0x10;
constexpr u32 MSBDS_ONLY = 0x20;
constexpr u32 NO_SWAPGS = 0x40;
constexpr u32 NO_ITLB_MULTIHIT = 0x80;
constexpr u32 NO_SPECTRE_V2 = 0x100;
constexpr u32 NO_EIBRS_PBRSB = 0x400;
constexpr u32 NO_BHI = 0x800;

#define WL_FAM(v, fam, flags) X86_MATCH_VENDOR_FAM(v, fam, flags)
#define WL_INTEL(mod, flags) X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, mod, flags)
static const struct cpu_match_entry vuln_whitelist[] = {
	WL_FAM(X86_VENDOR_ANY, 4, NO_SPECULATION),
	WL_FAM(X86_VENDOR_CENTAUR, 5, NO_SPECULATION),
	WL_FAM(X86_VENDOR_INTEL, 5, NO_SPECULATION),
	WL_FAM(X86_VENDOR_NSC, 5, NO_SPECULATION),
	WL_FAM(X86_VENDOR_VORTEX, 5, NO_SPECULATION),
	WL_FAM(X86_VENDOR_VORTEX, 6, NO_SPECULATION),

	WL_INTEL(0x36, NO_SPECULATION | NO_ITLB_MULTIHIT),
	WL_INTEL(0x35, NO_SPECULATION | NO_ITLB_MULTIHIT),
	WL_INTEL(0x27, NO_SPECULATION | NO_ITLB_MULTIHIT),
	WL_INTEL(0x1c, NO_SPECULATION | NO_ITLB_MULTIHIT),
	WL_INTEL(0x26, NO_SPECULATION | NO_ITLB_MULTIHIT),

	WL_INTEL(0x37, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x4d, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x4a, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x4c, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x57, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x85, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x5a, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),

	WL_INTEL(0x0e, NO_SSB),
	WL_INTEL(0x75, NO_SSB | NO_L1TF | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x5c, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x5f, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT),
	WL_INTEL(0x7a, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_EIBRS_PBRSB),
	WL_INTEL(0x96, NO_EIBRS_PBRSB),
	WL_INTEL(0x9c, NO_EIBRS_PBRSB),
	WL_INTEL(0x86, NO_ITLB_MULTIHIT | NO_EIBRS_PBRSB),

	WL_FAM(X86_VENDOR_AMD, 0x0f, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_BHI),
	WL_FAM(X86_VENDOR_AMD, 0x10, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_BHI),
	WL_FAM(X86_VENDOR_AMD, 0x11, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_BHI),
	WL_FAM(X86_VENDOR_AMD, 0x12, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_BHI),
	X86_MATCH_VENDOR(X86_VENDOR_AMD, NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_EIBRS_PBRSB | NO_BHI),
	X86_MATCH_VENDOR(X86_VENDOR_HYGON, NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_EIBRS_PBRSB | NO_BHI),
	WL_FAM(X86_VENDOR_CENTAUR, 7, NO_SWAPGS | NO_SPECTRE_V2 | NO_BHI),
	WL_FAM(X86_VENDOR_ZHAOXIN, 7, NO_SWAPGS | NO_SPECTRE_V2 | NO_BHI),
	{},
};

// Flags of the affected-processor rows.
constexpr u32 SRBDS = 0x1;
constexpr u32 MMIO = 0x2;
constexpr u32 MMIO_SBDS = 0x4;
constexpr u32 RETBLEED = 0x8;
constexpr u32 SMT_RSB = 0x10;
constexpr u32 SRSO = 0x20;
constexpr u32 GDS = 0x40;
constexpr u32 RFDS = 0x80;
constexpr u32 ITS = 0x100;
constexpr u32 ITS_NATIVE_ONLY = 0x200;
constexpr u32 TSA = 0x400;
constexpr u32 VMSCAPE = 0x800;

#define BL_INTEL(mod, flags) X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, mod, flags)
#define BL_INTEL_STEPS(mod, steps, flags) \
	X86_MATCH_VENDOR_FAM_MODEL_STEPS(X86_VENDOR_INTEL, 6, mod, steps, flags)
static const struct cpu_match_entry vuln_blacklist[] = {
	BL_INTEL(0x2d, VMSCAPE), BL_INTEL(0x2a, VMSCAPE), BL_INTEL(0x3e, VMSCAPE),
	BL_INTEL(0x3a, SRBDS | VMSCAPE), BL_INTEL(0x3c, SRBDS | VMSCAPE),
	BL_INTEL(0x45, SRBDS | VMSCAPE), BL_INTEL(0x46, SRBDS | VMSCAPE),
	BL_INTEL(0x47, SRBDS | VMSCAPE), BL_INTEL(0x3d, SRBDS | VMSCAPE),
	BL_INTEL(0x3f, MMIO | VMSCAPE), BL_INTEL(0x56, MMIO | VMSCAPE), BL_INTEL(0x4f, MMIO | VMSCAPE),
	BL_INTEL_STEPS(0x55, 0x3f, MMIO | RETBLEED | GDS | VMSCAPE),
	BL_INTEL(0x55, MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	BL_INTEL(0x4e, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	BL_INTEL(0x5e, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	BL_INTEL_STEPS(0x8e, 0xfff, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	BL_INTEL(0x8e, SRBDS | MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	BL_INTEL_STEPS(0x9e, 0x1fff, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	BL_INTEL(0x9e, SRBDS | MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	BL_INTEL(0x66, RETBLEED | VMSCAPE),
	BL_INTEL(0x7e, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | ITS_NATIVE_ONLY),
	BL_INTEL(0x6c, MMIO | GDS | ITS | ITS_NATIVE_ONLY),
	BL_INTEL(0x6a, MMIO | GDS | ITS | ITS_NATIVE_ONLY),
	BL_INTEL(0xa5, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | VMSCAPE),
	BL_INTEL_STEPS(0xa6, 0x1, MMIO | RETBLEED | ITS | VMSCAPE),
	BL_INTEL(0xa6, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | VMSCAPE),
	BL_INTEL(0x8c, GDS | ITS | ITS_NATIVE_ONLY),
	BL_INTEL(0x8d, GDS | ITS | ITS_NATIVE_ONLY),
	BL_INTEL(0x8a, MMIO | MMIO_SBDS | RETBLEED),
	BL_INTEL(0xa7, MMIO | RETBLEED | GDS | ITS | ITS_NATIVE_ONLY),
	BL_INTEL(0x97, RFDS | VMSCAPE), BL_INTEL(0x9a, RFDS | VMSCAPE), BL_INTEL(0xb7, RFDS | VMSCAPE),
	BL_INTEL(0xba, RFDS | VMSCAPE), BL_INTEL(0xbf, RFDS | VMSCAPE), BL_INTEL(0xbe, RFDS | VMSCAPE),
	BL_INTEL(0xaa, VMSCAPE), BL_INTEL(0xc5, VMSCAPE), BL_INTEL(0xc6, VMSCAPE),
	BL_INTEL(0xb5, VMSCAPE), BL_INTEL(0xbd, VMSCAPE), BL_INTEL(0x8f, VMSCAPE),
	BL_INTEL(0xad, VMSCAPE), BL_INTEL(0xcf, VMSCAPE), BL_INTEL(0xaf, VMSCAPE),
	BL_INTEL(0x96, MMIO | MMIO_SBDS | RFDS), BL_INTEL(0x9c, MMIO | MMIO_SBDS | RFDS),
	BL_INTEL(0x86, MMIO | RFDS),
	BL_INTEL(0x5c, RFDS), BL_INTEL(0x5f, RFDS), BL_INTEL(0x7a, RFDS),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x15, RETBLEED),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x16, RETBLEED),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x17, RETBLEED | SMT_RSB | SRSO | VMSCAPE),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_HYGON, 0x18, RETBLEED | SMT_RSB | SRSO | VMSCAPE),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x19, SRSO | TSA | VMSCAPE),
	X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x1a, SRSO | VMSCAPE),
	{},
};

// IA32_ARCH_CAPABILITIES bits.
constexpr u64 ARCH_CAP_RDCL_NO = 1ull << 0;
constexpr u64 ARCH_CAP_IBRS_ALL = 1ull << 1;
constexpr u64 ARCH_CAP_RSBA = 1ull << 2;
constexpr u64 ARCH_CAP_SSB_NO = 1ull << 4;
constexpr u64 ARCH_CAP_MDS_NO = 1ull << 5;
constexpr u64 ARCH_CAP_PSCHANGE_MC_NO = 1ull << 6;
constexpr u64 ARCH_CAP_TSX_CTRL = 1ull << 7;
constexpr u64 ARCH_CAP_TAA_NO = 1ull << 8;
constexpr u64 ARCH_CAP_SBDR_SSDP_NO = 1ull << 13;
constexpr u64 ARCH_CAP_FBSDP_NO = 1ull << 14;
constexpr u64 ARCH_CAP_PSDP_NO = 1ull << 15;
constexpr u64 ARCH_CAP_PBRSB_NO = 1ull << 24;
constexpr u64 ARCH_CAP_GDS_NO = 1ull << 26;
constexpr u64 ARCH_CAP_RFDS_NO = 1ull << 27;
constexpr u64 ARCH_CAP_RFDS_CLEAR = 1ull << 28;
constexpr u64 ARCH_CAP_ITS_NO = 1ull << 62;

static u32 table_flags(const struct cpu_match_entry *table)
{
	const struct cpu_match_entry *m = x86_match_cpu(table);
	return m ? (u32)m->driver_data : 0;
}

static void old_microcode_check(struct cpu_info_record *c)
{
	const struct cpu_match_entry *m = x86_match_cpu(min_microcode_revs);
	if (!m) {
		if (c->vendor == X86_VENDOR_INTEL)
			pr_info("x86/CPU: Model not found in latest microcode list\n");
		return;
	}
	if (cpu_feature_test(c, X86_FEATURE_HYPERVISOR))
		return;
	if ((s32)c->microcode < 0 || c->microcode < m->driver_data) {
		pr_warn("x86/CPU: Running old microcode\n");
		bug_force(X86_BUG_OLD_MICROCODE);
		add_taint(TAINT_CPU_OUT_OF_SPEC, LOCKDEP_STILL_OK);
	}
}

void cpu_bugs_classify(struct cpu_info_record *c)
{
	u64 arch = arch_cap_msr_read();
	u32 w = table_flags(vuln_whitelist);
	u32 b = table_flags(vuln_blacklist);
	auto has = [c](u32 bit) { return cpu_feature_test(c, bit); };

	old_microcode_check(c);
	if (!(w & NO_ITLB_MULTIHIT) && !(arch & ARCH_CAP_PSCHANGE_MC_NO))
		bug_force(X86_BUG_ITLB_MULTIHIT);
	if (w & NO_SPECULATION)
		return;
	bug_force(X86_BUG_SPECTRE_V1);
	if (!(w & NO_SPECTRE_V2)) {
		bug_force(X86_BUG_SPECTRE_V2);
		bug_force(X86_BUG_SPECTRE_V2_USER);
	}
	if (!(w & NO_SSB) && !(arch & ARCH_CAP_SSB_NO) && !has(X86_FEATURE_AMD_SSB_NO))
		bug_force(X86_BUG_SPEC_STORE_BYPASS);
	if ((arch & ARCH_CAP_IBRS_ALL) || has(X86_FEATURE_AUTOIBRS)) {
		feature_force(X86_FEATURE_IBRS_ENHANCED);
		if (!(w & NO_EIBRS_PBRSB) && !(arch & ARCH_CAP_PBRSB_NO))
			bug_force(X86_BUG_EIBRS_PBRSB);
	}
	if (!(w & NO_MDS) && !(arch & ARCH_CAP_MDS_NO)) {
		bug_force(X86_BUG_MDS);
		if (w & MSBDS_ONLY)
			bug_force(X86_BUG_MSBDS_ONLY);
	}
	if (!(w & NO_SWAPGS))
		bug_force(X86_BUG_SWAPGS);
	if (!(arch & ARCH_CAP_TAA_NO) && (has(X86_FEATURE_RTM) || (arch & ARCH_CAP_TSX_CTRL)))
		bug_force(X86_BUG_TAA);
	if ((has(X86_FEATURE_RDRAND) || has(X86_FEATURE_RDSEED)) && (b & (SRBDS | MMIO_SBDS)))
		bug_force(X86_BUG_SRBDS);
	constexpr u64 mmio_no = ARCH_CAP_SBDR_SSDP_NO | ARCH_CAP_FBSDP_NO | ARCH_CAP_PSDP_NO;
	if ((arch & mmio_no) != mmio_no && (b & MMIO))
		bug_force(X86_BUG_MMIO_STALE_DATA);
	if (!has(X86_FEATURE_BTC_NO) && ((b & RETBLEED) || (arch & ARCH_CAP_RSBA)))
		bug_force(X86_BUG_RETBLEED);
	if (b & SMT_RSB)
		bug_force(X86_BUG_SMT_RSB);
	if (!has(X86_FEATURE_SRSO_NO) && (b & SRSO))
		bug_force(X86_BUG_SRSO);
	if ((b & GDS) && !(arch & ARCH_CAP_GDS_NO) && has(X86_FEATURE_AVX))
		bug_force(X86_BUG_GDS);
	if (!(arch & ARCH_CAP_RFDS_NO)) {
		bool hybrid_atom = (c->topo.cpu_type >> 24) == INTEL_CPU_TYPE_ATOM;
		if ((arch & ARCH_CAP_RFDS_CLEAR) ||
		    ((b & RFDS) && ((c->model != 0x97 && c->model != 0xb7) || hybrid_atom ||
				    has(X86_FEATURE_HYBRID_CORE_TYPES))))
			bug_force(X86_BUG_RFDS);
	}
	if (!(w & NO_BHI) && (has(X86_FEATURE_IBRS_ENHANCED) || has(X86_FEATURE_HYPERVISOR)))
		bug_force(X86_BUG_BHI);
	if (has(X86_FEATURE_AMD_IBPB) && !has(X86_FEATURE_AMD_IBPB_RET))
		bug_force(X86_BUG_IBPB_NO_RET);
	if (c->vendor == X86_VENDOR_INTEL && !(arch & ARCH_CAP_ITS_NO) && !has(X86_FEATURE_BHI_CTRL) &&
	    (has(X86_FEATURE_HYPERVISOR) || (b & ITS))) {
		bug_force(X86_BUG_ITS);
		if (b & ITS_NATIVE_ONLY)
			bug_force(X86_BUG_ITS_NATIVE_ONLY);
	}
	if (c->vendor == X86_VENDOR_AMD && !(has(X86_FEATURE_TSA_SQ_NO) && has(X86_FEATURE_TSA_L1_NO)) &&
	    ((b & TSA) || (has(X86_FEATURE_HYPERVISOR) && has(X86_FEATURE_AMD_ZEN_CORE))))
		bug_force(X86_BUG_TSA);
	if ((b & VMSCAPE) && !has(X86_FEATURE_HYPERVISOR))
		bug_force(X86_BUG_VMSCAPE);
	if ((w & NO_MELTDOWN) || (arch & ARCH_CAP_RDCL_NO))
		return;
	bug_force(X86_BUG_CPU_MELTDOWN);
	if (w & NO_L1TF)
		return;
	bug_force(X86_BUG_L1TF);
}
