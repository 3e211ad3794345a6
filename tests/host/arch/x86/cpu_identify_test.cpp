// CPU identification: signature decoding, names, vendors, the level filter, the feature-name
// table, model tables, the early command-line words and the merge of secondary CPUs.
#include <asm/cpu_device_id.h>
#include <gtest/gtest.h>
#include <panic_shim.h>
#include <zantor/taint.h>

#include <string>

#include "cpu_test_util.h"

class CpuIdentify : public ::testing::Test {
protected:
	void SetUp() override { cpu_test_reset(); }
	static std::string log() { return shim_printk_text(); }
};

TEST_F(CpuIdentify, SignatureGivesFamilyModelStepping)
{
	struct row {
		u32 sig;
		u8 family, model, stepping;
	} rows[] = {
		{ 0x00a20f10, 0x19, 0x21, 0x0 },  // base family 15 + extended family 0x0a
		{ 0x000906ea, 0x06, 0x9e, 0xa },  // family 6: extended model 9 on top of model 0xe
		{ 0x00090543, 0x05, 0x04, 0x3 },  // family 5 ignores the extended model
		{ 0x00000f29, 0x0f, 0x02, 0x9 },  // family 15 with extended family 0
	};
	for (const row &r : rows) {
		fake_cpuid_vendor("GenuineIntel", 1);
		fake_cpuid_set({ 1, 0, r.sig, 0, 0, 0 });
		cpu_info_record c = {};
		cpuid_read_basic(&c);
		EXPECT_EQ(c.family, r.family) << std::hex << r.sig;
		EXPECT_EQ(c.model, r.model) << std::hex << r.sig;
		EXPECT_EQ(c.stepping, r.stepping) << std::hex << r.sig;
		EXPECT_EQ(x86_family(r.sig), r.family);
		EXPECT_EQ(x86_model(r.sig), r.model);
	}
}

TEST_F(CpuIdentify, BasicProbeReadsVendorAndClflushSize)
{
	fake_cpuid_vendor("AuthenticAMD", 0xd);
	fake_cpuid_set({ 1, 0, 0x00a20f10, 0x00000800, 0, bit_of(X86_FEATURE_CLFLUSH) });
	cpu_info_record c = {};
	cpuid_read_basic(&c);
	EXPECT_STREQ(c.vendor_id, "AuthenticAMD");
	EXPECT_EQ(c.cpuid_level, 0xd);
	EXPECT_EQ(c.clflush_size, 64);
	EXPECT_EQ(c.cache_alignment, 64);
}

TEST_F(CpuIdentify, VendorSelection)
{
	struct row {
		const char *vendor_id;
		u8 vendor;
		const char *name;
	} rows[] = {
		{ "GenuineIntel", X86_VENDOR_INTEL, "Intel" },
		{ "AuthenticAMD", X86_VENDOR_AMD, "AMD" },
		{ "HygonGenuine", X86_VENDOR_HYGON, "Hygon" },
		{ "CentaurHauls", X86_VENDOR_CENTAUR, "Centaur" },
		{ "GenuineTMx86", X86_VENDOR_TRANSMETA, "Transmeta" },
		{ "TransmetaCPU", X86_VENDOR_TRANSMETA, "Transmeta" },  // the second vendor string
		{ "  Shanghai  ", X86_VENDOR_ZHAOXIN, "zhaoxin" },
		{ "Vortex86 SoC", X86_VENDOR_VORTEX, "Vortex" },
	};
	for (const row &r : rows) {
		cpu_info_record c = {};
		std::strcpy(c.vendor_id, r.vendor_id);
		cpu_vendor_select(&c);
		EXPECT_EQ(c.vendor, r.vendor) << r.vendor_id;
		EXPECT_STREQ(this_cpu_dev->name, r.name);
	}
	EXPECT_EQ(log(), "");
}

TEST_F(CpuIdentify, UnknownVendorUsesGenericRecordAndSaysSoOnce)
{
	cpu_info_record c = {};
	std::strcpy(c.vendor_id, "NexGenDriven");
	cpu_vendor_select(&c);
	cpu_vendor_select(&c);
	EXPECT_EQ(c.vendor, X86_VENDOR_UNKNOWN);
	EXPECT_EQ(this_cpu_dev, &default_cpu_dev);
	EXPECT_EQ(log(), KERN_ERR "CPU: vendor_id 'NexGenDriven' unknown, using generic init.\n"
			 "CPU: Your system may be unstable.\n");
}

