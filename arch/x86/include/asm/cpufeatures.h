// Feature and bug bit numbers (word * 32 + bit) and their shown names, from one list: the
// constants below and the name tables of the flag printer and of "setcpuid="/"clearcpuid=" are
// both expanded from it, so a name can never sit at another bit than its constant.
#pragma once

#include <zantor/types.h>

constexpr u32 NCAPINTS = 22;  // feature words
constexpr u32 NBUGINTS = 2;   // bug words, after the feature words
constexpr u32 X86_FEATURE_BITS = NCAPINTS * 32;              // 704
constexpr u32 X86_CAP_BITS = (NCAPINTS + NBUGINTS) * 32;    // 768

// F(constant suffix, word, bit, shown name or nullptr)
#define X86_FEATURE_LIST(F)                                                          \
	F(FPU, 0, 0, "fpu") F(VME, 0, 1, "vme") F(DE, 0, 2, "de") F(PSE, 0, 3, "pse")   \
	F(TSC, 0, 4, "tsc") F(MSR, 0, 5, "msr") F(PAE, 0, 6, "pae") F(MCE, 0, 7, "mce") \
	F(CX8, 0, 8, "cx8") F(APIC, 0, 9, "apic") F(SEP, 0, 11, "sep")                  \
	F(MTRR, 0, 12, "mtrr") F(PGE, 0, 13, "pge") F(MCA, 0, 14, "mca")                \
	F(CMOV, 0, 15, "cmov") F(PAT, 0, 16, "pat") F(PSE36, 0, 17, "pse36")            \
	F(PN, 0, 18, "pn") F(CLFLUSH, 0, 19, "clflush") F(DTS, 0, 21, "dts")            \
	F(ACPI, 0, 22, "acpi") F(MMX, 0, 23, "mmx") F(FXSR, 0, 24, "fxsr")              \
	F(SSE, 0, 25, "sse") F(SSE2, 0, 26, "sse2") F(SS, 0, 27, "ss") F(HT, 0, 28, "ht") \
	F(TM, 0, 29, "tm") F(IA64, 0, 30, "ia64") F(PBE, 0, 31, "pbe")                  \
	F(SYSCALL, 1, 11, "syscall") F(MP, 1, 19, "mp") F(NX, 1, 20, "nx")              \
	F(MMXEXT, 1, 22, "mmxext") F(FXSR_OPT, 1, 25, "fxsr_opt")                       \
	F(PDPE1GB, 1, 26, "pdpe1gb") F(RDTSCP, 1, 27, "rdtscp") F(LM, 1, 29, "lm")      \
	F(3DNOWEXT, 1, 30, "3dnowext") F(3DNOW, 1, 31, "3dnow")                         \
	F(RECOVERY, 2, 0, "recovery") F(LONGRUN, 2, 1, "longrun") F(LRTI, 2, 3, "lrti") \
	F(CXMMX, 3, 0, "cxmmx") F(K6_MTRR, 3, 1, "k6_mtrr") F(CYRIX_ARR, 3, 2, "cyrix_arr") \
	F(CENTAUR_MCR, 3, 3, "centaur_mcr") F(CONSTANT_TSC, 3, 8, "constant_tsc")       \
	F(UP, 3, 9, "up") F(ART, 3, 10, "art") F(ARCH_PERFMON, 3, 11, "arch_perfmon")   \
	F(PEBS, 3, 12, "pebs") F(BTS, 3, 13, "bts") F(REP_GOOD, 3, 16, "rep_good")      \
	F(AMD_LBR_V2, 3, 17, "amd_lbr_v2") F(ACC_POWER, 3, 19, "acc_power")             \
	F(NOPL, 3, 20, "nopl") F(ALWAYS, 3, 21, nullptr) F(XTOPOLOGY, 3, 22, "xtopology") \
	F(TSC_RELIABLE, 3, 23, "tsc_reliable") F(NONSTOP_TSC, 3, 24, "nonstop_tsc")     \
	F(CPUID, 3, 25, "cpuid") F(EXTD_APICID, 3, 26, "extd_apicid")                   \
	F(AMD_DCM, 3, 27, "amd_dcm") F(APERFMPERF, 3, 28, "aperfmperf")                 \
	F(RAPL, 3, 29, "rapl") F(NONSTOP_TSC_S3, 3, 30, "nonstop_tsc_s3")               \
	F(TSC_KNOWN_FREQ, 3, 31, "tsc_known_freq")                                      \
	F(PNI, 4, 0, "pni") F(PCLMULQDQ, 4, 1, "pclmulqdq") F(DTES64, 4, 2, "dtes64")  \
	F(MONITOR, 4, 3, "monitor") F(DS_CPL, 4, 4, "ds_cpl") F(VMX, 4, 5, "vmx")          \
	F(SMX, 4, 6, "smx") F(EST, 4, 7, "est") F(TM2, 4, 8, "tm2") F(SSSE3, 4, 9, "ssse3") \
	F(CID, 4, 10, "cid") F(SDBG, 4, 11, "sdbg") F(FMA, 4, 12, "fma") F(CX16, 4, 13, "cx16") \
	F(XTPR, 4, 14, "xtpr") F(PDCM, 4, 15, "pdcm") F(PCID, 4, 17, "pcid") F(DCA, 4, 18, "dca") \
	F(SSE4_1, 4, 19, "sse4_1") F(SSE4_2, 4, 20, "sse4_2") F(X2APIC, 4, 21, "x2apic") \
	F(MOVBE, 4, 22, "movbe") F(POPCNT, 4, 23, "popcnt")                             \
	F(TSC_DEADLINE_TIMER, 4, 24, "tsc_deadline_timer") F(AES, 4, 25, "aes")         \
	F(XSAVE, 4, 26, "xsave") F(AVX, 4, 28, "avx") F(F16C, 4, 29, "f16c")            \
	F(RDRAND, 4, 30, "rdrand") F(HYPERVISOR, 4, 31, "hypervisor")                   \
	F(RNG, 5, 2, "rng") F(RNG_EN, 5, 3, "rng_en") F(ACE, 5, 6, "ace")      \
	F(ACE_EN, 5, 7, "ace_en") F(ACE2, 5, 8, "ace2") F(ACE2_EN, 5, 9, "ace2_en")  \
	F(PHE, 5, 10, "phe") F(PHE_EN, 5, 11, "phe_en") F(PMM, 5, 12, "pmm")            \
	F(PMM_EN, 5, 13, "pmm_en")                                                      \
	F(LAHF_LM, 6, 0, "lahf_lm") F(CMP_LEGACY, 6, 1, "cmp_legacy") F(SVM, 6, 2, "svm") \
	F(EXTAPIC, 6, 3, "extapic") F(CR8_LEGACY, 6, 4, "cr8_legacy") F(ABM, 6, 5, "abm") \
	F(SSE4A, 6, 6, "sse4a") F(MISALIGNSSE, 6, 7, "misalignsse")                     \
	F(3DNOWPREFETCH, 6, 8, "3dnowprefetch") F(OSVW, 6, 9, "osvw") F(IBS, 6, 10, "ibs") \
	F(XOP, 6, 11, "xop") F(SKINIT, 6, 12, "skinit") F(WDT, 6, 13, "wdt")            \
	F(LWP, 6, 15, "lwp") F(FMA4, 6, 16, "fma4") F(TCE, 6, 17, "tce")                \
	F(NODEID_MSR, 6, 19, "nodeid_msr") F(TBM, 6, 21, "tbm") F(TOPOEXT, 6, 22, "topoext") \
	F(PERFCTR_CORE, 6, 23, "perfctr_core") F(PERFCTR_NB, 6, 24, "perfctr_nb")       \
	F(BPEXT, 6, 26, "bpext") F(PTSC, 6, 27, "ptsc") F(PERFCTR_LLC, 6, 28, "perfctr_llc") \
	F(MWAITX, 6, 29, "mwaitx")                                                      \
	F(RING3MWAIT, 7, 0, "ring3mwait") F(CPUID_FAULT, 7, 1, "cpuid_fault")           \
	F(CPB, 7, 2, "cpb") F(EPB, 7, 3, "epb") F(CAT_L3, 7, 4, "cat_l3")               \
	F(CAT_L2, 7, 5, "cat_l2") F(CDP_L3, 7, 6, "cdp_l3")                             \
	F(TDX_HOST_PLATFORM, 7, 7, "tdx_host_platform") F(HW_PSTATE, 7, 8, "hw_pstate") \
	F(PROC_FEEDBACK, 7, 9, "proc_feedback") F(PTI, 7, 11, "pti")                    \
	F(INTEL_PPIN, 7, 14, "intel_ppin") F(CDP_L2, 7, 15, "cdp_l2")                   \
	F(SPEC_CTRL_MSR_PRESENT, 7, 16, nullptr) F(SSBD, 7, 17, "ssbd") F(MBA, 7, 18, "mba") \
	F(PERFMON_V2, 7, 20, "perfmon_v2") F(IBRS, 7, 25, "ibrs") F(IBPB, 7, 26, "ibpb") \
	F(STIBP, 7, 27, "stibp") F(AMD_ZEN_CORE, 7, 28, nullptr)                        \
	F(IBRS_ENHANCED, 7, 30, "ibrs_enhanced")                                        \
	F(TPR_SHADOW, 8, 0, "tpr_shadow") F(FLEXPRIORITY, 8, 1, "flexpriority")         \
	F(EPT, 8, 2, "ept") F(VPID, 8, 3, "vpid") F(VMMCALL, 8, 15, "vmmcall")          \
	F(EPT_AD, 8, 17, "ept_ad") F(TDX_GUEST, 8, 22, "tdx_guest")                     \
	F(FSGSBASE, 9, 0, "fsgsbase") F(TSC_ADJUST, 9, 1, "tsc_adjust") F(SGX, 9, 2, "sgx") \
	F(BMI1, 9, 3, "bmi1") F(HLE, 9, 4, "hle") F(AVX2, 9, 5, "avx2") F(SMEP, 9, 7, "smep") \
	F(BMI2, 9, 8, "bmi2") F(ERMS, 9, 9, "erms") F(INVPCID, 9, 10, "invpcid")        \
	F(RTM, 9, 11, "rtm") F(CQM, 9, 12, "cqm") F(MPX, 9, 14, "mpx") F(RDT_A, 9, 15, "rdt_a") \
	F(AVX512F, 9, 16, "avx512f") F(AVX512DQ, 9, 17, "avx512dq") F(RDSEED, 9, 18, "rdseed") \
	F(ADX, 9, 19, "adx") F(SMAP, 9, 20, "smap") F(AVX512IFMA, 9, 21, "avx512ifma")  \
	F(CLFLUSHOPT, 9, 23, "clflushopt") F(CLWB, 9, 24, "clwb") F(INTEL_PT, 9, 25, "intel_pt") \
	F(AVX512PF, 9, 26, "avx512pf") F(AVX512ER, 9, 27, "avx512er")                   \
	F(AVX512CD, 9, 28, "avx512cd") F(SHA_NI, 9, 29, "sha_ni")                       \
	F(AVX512BW, 9, 30, "avx512bw") F(AVX512VL, 9, 31, "avx512vl")                   \
	F(XSAVEOPT, 10, 0, "xsaveopt") F(XSAVEC, 10, 1, "xsavec") F(XGETBV1, 10, 2, "xgetbv1") \
	F(XSAVES, 10, 3, "xsaves")                                                      \
	F(CQM_LLC, 11, 0, "cqm_llc") F(CQM_OCCUP_LLC, 11, 1, "cqm_occup_llc")           \
	F(CQM_MBM_TOTAL, 11, 2, "cqm_mbm_total") F(CQM_MBM_LOCAL, 11, 3, "cqm_mbm_local") \
	F(SPLIT_LOCK_DETECT, 11, 6, "split_lock_detect") F(USER_SHSTK, 11, 23, "user_shstk") \
	F(X2APIC_MSR_FENCE_NEEDED, 11, 27, nullptr)                                     \
	F(AVX_VNNI, 12, 4, "avx_vnni") F(AVX512_BF16, 12, 5, "avx512_bf16")             \
	F(FRED, 12, 17, "fred") F(LAM, 12, 26, "lam")                                   \
	F(CLZERO, 13, 0, "clzero") F(IRPERF, 13, 1, "irperf") F(XSAVEERPTR, 13, 2, "xsaveerptr") \
	F(INVLPGB, 13, 3, nullptr) F(RDPRU, 13, 4, "rdpru") F(WBNOINVD, 13, 9, "wbnoinvd") \
	F(AMD_IBPB, 13, 12, nullptr) F(AMD_IBRS, 13, 14, nullptr) F(AMD_STIBP, 13, 15, nullptr) \
	F(AMD_PPIN, 13, 23, "amd_ppin") F(AMD_SSBD, 13, 24, nullptr)                    \
	F(VIRT_SSBD, 13, 25, "virt_ssbd") F(AMD_SSB_NO, 13, 26, nullptr) F(CPPC, 13, 27, "cppc") \
	F(BTC_NO, 13, 29, nullptr) F(AMD_IBPB_RET, 13, 30, nullptr) F(BRS, 13, 31, "brs") \
	F(DTHERM, 14, 0, "dtherm") F(IDA, 14, 1, "ida") F(ARAT, 14, 2, "arat")          \
	F(PLN, 14, 4, "pln") F(PTS, 14, 6, "pts") F(HWP, 14, 7, "hwp")                  \
	F(HWP_NOTIFY, 14, 8, "hwp_notify") F(HWP_ACT_WINDOW, 14, 9, "hwp_act_window")   \
	F(HWP_EPP, 14, 10, "hwp_epp") F(HWP_PKG_REQ, 14, 11, "hwp_pkg_req") F(HFI, 14, 19, "hfi") \
	F(NPT, 15, 0, "npt") F(LBRV, 15, 1, "lbrv") F(SVM_LOCK, 15, 2, "svm_lock")          \
	F(NRIP_SAVE, 15, 3, "nrip_save") F(TSC_SCALE, 15, 4, "tsc_scale")                  \
	F(VMCB_CLEAN, 15, 5, "vmcb_clean") F(FLUSHBYASID, 15, 6, "flushbyasid")          \
	F(DECODEASSISTS, 15, 7, "decodeassists") F(PAUSEFILTER, 15, 10, "pausefilter")  \
	F(PFTHRESHOLD, 15, 12, "pfthreshold") F(AVIC, 15, 13, "avic")                   \
	F(V_VMSAVE_VMLOAD, 15, 15, "v_vmsave_vmload") F(VGIF, 15, 16, "vgif")           \
	F(X2AVIC, 15, 18, "x2avic") F(V_SPEC_CTRL, 15, 20, "v_spec_ctrl") F(VNMI, 15, 25, "vnmi") \
	F(AVX512VBMI, 16, 1, "avx512vbmi") F(UMIP, 16, 2, "umip") F(PKU, 16, 3, "pku")  \
	F(OSPKE, 16, 4, "ospke") F(WAITPKG, 16, 5, "waitpkg")                           \
	F(AVX512_VBMI2, 16, 6, "avx512_vbmi2") F(GFNI, 16, 8, "gfni") F(VAES, 16, 9, "vaes") \
	F(VPCLMULQDQ, 16, 10, "vpclmulqdq") F(AVX512_VNNI, 16, 11, "avx512_vnni")       \
	F(AVX512_BITALG, 16, 12, "avx512_bitalg") F(TME, 16, 13, "tme")                 \
	F(AVX512_VPOPCNTDQ, 16, 14, "avx512_vpopcntdq") F(LA57, 16, 16, "la57")         \
	F(RDPID, 16, 22, "rdpid") F(BUS_LOCK_DETECT, 16, 24, "bus_lock_detect")         \
	F(CLDEMOTE, 16, 25, "cldemote") F(MOVDIRI, 16, 27, "movdiri")                   \
	F(MOVDIR64B, 16, 28, "movdir64b") F(ENQCMD, 16, 29, "enqcmd") F(SGX_LC, 16, 30, "sgx_lc") \
	F(OVERFLOW_RECOV, 17, 0, "overflow_recov") F(SUCCOR, 17, 1, "succor") F(SMCA, 17, 3, "smca") \
	F(AVX512_4VNNIW, 18, 2, "avx512_4vnniw") F(AVX512_4FMAPS, 18, 3, "avx512_4fmaps") \
	F(FSRM, 18, 4, "fsrm") F(AVX512_VP2INTERSECT, 18, 8, "avx512_vp2intersect")     \
	F(MD_CLEAR, 18, 10, "md_clear") F(SERIALIZE, 18, 14, "serialize")               \
	F(HYBRID_CORE_TYPES, 18, 15, nullptr) F(TSXLDTRK, 18, 16, "tsxldtrk")           \
	F(PCONFIG, 18, 18, "pconfig") F(ARCH_LBR, 18, 19, "arch_lbr") F(IBT, 18, 20, "ibt") \
	F(AMX_BF16, 18, 22, "amx_bf16") F(AVX512_FP16, 18, 23, "avx512_fp16")           \
	F(AMX_TILE, 18, 24, "amx_tile") F(AMX_INT8, 18, 25, "amx_int8")                 \
	F(SPEC_CTRL, 18, 26, nullptr) F(INTEL_STIBP, 18, 27, nullptr)                   \
	F(FLUSH_L1D, 18, 28, "flush_l1d") F(ARCH_CAPABILITIES, 18, 29, "arch_capabilities") \
	F(SPEC_CTRL_SSBD, 18, 31, nullptr)                                              \
	F(SME, 19, 0, "sme") F(SEV, 19, 1, "sev") F(SEV_ES, 19, 3, "sev_es")            \
	F(SEV_SNP, 19, 4, "sev_snp") F(DEBUG_SWAP, 19, 14, "debug_swap") F(SVSM, 19, 28, "svsm") \
	F(VERW_CLEARS_BUFFERS, 20, 5, nullptr) F(AUTOIBRS, 20, 8, nullptr)              \
	F(SRSO_NO, 20, 29, nullptr)                                                     \
	F(AMD_LBR_PMC_FREEZE, 21, 0, "amd_lbr_pmc_freeze") F(BHI_CTRL, 21, 2, nullptr)  \
	F(TSA_SQ_NO, 21, 11, nullptr) F(TSA_L1_NO, 21, 12, nullptr)