TEST_F(CpuIdentify, BrandStringIsTrimmed)
{
	fake_model_qemu32();
	fake_cpuid_brand("   Intel(R) Pentium(R) M   \t ");
	identify_boot_cpu();
	EXPECT_STREQ(boot_cpu_data.model_id, "Intel(R) Pentium(R) M");
}

TEST_F(CpuIdentify, NameFallsBackToLegacyTableThenFamilyAndModel)
{
	struct row {
		const char *vendor;
		u32 sig;
		const char *brand;  // null: no brand leaves
		const char *name;
	} rows[] = {
		{ "GenuineIntel", 0x00000683, nullptr, "Pentium III (Coppermine)" },
		{ "GenuineIntel", 0x00000f12, nullptr, "Pentium 4 (Willamette)" },
		{ "GenuineIntel", 0x00000663, "                                                ",
		  "Mobile Pentium II" },                                  // a brand of blanks
		{ "GenuineIntel", 0x000906ea, nullptr, "06/9e" },         // model above 15
		{ "GenuineIntel", 0x00000693, nullptr, "06/09" },         // no legacy name at 9
		{ "AuthenticAMD", 0x000004e0, nullptr, "Am5x86-WT" },
		{ "Vortex86 SoC", 0x00000522, nullptr, "Vortex86DX" },
		{ "CentaurHauls", 0x00000663, nullptr, "06/06" },         // no legacy rows
	};
	for (const row &r : rows) {
		cpu_test_reset();
		fake_cpuid_vendor(r.vendor, 1);
		fake_cpuid_set({ 1, 0, r.sig, 0, 0, 0 });
		if (r.brand) {
			fake_cpuid_set({ 0x80000000, 0, 0x80000004, 0, 0, 0 });
			fake_cpuid_brand(r.brand);
		}
		identify_boot_cpu();
		EXPECT_STREQ(boot_cpu_data.model_id, r.name) << r.vendor << " " << std::hex << r.sig;
	}
}

TEST_F(CpuIdentify, WithoutCpuidFamilyComesFromTheAcFlag)
{
	struct row {
		bool ac_toggles;
		u8 family;
		const char *name;
	} rows[] = { { true, 4, "486" }, { false, 3, "386" } };
	for (const row &r : rows) {
		cpu_test_reset();
		fake_cpu_has_cpuid(false);
		fake_cpu_ac_toggles(r.ac_toggles);
		identify_boot_cpu();
		EXPECT_EQ(boot_cpu_data.family, r.family);
		EXPECT_EQ(boot_cpu_data.cpuid_level, -1);
		EXPECT_EQ(boot_cpu_data.vendor, X86_VENDOR_UNKNOWN);
		EXPECT_STREQ(boot_cpu_data.model_id, r.name);
		EXPECT_FALSE(boot_cpu_has(X86_FEATURE_CPUID));
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_ALWAYS));
	}
}

TEST_F(CpuIdentify, A386StopsTheBoot)
{
	fake_cpu_has_cpuid(false);
	fake_cpu_ac_toggles(false);
	cpu_identify_early("");
	jmp_buf env;
	shim_panic_reset();
	if (setjmp(env) == 0) {
		shim_panic_catch = &env;
		cpu_finalize_boot();
		ADD_FAILURE() << "a 386 finished the boot";
	}
	shim_panic_catch = nullptr;
	shim_panic_recover();
	shim_panic_reset();
	EXPECT_NE(log().find("Kernel panic - not syncing: Kernel requires i486+ for 'invlpg' and other features"),
		  std::string::npos) << log();
}

TEST_F(CpuIdentify, LevelFilterClearsFeaturesOfMissingLeaves)
{
	struct row {
		s32 level;
		u32 feature;
		bool kept;
		const char *message;
	} rows[] = {
		{ 4, X86_FEATURE_MONITOR, false, "CPU: CPU feature monitor disabled, no CPUID level 0x5\n" },
		{ 5, X86_FEATURE_MONITOR, true, "" },
		{ 8, X86_FEATURE_DCA, false, "CPU: CPU feature dca disabled, no CPUID level 0x9\n" },
		{ 0xc, X86_FEATURE_XSAVE, false, "CPU: CPU feature xsave disabled, no CPUID level 0xd\n" },
		{ 0xd, X86_FEATURE_XSAVE, true, "" },
	};
	for (const row &r : rows) {
		for (bool warn : { false, true }) {
			shim_printk_clear();
			cpu_info_record c = {};
			c.cpuid_level = r.level;
			feature_set(&c, r.feature);
			cpu_level_filter(&c, warn);
			EXPECT_EQ(cpu_feature_test(&c, r.feature), r.kept) << r.feature;
			EXPECT_EQ(log(), warn && r.message[0] ? std::string(KERN_WARNING) + r.message : "");
		}
	}
}

TEST_F(CpuIdentify, FlagNamesSitAtTheirBits)
{
	struct row {
		u32 bit;
		const char *name;
	} rows[] = {
		{ 0, "fpu" }, { 4 * 32 + 31, "hypervisor" }, { 10 * 32 + 3, "xsaves" }, { 739, "bhi" },
		{ 1 * 32 + 26, "pdpe1gb" }, { 4 * 32 + 0, "pni" }, { 4 * 32 + 3, "monitor" },
		{ 16 * 32 + 30, "sgx_lc" }, { 21 * 32 + 0, "amd_lbr_pmc_freeze" }, { 704, "f00f" },
		{ 22 * 32 + 12, "monitor" }, { 23 * 32 + 12, "tlbi" },
	};
	for (const row &r : rows)
		EXPECT_STREQ(x86_cap_name(r.bit), r.name) << r.bit;
	// Bits that are tested but never shown.
	for (u32 bit : { X86_FEATURE_ALWAYS, X86_FEATURE_SPEC_CTRL, X86_BUG_STACK16_FIX, 20u * 32 + 31 })
		EXPECT_EQ(x86_cap_name(bit), nullptr) << bit;
	EXPECT_EQ(x86_cap_name(768), nullptr);
	EXPECT_STREQ(x86_power_flags[6], "100mhzsteps");
	EXPECT_STREQ(x86_power_flags[8], "");
	EXPECT_EQ(x86_power_flags[13], nullptr);
}

TEST_F(CpuIdentify, MatchReturnsFirstMatchingRow)
{
	static const cpu_match_entry table[] = {
		X86_MATCH_VENDOR_FAM_MODEL_STEPS(X86_VENDOR_INTEL, 6, 0x55, 0x3f, 1),
		X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x55, 2),
		X86_MATCH_FEATURE(X86_FEATURE_AVX, 3),
		X86_MATCH_FULL(X86_VENDOR_INTEL, 6, 0x9a, 0, 0, INTEL_CPU_TYPE_ATOM, 4),
		X86_MATCH_VENDOR(X86_VENDOR_AMD, 5),
		{},
	};
	struct row {
		u8 vendor, family, model, stepping;
		u32 feature;
		u32 cpu_type;
		unsigned long expect;  // 0: no match
	} rows[] = {
		{ X86_VENDOR_INTEL, 6, 0x55, 4, 0, 0, 1 },
		{ X86_VENDOR_INTEL, 6, 0x55, 7, 0, 0, 2 },
		{ X86_VENDOR_INTEL, 6, 0x56, 7, X86_FEATURE_AVX, 0, 3 },
		{ X86_VENDOR_INTEL, 6, 0x9a, 1, 0, 0x20000000u, 4 },
		{ X86_VENDOR_INTEL, 6, 0x9a, 1, 0, 0x40000000u, 0 },
		{ X86_VENDOR_INTEL, 6, 0x9a, 1, X86_FEATURE_HYBRID_CORE_TYPES, 0x40000000u, 4 },
		{ X86_VENDOR_AMD, 0x19, 1, 0, 0, 0, 5 },
		{ X86_VENDOR_HYGON, 0x18, 1, 0, 0, 0, 0 },
	};
	for (const row &r : rows) {
		std::memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		boot_cpu_data.vendor = r.vendor;
		boot_cpu_data.family = r.family;
		boot_cpu_data.model = r.model;
		boot_cpu_data.stepping = r.stepping;
		boot_cpu_data.topo.cpu_type = r.cpu_type;
		if (r.feature)
			feature_set(&boot_cpu_data, r.feature);
		const cpu_match_entry *m = x86_match_cpu(table);
		EXPECT_EQ(m ? m->driver_data : 0, r.expect) << std::hex << (int)r.model << " " << (int)r.stepping;
	}
}