// B(constant suffix, bug word (22 or 23), bit, shown name or nullptr)
#define X86_BUG_LIST(B)                                                              \
	B(F00F, 22, 0, "f00f") B(FDIV, 22, 1, "fdiv") B(COMA, 22, 2, "coma")            \
	B(TLB_MMATCH, 22, 3, "tlb_mmatch") B(APIC_C1E, 22, 4, "apic_c1e")       \
	B(11AP, 22, 5, "11ap") B(FXSAVE_LEAK, 22, 6, "fxsave_leak")                     \
	B(CLFLUSH_MONITOR, 22, 7, "clflush_monitor") B(SYSRET_SS_ATTRS, 22, 8, "sysret_ss_attrs") \
	B(STACK16_FIX, 22, 9, nullptr) B(NULL_SEG, 22, 10, "null_seg")                       \
	B(SWAPGS_FENCE, 22, 11, "swapgs_fence") B(MONITOR, 22, 12, "monitor")           \
	B(AMD_E400, 22, 13, "amd_e400") B(CPU_MELTDOWN, 22, 14, "cpu_meltdown")         \
	B(SPECTRE_V1, 22, 15, "spectre_v1") B(SPECTRE_V2, 22, 16, "spectre_v2")         \
	B(SPEC_STORE_BYPASS, 22, 17, "spec_store_bypass") B(L1TF, 22, 18, "l1tf")       \
	B(MDS, 22, 19, "mds") B(MSBDS_ONLY, 22, 20, "msbds_only") B(SWAPGS, 22, 21, "swapgs") \
	B(TAA, 22, 22, "taa") B(ITLB_MULTIHIT, 22, 23, "itlb_multihit") B(SRBDS, 22, 24, "srbds") \
	B(MMIO_STALE_DATA, 22, 25, "mmio_stale_data") B(RETBLEED, 22, 27, "retbleed")   \
	B(EIBRS_PBRSB, 22, 28, "eibrs_pbrsb") B(SMT_RSB, 22, 29, "smt_rsb")             \
	B(GDS, 22, 30, "gds") B(TDX_PW_MCE, 22, 31, "tdx_pw_mce")                       \
	B(SRSO, 23, 0, "srso") B(DIV0, 23, 1, "div0") B(RFDS, 23, 2, "rfds") B(BHI, 23, 3, "bhi") \
	B(IBPB_NO_RET, 23, 4, "ibpb_no_ret") B(SPECTRE_V2_USER, 23, 5, "spectre_v2_user") \
	B(OLD_MICROCODE, 23, 6, "old_microcode") B(ITS, 23, 7, "its")                   \
	B(ITS_NATIVE_ONLY, 23, 8, "its_native_only") B(TSA, 23, 9, "tsa")               \
	B(VMSCAPE, 23, 10, "vmscape") B(TLBI, 23, 12, "tlbi")

#define X86_FEATURE_CONST(id, word, bit, name) constexpr u32 X86_FEATURE_##id = (word) * 32 + (bit);
#define X86_BUG_CONST(id, word, bit, name) constexpr u32 X86_BUG_##id = (word) * 32 + (bit);
X86_FEATURE_LIST(X86_FEATURE_CONST)
X86_BUG_LIST(X86_BUG_CONST)
#undef X86_FEATURE_CONST
#undef X86_BUG_CONST

static_assert(X86_FEATURE_HYPERVISOR == 4 * 32 + 31);
static_assert(X86_FEATURE_XSAVES == 10 * 32 + 3);
static_assert(X86_BUG_BHI == 739);
static_assert(X86_BUG_F00F == X86_FEATURE_BITS);

// Names of the bits of `power` (CPUID 0x80000007 EDX); null: not shown.
extern const char *const x86_power_flags[32];
// One name per feature bit (704) and per bug bit (64); null: the bit is not shown.
struct x86_flag_name_tables {
	const char *caps[X86_FEATURE_BITS];
	const char *bugs[NBUGINTS * 32];
};
extern const struct x86_flag_name_tables x86_flag_names;