TEST_F(CpuIdentify, CpuidOverrideItems)
{
	struct row {
		const char *cmdline;
		std::string messages;
		u32 cleared;    // feature gone from boot_cpu_data (0: none)
		u32 set;        // feature forced on (0: none)
		bool tainted;
	} rows[] = {
		{ "setcpuid=bogus", KERN_WARNING "setcpuid: unknown CPU flag: bogus", 0, 0, false },
		{ "clearcpuid=999,704", "", 0, 0, false },
		{ "clearcpuid=6",
		  KERN_WARNING "clearcpuid: force-disabling CPU feature flag:" KERN_CONT " pae\n", X86_FEATURE_PAE, 0, true },
		{ "clearcpuid=117",
		  KERN_WARNING "clearcpuid: force-disabling CPU feature flag:" KERN_CONT " 3:21\n", X86_FEATURE_ALWAYS, 0, true },
		{ "setcpuid=hypervisor",
		  KERN_WARNING "setcpuid: force-enabling CPU feature flag: hypervisor\n", 0, X86_FEATURE_HYPERVISOR, true },
		{ "quiet clearcpuid=,sse2, ro",
		  KERN_WARNING "clearcpuid: force-disabling CPU feature flag: sse2\n", X86_FEATURE_SSE2, 0, true },
	};
	const std::string taint_line =
		KERN_WARNING "!!! setcpuid=/clearcpuid= in use, this is for TESTING ONLY, may break things horribly. Tainting kernel.\n";
	for (const row &r : rows) {
		cpu_test_reset();
		boot_cpu_data.capability[0] = ~0u;
		boot_cpu_data.capability[3] = ~0u;
		cpu_early_options_parse(&boot_cpu_data, r.cmdline);
		std::string expect = r.messages + (r.tainted ? taint_line : "");
		EXPECT_EQ(log(), expect) << r.cmdline;
		if (r.cleared) {
			EXPECT_FALSE(boot_cpu_has(r.cleared)) << r.cmdline;
			EXPECT_TRUE(forced_off_caps[r.cleared / 32] & bit_of(r.cleared));
		}
		if (r.set) {
			EXPECT_TRUE(boot_cpu_has(r.set)) << r.cmdline;
			EXPECT_TRUE(forced_on_caps[r.set / 32] & bit_of(r.set));
		}
		if (r.tainted) {
			EXPECT_TRUE(test_taint(TAINT_CPU_OUT_OF_SPEC));
		}
	}
}

TEST_F(CpuIdentify, ClearcpuidByNameClearsFeatureAndBugInOrder)
{
	fake_model_qemu32();
	identify_boot_cpu("console=ttyS0 clearcpuid=pae,bhi,999,bogus");
	std::string text = log();
	size_t pae = text.find("clearcpuid: force-disabling CPU feature flag: pae\n");
	size_t bhi = text.find("clearcpuid: force-disabling CPU bug flag: bhi\n");
	size_t bogus = text.find("clearcpuid: unknown CPU flag: bogus");
	size_t taint = text.find("!!! setcpuid=/clearcpuid= in use");
	ASSERT_NE(pae, std::string::npos) << text;
	ASSERT_NE(bhi, std::string::npos);
	ASSERT_NE(bogus, std::string::npos);
	ASSERT_NE(taint, std::string::npos);
	EXPECT_LT(pae, bhi);
	EXPECT_LT(bhi, bogus);
	EXPECT_LT(bogus, taint);
	EXPECT_EQ(text.find("!!!", taint + 1), std::string::npos);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_PAE));
	EXPECT_TRUE(forced_off_caps[X86_BUG_BHI / 32] & bit_of(X86_BUG_BHI));
	// pae is off for every CPU identified later too.
	cpu_info_record second = {};
	second.cpu_index = 1;
	cpu_identify(&second);
	EXPECT_FALSE(cpu_feature_test(&second, X86_FEATURE_PAE));
}

TEST_F(CpuIdentify, OverrideValueIsCutAt128Bytes)
{
	boot_cpu_data.capability[0] = ~0u;
	std::string line = "clearcpuid=" + std::string(124, 'x') + ",pae,sse";
	cpu_early_options_parse(&boot_cpu_data, line.c_str());
	// "pae" ends past the first 127 value bytes: only its start survives, as an unknown name.
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_PAE));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SSE));
	EXPECT_NE(log().find("clearcpuid: unknown CPU flag: pa"), std::string::npos);
}

TEST_F(CpuIdentify, EarlyWordsClearFeatures)
{
	struct row {
		const char *cmdline;
		u32 feature;
		bool kept;
	} rows[] = {
		{ "nofxsr", X86_FEATURE_FXSR, false },
		{ "noxsave", X86_FEATURE_XSAVE, false },
		{ "noxsaveopt", X86_FEATURE_XSAVEOPT, false },
		{ "noxsaves", X86_FEATURE_XSAVES, false },
		{ "nousershstk", X86_FEATURE_USER_SHSTK, false },
		{ "noxsavefoo", X86_FEATURE_XSAVE, true },
		{ "fred", X86_FEATURE_FRED, false },
		{ "fred=off", X86_FEATURE_FRED, false },
		{ "fred=on", X86_FEATURE_FRED, true },
		{ "", X86_FEATURE_FRED, false },
	};
	for (const row &r : rows) {
		cpu_test_reset();
		for (u32 &w : boot_cpu_data.capability)
			w = ~0u;
		cpu_early_options_parse(&boot_cpu_data, r.cmdline);
		EXPECT_EQ(boot_cpu_has(r.feature), r.kept) << r.cmdline;
	}
	cpu_test_reset();
	cpu_early_options_parse(&boot_cpu_data, "no387");
	EXPECT_EQ(log(), KERN_ERR "Option 'no387' required CONFIG_MATH_EMULATION enabled.\n");
}

TEST_F(CpuIdentify, CommandLineSearch)
{
	struct bool_row {
		const char *cmdline;
		const char *word;
		int pos;
	} bool_rows[] = {
		{ "nofxsr", "nofxsr", 1 },
		{ "quiet  nofxsr ro", "nofxsr", 8 },
		{ "nofxsrx nofxsr", "nofxsr", 9 },
		{ "xnofxsr", "nofxsr", 0 },
		{ "nofxsr=1", "nofxsr", 0 },
		{ "a\tnofxsr\x01", "nofxsr", 3 },
		{ "", "nofxsr", 0 },
		{ nullptr, "nofxsr", -1 },
	};
	for (const bool_row &r : bool_rows)
		EXPECT_EQ(cmdline_find_option_bool(r.cmdline, r.word), r.pos) << (r.cmdline ? r.cmdline : "(null)");

	struct value_row {
		const char *cmdline;
		int size;
		int len;
		const char *value;
	} value_rows[] = {
		{ "fred=on", 16, 2, "on" },
		{ "fred=on fred=off", 16, 3, "off" },      // the last one wins
		{ "xfred=on", 16, -1, nullptr },
		{ "fred", 16, -1, nullptr },
		{ "fred=", 16, 0, "" },
		{ "fred=abcdefgh", 4, 8, "abc" },          // cut copy, full length
		{ nullptr, 16, -1, nullptr },
	};
	for (const value_row &r : value_rows) {
		char buf[16] = "untouched";
		EXPECT_EQ(cmdline_find_option(r.cmdline, "fred", buf, r.size), r.len) << (r.cmdline ? r.cmdline : "(null)");
		if (r.value) {
			EXPECT_STREQ(buf, r.value);
		}
	}
	// Only the first 2,048 bytes are searched.
	std::string longline = std::string(2047, 'a') + " nofxsr";
	EXPECT_EQ(cmdline_find_option_bool(longline.c_str(), "nofxsr"), 0);
	std::string fits = std::string(2040, 'a') + " nofxsr";
	EXPECT_EQ(cmdline_find_option_bool(fits.c_str(), "nofxsr"), 2042);
}

TEST_F(CpuIdentify, Qemu32BootCpu)
{
	fake_model_qemu32();
	identify_boot_cpu();
	const cpu_info_record &c = boot_cpu_data;
	EXPECT_EQ(c.vendor, X86_VENDOR_INTEL);
	EXPECT_EQ(vendor_family_model(&c), 0x000606u);
	EXPECT_STREQ(c.model_id, "QEMU Virtual CPU version 2.5+");
	EXPECT_EQ(c.phys_bits, 36);          // pae, no leaf 0x80000008
	EXPECT_EQ(c.virt_bits, 32);
	EXPECT_EQ(c.cache_size, 4096u);      // L2 of leaf 4
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_CPUID));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_ALWAYS));
	EXPECT_TRUE(boot_cpu_has(X86_BUG_STACK16_FIX));
	EXPECT_TRUE(boot_cpu_has(X86_BUG_BHI));          // the hypervisor bit
	EXPECT_TRUE(boot_cpu_has(X86_BUG_SPECTRE_V2));
	EXPECT_TRUE(boot_cpu_has(X86_BUG_CPU_MELTDOWN));
	EXPECT_FALSE(boot_cpu_has(X86_BUG_OLD_MICROCODE));
	EXPECT_NE(log().find(KERN_INFO "x86/CPU: Model not found in latest microcode list\n"), std::string::npos);
}

TEST_F(CpuIdentify, OldMicrocodeIsFlaggedOnBareMetal)
{
	struct row {
		u32 microcode;
		bool old;
	} rows[] = { { 0x2b000638, true }, { 0x2b000639, false }, { 0x80000000, true } };
	for (const row &r : rows) {
		cpu_test_reset();
		boot_cpu_data.vendor = X86_VENDOR_INTEL;
		boot_cpu_data.family = 6;
		boot_cpu_data.model = 0x8f;
		boot_cpu_data.stepping = 7;
		boot_cpu_data.microcode = r.microcode;
		cpu_bugs_classify(&boot_cpu_data);
		EXPECT_EQ(boot_cpu_has(X86_BUG_OLD_MICROCODE), r.old) << std::hex << r.microcode;
		EXPECT_EQ(log().find("x86/CPU: Running old microcode\n") != std::string::npos, r.old);
	}
}

TEST_F(CpuIdentify, BugRowsFromTablesAndArchCapabilities)
{
	struct row {
		u8 vendor, family, model, stepping;
		u64 arch;
		u32 bug;
		bool set;
	} rows[] = {
		{ X86_VENDOR_INTEL, 6, 0x1c, 2, 0, X86_BUG_SPECTRE_V1, false },   // no speculation
		{ X86_VENDOR_INTEL, 6, 0x1c, 2, 0, X86_BUG_ITLB_MULTIHIT, false },
		{ X86_VENDOR_INTEL, 5, 0x02, 0, 0, X86_BUG_ITLB_MULTIHIT, true },
		{ X86_VENDOR_INTEL, 6, 0x55, 4, 0, X86_BUG_ITS, false },         // stepping-restricted row
		{ X86_VENDOR_INTEL, 6, 0x55, 7, 0, X86_BUG_ITS, true },
		{ X86_VENDOR_INTEL, 6, 0x55, 7, 0, X86_BUG_VMSCAPE, true },
		{ X86_VENDOR_INTEL, 6, 0x55, 7, 1ull << 62, X86_BUG_ITS, false }, // ITS_NO
		{ X86_VENDOR_INTEL, 6, 0x3f, 2, 0, X86_BUG_MMIO_STALE_DATA, true },
		{ X86_VENDOR_INTEL, 6, 0x3f, 2, 0x7ull << 13, X86_BUG_MMIO_STALE_DATA, false },
		{ X86_VENDOR_INTEL, 6, 0x3f, 2, 1, X86_BUG_CPU_MELTDOWN, false },  // RDCL_NO
		{ X86_VENDOR_INTEL, 6, 0x3f, 2, 0, X86_BUG_L1TF, true },
		{ X86_VENDOR_AMD, 0x17, 1, 0, 0, X86_BUG_SRSO, true },
		{ X86_VENDOR_AMD, 0x17, 1, 0, 0, X86_BUG_CPU_MELTDOWN, false },
		{ X86_VENDOR_AMD, 0x10, 1, 0, 0, X86_BUG_SPEC_STORE_BYPASS, false },
		{ X86_VENDOR_AMD, 0x17, 1, 0, 0, X86_BUG_SPEC_STORE_BYPASS, true },
	};
	for (const row &r : rows) {
		cpu_test_reset();
		boot_cpu_data.vendor = r.vendor;
		boot_cpu_data.family = r.family;
		boot_cpu_data.model = r.model;
		boot_cpu_data.stepping = r.stepping;
		if (r.arch) {
			feature_set(&boot_cpu_data, X86_FEATURE_ARCH_CAPABILITIES);
			fake_msr_set(MSR_IA32_ARCH_CAPABILITIES, r.arch);
		}
		cpu_bugs_classify(&boot_cpu_data);
		EXPECT_EQ(boot_cpu_has(r.bug), r.set)
			<< x86_cap_name(r.bug) << " family " << (int)r.family << " model " << std::hex << (int)r.model;
	}
}

TEST_F(CpuIdentify, SecondaryCpuNarrowsBootFeaturesAndTakesBootBugs)
{
	fake_model_qemu32();
	identify_boot_cpu();
	ASSERT_TRUE(boot_cpu_has(X86_FEATURE_SSE2));
	// The second CPU lacks sse2.
	fake_cpuid_row leaf1 = { 1, 0, 0x663, 0x01000800, bit_of(X86_FEATURE_HYPERVISOR),
				 bit_of(X86_FEATURE_FPU) | bit_of(X86_FEATURE_FXSR) | bit_of(X86_FEATURE_SSE) };
	fake_cpuid_set(leaf1);
	cpu_identify_secondary(1);
	const cpu_info_record &second = per_cpu(cpu_info, 1);
	EXPECT_TRUE(second.initialized);
	EXPECT_EQ(second.cpu_index, 1);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SSE2));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SSE));
	EXPECT_TRUE(cpu_feature_test(&second, X86_BUG_BHI));
	EXPECT_TRUE(cpu_feature_test(&second, X86_BUG_SPECTRE_V1));
}

TEST_F(CpuIdentify, UnreliableRdrandIsDisabled)
{
	struct row {
		bool constant, fail, kept;
	} rows[] = { { false, false, true }, { true, false, false }, { false, true, false } };
	for (const row &r : rows) {
		cpu_test_reset();
		fake_rdrand_constant(r.constant);
		fake_rdrand_fail_all(r.fail);
		cpu_info_record c = {};
		feature_set(&c, X86_FEATURE_RDRAND);
		feature_set(&c, X86_FEATURE_RDSEED);
		cpu_rdrand_check(&c);
		EXPECT_EQ(cpu_feature_test(&c, X86_FEATURE_RDRAND), r.kept);
		EXPECT_EQ(cpu_feature_test(&c, X86_FEATURE_RDSEED), r.kept);
		EXPECT_EQ(log(), r.kept ? "" : KERN_EMERG "RDRAND is not reliable on this platform; disabling.\n");
	}
}

TEST_F(CpuIdentify, PpinProbe)
{
	struct row {
		bool has_msr;
		u64 ctl;
		bool present;
	} rows[] = {
		{ false, 0, false },  // reading the control register faults
		{ true, 1, false },   // locked and disabled
		{ true, 0, true },    // enabled on request
		{ true, 2, true },    // already enabled
	};
	for (const row &r : rows) {
		cpu_test_reset();
		boot_cpu_data.vendor = X86_VENDOR_INTEL;
		boot_cpu_data.family = 6;
		boot_cpu_data.model = 0x55;
		feature_set(&boot_cpu_data, X86_FEATURE_INTEL_PPIN);
		if (r.has_msr) {
			fake_msr_set(MSR_IA32_PPIN_CTL, r.ctl);
			fake_msr_set(MSR_IA32_PPIN, 0x1122334455667788ull);
		}
		cpu_ppin_probe(&boot_cpu_data);
		EXPECT_EQ(boot_cpu_data.ppin, r.present ? 0x1122334455667788ull : 0);
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_INTEL_PPIN), r.present);
		EXPECT_EQ(!!(forced_off_caps[X86_FEATURE_INTEL_PPIN / 32] & bit_of(X86_FEATURE_INTEL_PPIN)), !r.present);
	}
}

TEST_F(CpuIdentify, Cr4SecurityBitsAndPinning)
{
	fake_model_qemu32();
	fake_cpuid_vendor("GenuineIntel", 7);
	fake_cpuid_set({ 7, 0, 0, bit_of(X86_FEATURE_SMEP) | bit_of(X86_FEATURE_SMAP), bit_of(X86_FEATURE_UMIP), 0 });
	identify_boot_cpu();
	EXPECT_EQ(fake_cr4() & (X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_UMIP), X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_UMIP);
	EXPECT_NE(log().find(KERN_INFO "x86/cpu: User Mode Instruction Prevention (UMIP) activated\n"), std::string::npos);
	cr4_pinning_enable();
	shim_warnings_clear();
	native_write_cr4(cr4_read_shadow() & ~X86_CR4_SMAP);
	native_write_cr4(cr4_read_shadow() & ~X86_CR4_SMAP);
	EXPECT_TRUE(fake_cr4() & X86_CR4_SMAP);
	EXPECT_TRUE(cr4_read_shadow() & X86_CR4_SMAP);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "pinned CR4 bits changed: 0x200000!?\n");
}

TEST_F(CpuIdentify, PinnedBitsSurviveCpuBringUpAndCr0Writes)
{
	fake_set_cr4(X86_CR4_SMEP | X86_CR4_UMIP);
	cr4_shadow_init();
	native_write_cr0(0x80050033);
	cr4_pinning_enable();
	native_write_cr0(0x80040033);   // without WP
	native_write_cr0(0x80040033);
	EXPECT_EQ(fake_cr0(), 0x80050033u);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "CR0 WP bit went missing!?\n");
	// A CPU coming up with other CR4 contents takes the pinned values.
	fake_set_cr4(X86_CR4_SMAP | X86_CR4_DE);
	cr4_init_from_hw();
	EXPECT_EQ(fake_cr4(), X86_CR4_SMEP | X86_CR4_UMIP | X86_CR4_DE);
	EXPECT_EQ(cr4_read_shadow(), fake_cr4());
}

TEST_F(CpuIdentify, InfoLine)
{
	struct row {
		u8 vendor;
		const char *vendor_id;
		s32 level;
		u8 family, model, stepping;
		const char *model_id;
		const char *line;
	} rows[] = {
		{ X86_VENDOR_INTEL, "GenuineIntel", 4, 6, 6, 3, "QEMU Virtual CPU version 2.5+",
		  "Intel QEMU Virtual CPU version 2.5+ (family: 0x6, model: 0x6, stepping: 0x3)\n" },
		{ X86_VENDOR_INTEL, "GenuineIntel", 0x16, 6, 0x9e, 0xa, "Intel(R) Core(TM) i7-7700",
		  "Intel(R) Core(TM) i7-7700 (family: 0x6, model: 0x9e, stepping: 0xa)\n" },
		{ X86_VENDOR_UNKNOWN, "NexGenDriven", 1, 5, 0, 0, "",
		  "NexGenDriven 586 (family: 0x5, model: 0x0, stepping: 0x0)\n" },
		{ X86_VENDOR_UNKNOWN, "", -1, 3, 0, 0, "386", "386 (family: 0x3, model: 0x0)\n" },
	};
	for (const row &r : rows) {
		shim_printk_clear();
		cpu_info_record c = {};
		c.vendor = r.vendor;
		std::strcpy(c.vendor_id, r.vendor_id);
		c.cpuid_level = r.level;
		c.family = r.family;
		c.model = r.model;
		c.stepping = r.stepping;
		std::strcpy(c.model_id, r.model_id);
		cpu_info_print(&c);
		std::string text = log();
		// Drop the continuation markers.
		std::string plain;
		for (size_t i = 0; i < text.size(); i++) {
			if (text[i] == KERN_SOH_ASCII) {
				i++;
				continue;
			}
			plain += text[i];
		}
		EXPECT_EQ(plain, r.line);
	}
}

TEST_F(CpuIdentify, SerialNumberIsDisabledOnlyWhenTheRegisterTakesIt)
{
	struct row {
		bool msr, refuse, disable_option;
		bool pn_left;
		const char *log;
	} rows[] = {
		{ true, false, true, false, KERN_NOTICE "CPU serial number disabled.\n" },
		{ false, false, true, true, "" },
		{ true, true, true, true, "" },
		{ true, false, false, true, "" },   // "serialnumber" given
	};
	for (const row &r : rows) {
		cpu_test_reset();
		fake_cpuid_vendor("GenuineIntel", 3);
		fake_cpuid_set({ 1, 0, 0x673, 0, 0, bit_of(X86_FEATURE_PN) | bit_of(X86_FEATURE_FPU) });
		if (r.msr)
			fake_msr_set(MSR_IA32_BBL_CR_CTL, 0x1);
		if (r.refuse)
			fake_msr_refuse_writes(MSR_IA32_BBL_CR_CTL);
		disable_x86_serial_nr = r.disable_option;
		identify_boot_cpu();
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_PN), r.pn_left);
		EXPECT_EQ(log().find("CPU serial number disabled.") != std::string::npos, r.log[0] != 0);
		if (r.msr && !r.refuse && r.disable_option) {
			EXPECT_EQ(fake_msr_get(MSR_IA32_BBL_CR_CTL), 0x200001u);
		}
	}
}

TEST_F(CpuIdentify, FinalizeReportsTlbSizes)
{
	fake_model_qemu32();
	cpu_identify_early("");
	shim_printk_clear();
	cpu_finalize_boot();
	std::string text = log();
	EXPECT_NE(text.find(KERN_INFO "Last level iTLB entries: 4KB 0, 2MB 0, 4MB 0\n"), std::string::npos);
	EXPECT_NE(text.find(KERN_INFO "Last level dTLB entries: 4KB 0, 2MB 0, 4MB 0, 1GB 0\n"), std::string::npos);
}
