// CPU topology: APIC ID decomposition from CPUID, logical IDs, and the start-up registration
// of firmware-listed APIC IDs that decides the present and possible CPUs.
#include <core_shim.h>
#include <gtest/gtest.h>
#include <zantor/errno.h>

#include <string>

#include "cpu_test_util.h"

class Topology : public ::testing::Test {
protected:
	void SetUp() override
	{
		cpu_test_reset();
		shim_set_cpu_masks(0xff, 0x1, 0x1, NR_CPUS);
	}
	void TearDown() override { shim_reset_cpus(); }
	static std::string log() { return shim_printk_text(); }
	static unsigned long present() { return __cpu_present_mask.bits[0]; }
	static unsigned long possible() { return __cpu_possible_mask.bits[0]; }
	// A family-6 boot CPU whose APICBASE says whether it is the BSP.
	static void boot_cpu(u32 apicid, bool bsp_flag)
	{
		boot_cpu_data.family = 6;
		fake_msr_set(MSR_IA32_APICBASE, 0xfee00800ull | (bsp_flag ? 0x100 : 0));
		topology_enumerate_boot_apic(apicid);
	}
};

TEST_F(Topology, Leaf0bSmtShiftZeroWithTwoThreadsIsFixedUp)
{
	fake_cpuid_vendor("GenuineIntel", 0xb);
	fake_cpuid_load({
		{ 1, 0, 0x906ea, 0x01020800, 0, bit_of(X86_FEATURE_HT) },
		{ 0xb, 0, 0, 2, 0x100, 1 },          // SMT: shift 0 (wrong), 2 CPUs
		{ 0xb, 1, 3, 8, 0x201, 1 },          // core: shift 3, 8 CPUs
	});
	cpuid_read_basic(&boot_cpu_data);
	cpu_vendor_select(&boot_cpu_data);
	topology_init_boot_cpu(&boot_cpu_data);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_SMT_DOMAIN], 1u);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_CORE_DOMAIN], 3u);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_PKG_DOMAIN], 3u);
	EXPECT_EQ(x86_topo_system.domain_size[TOPO_SMT_DOMAIN], 2u);
	EXPECT_EQ(x86_topo_system.domain_size[TOPO_CORE_DOMAIN], 4u);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_XTOPOLOGY));
	EXPECT_EQ(boot_cpu_data.topo.initial_apicid, 1u);
	EXPECT_EQ(boot_cpu_data.topo.core_id, 0u);
	EXPECT_EQ(log(), KERN_WARNING "[Firmware Bug]: CPUID leaf 0xb subleaf 0 has shift level 0 but 2 CPUs. Fixing it up.\n");
}

TEST_F(Topology, WithoutLeaf4AndHtAllShiftsAreZero)
{
	fake_cpuid_vendor("GenuineIntel", 2);
	fake_cpuid_set({ 1, 0, 0x683, 0x05000000, 0, 0 });
	cpuid_read_basic(&boot_cpu_data);
	cpu_vendor_select(&boot_cpu_data);
	topology_init_boot_cpu(&boot_cpu_data);
	for (u32 shift : x86_topo_system.domain_shift)
		EXPECT_EQ(shift, 0u);
	EXPECT_EQ(boot_cpu_data.topo.apicid, 5u);
	EXPECT_EQ(boot_cpu_data.topo.pkg_id, 5u);
	EXPECT_EQ(boot_cpu_data.topo.core_id, 0u);
	EXPECT_EQ(boot_cpu_data.topo.llc_id, BAD_APICID);
	EXPECT_EQ(boot_cpu_data.topo.cpu_type, 2u);
}

TEST_F(Topology, LegacyLeavesGiveSmtAndCoreShifts)
{
	// Leaf 4: 4 cores; leaf 1: 8 logical CPUs per package with ht → SMT shift 1, core shift 3.
	fake_cpuid_vendor("CentaurHauls", 4);
	fake_cpuid_load({
		{ 1, 0, 0x6f2, 0x07080800, 0, bit_of(X86_FEATURE_HT) },
		{ 4, 0, 0x0c000121, 0, 0, 0 },
	});
	cpuid_read_basic(&boot_cpu_data);
	cpu_caps_read(&boot_cpu_data);
	cpu_vendor_select(&boot_cpu_data);
	topology_init_boot_cpu(&boot_cpu_data);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_SMT_DOMAIN], 1u);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_CORE_DOMAIN], 3u);
	EXPECT_EQ(boot_cpu_data.topo.pkg_id, 0u);
	EXPECT_EQ(boot_cpu_data.topo.core_id, 3u);   // APIC ID 7 >> 1
}

TEST_F(Topology, UnknownDomainTypeGoesOneAboveThePreviousOnce)
{
	fake_cpuid_vendor("GenuineIntel", 0x1f);
	fake_cpuid_load({
		{ 1, 0, 0x906ea, 0, 0, 0 },
		{ 0x1f, 0, 1, 2, 0x100, 4 },   // SMT, shift 1
		{ 0x1f, 1, 4, 16, 0x201, 4 },  // core, shift 4
		{ 0x1f, 2, 5, 32, 0x702, 4 },  // type 7: unknown → module
	});
	cpuid_read_basic(&boot_cpu_data);
	cpu_vendor_select(&boot_cpu_data);
	topology_init_boot_cpu(&boot_cpu_data);
	cpu_info_record again = boot_cpu_data;
	topology_check_cpu(&again);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_CORE_DOMAIN], 4u);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_MODULE_DOMAIN], 5u);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_PKG_DOMAIN], 5u);
	std::string text = log();
	const std::string msg = KERN_ERR "Topology: leaf 0x1f:2 Unknown domain type 7\n";
	EXPECT_NE(text.find(msg), std::string::npos) << text;
	EXPECT_EQ(text.find(msg, text.find(msg) + 1), std::string::npos);
}

TEST_F(Topology, EndlessSubleavesStopBelowThePackage)
{
	fake_cpuid_vendor("GenuineIntel", 0x1f);
	fake_cpuid_set({ 1, 0, 0x906ea, 0, 0, 0 });
	for (u32 sl = 0; sl < 200; sl++)
		fake_cpuid_set({ 0x1f, sl, sl + 1, 2, 0x900, 0 });   // every level of unknown type 9
	cpuid_read_basic(&boot_cpu_data);
	cpu_vendor_select(&boot_cpu_data);
	topology_init_boot_cpu(&boot_cpu_data);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_DIEGRP_DOMAIN], 6u);
	EXPECT_EQ(x86_topo_system.domain_shift[TOPO_PKG_DOMAIN], 6u);
}

TEST_F(Topology, LogicalIdsOfRegisteredApics)
{
	boot_cpu(0, true);
	topology_platform.smp_config_found = true;
	for (u32 id : { 0u, 2u, 4u })
		topology_enumerate_apic(id, id, true);
	EXPECT_EQ(topology_get_logical_id(256, TOPO_SMT_DOMAIN), -ERANGE);
	EXPECT_EQ(topology_get_logical_id(3, TOPO_SMT_DOMAIN), -ENODEV);
	EXPECT_EQ(topology_get_logical_id(4, TOPO_SMT_DOMAIN), 2);
	EXPECT_EQ(topology_get_logical_id(4, TOPO_PKG_DOMAIN), 2);
	EXPECT_EQ(topology_count_units(2, TOPO_SMT_DOMAIN, TOPO_SMT_DOMAIN), 1u);
	EXPECT_EQ(topology_count_units(7, TOPO_SMT_DOMAIN, TOPO_PKG_DOMAIN), 0u);
}

TEST_F(Topology, TenProcessorsWithALimitOfEight)
{
	boot_cpu(0, true);
	topology_platform.smp_config_found = true;
	topology_limit_possible_early();
	for (u32 id = 0; id < 10; id++)
		topology_enumerate_apic(id, id, true);
	topology_finish_possible_cpus();
	for (unsigned int cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ(per_cpu(x86_cpu_to_apicid, cpu), cpu);
	EXPECT_EQ(present(), 0xffu);
	EXPECT_EQ(possible(), 0xffu);
	std::string text = log();
	const std::string limit = KERN_WARNING "CPU topo: CPU limit of 8 reached. Ignoring further CPUs\n";
	EXPECT_NE(text.find(limit), std::string::npos) << text;
	EXPECT_EQ(text.find(limit, text.find(limit) + 1), std::string::npos);
	EXPECT_NE(text.find(KERN_INFO "CPU topo: Allowing 8 present CPUs plus 0 hotplug CPUs\n"), std::string::npos);
	EXPECT_NE(text.find(KERN_INFO "CPU topo: Rejected CPUs 2\n"), std::string::npos);
}

TEST_F(Topology, NotPresentProcessorsBecomeHotplugSlots)
{
	boot_cpu(0, true);
	topology_platform.smp_config_found = true;
	topology_limit_possible_early();
	topology_enumerate_apic(0, 0, true);
	topology_enumerate_apic(2, 1, true);
	topology_enumerate_apic(4, 2, false);
	topology_enumerate_apic(6, 3, false);
	topology_finish_possible_cpus();
	EXPECT_EQ(present(), 0x3u);
	EXPECT_EQ(possible(), 0xfu);
	EXPECT_EQ(nr_cpu_ids, 4u);
	EXPECT_NE(log().find("CPU topo: Allowing 2 present CPUs plus 2 hotplug CPUs\n"), std::string::npos);
	EXPECT_EQ(topology_add_apic_late(4, 2), 2);
	EXPECT_EQ(topology_add_apic_late(6, 3), 3);
	EXPECT_EQ(topology_add_apic_late(8, 4), -ENODEV);
	EXPECT_EQ(topology_add_apic_late(300, 4), -EINVAL);
	EXPECT_EQ(present(), 0xfu);
	topology_remove_apic_late(3);
	EXPECT_EQ(present(), 0x7u);
	EXPECT_EQ(per_cpu(x86_cpu_to_apicid, 3), BAD_APICID);
	EXPECT_EQ(topology_add_apic_late(6, 3), 3);   // the same number serves the hot-add again
}

TEST_F(Topology, PossibleCpusOptionLimitsEarly)
{
	char two[] = "2";
	ASSERT_EQ(possible_cpus_setup(two), 0);
	boot_cpu(0, true);
	topology_platform.smp_config_found = true;
	topology_limit_possible_early();
	topology_enumerate_apic(0, 0, true);
	topology_enumerate_apic(2, 1, true);
	topology_enumerate_apic(4, 2, false);
	topology_enumerate_apic(6, 3, false);
	topology_finish_possible_cpus();
	std::string text = log();
	EXPECT_NE(text.find(KERN_INFO "CPU topo: Limiting to 2 possible CPUs\n"), std::string::npos) << text;
	EXPECT_NE(text.find("CPU topo: CPU limit of 2 reached. Ignoring further CPUs\n"), std::string::npos);
	EXPECT_NE(text.find("CPU topo: Allowing 2 present CPUs plus 0 hotplug CPUs\n"), std::string::npos);
	EXPECT_EQ(possible(), 0x3u);
	EXPECT_EQ(present(), 0x3u);
}

TEST_F(Topology, CrashKernelNeverNumbersTheRealBootProcessor)
{
	boot_cpu(2, false);
	topology_platform.smp_config_found = true;
	topology_limit_possible_early();
	topology_enumerate_apic(0, 0, true);
	topology_enumerate_apic(2, 1, true);
	topology_enumerate_apic(4, 2, true);
	topology_finish_possible_cpus();
	std::string text = log();
	EXPECT_NE(text.find(KERN_WARNING "CPU topo: Boot CPU APIC ID not the first enumerated APIC ID: 2 != 0\n"),
		  std::string::npos) << text;
	EXPECT_NE(text.find(KERN_WARNING "CPU topo: Crash kernel detected. Disabling real BSP to prevent machine INIT\n"),
		  std::string::npos);
	EXPECT_NE(text.find("CPU topo: Rejected CPUs 1\n"), std::string::npos);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		EXPECT_NE(per_cpu(x86_cpu_to_apicid, cpu), 0u) << cpu;
	EXPECT_EQ(per_cpu(x86_cpu_to_apicid, 0), 2u);
	EXPECT_EQ(per_cpu(x86_cpu_to_apicid, 1), 4u);
	EXPECT_EQ(present(), 0x3u);
}

TEST_F(Topology, NoEntriesNoApicGiveOneCpu)
{
	topology_limit_possible_early();
	topology_finish_possible_cpus();
	EXPECT_EQ(per_cpu(x86_cpu_to_apicid, 0), 0u);
	EXPECT_EQ(possible(), 0x1u);
	EXPECT_EQ(present(), 0x1u);
	EXPECT_EQ(nr_cpu_ids, 1u);
	EXPECT_EQ(log(), KERN_INFO "CPU topo: Max. logical packages:   1\n"
			 KERN_INFO "CPU topo: Max. logical dies:       1\n"
			 KERN_INFO "CPU topo: Max. dies per package:   1\n"
			 KERN_INFO "CPU topo: Max. threads per core:   1\n"
			 KERN_INFO "CPU topo: Num. cores per package:     1\n"
			 KERN_INFO "CPU topo: Num. threads per package:   1\n"
			 KERN_INFO "CPU topo: Allowing 1 present CPUs plus 0 hotplug CPUs\n");
}

TEST_F(Topology, IdAboveTheLimitIsRejectedWithOneMessage)
{
	boot_cpu(0, true);
	topology_platform.smp_config_found = true;
	topology_enumerate_apic(0, 0, true);
	topology_enumerate_apic(0x100, 1, true);
	topology_enumerate_apic(0x200, 2, true);
	EXPECT_EQ(log(), KERN_ERR "CPU topo: APIC ID 100 exceeds kernel limit of: ff\n");
}

TEST_F(Topology, CoreTypes)
{
	struct row {
		u8 vendor;
		u32 cpu_type;
		cpu_core_kind kind;
	} rows[] = {
		{ X86_VENDOR_INTEL, 0x20000000, CPU_CORE_EFFICIENCY },
		{ X86_VENDOR_INTEL, 0x40000001, CPU_CORE_PERFORMANCE },
		{ X86_VENDOR_INTEL, 2, CPU_CORE_UNKNOWN },
		{ X86_VENDOR_AMD, 0x00000000, CPU_CORE_PERFORMANCE },
		{ X86_VENDOR_AMD, 0x10000000, CPU_CORE_EFFICIENCY },
		{ X86_VENDOR_HYGON, 0, CPU_CORE_UNKNOWN },
	};
	for (const row &r : rows) {
		cpu_info_record c = {};
		c.vendor = r.vendor;
		c.topo.cpu_type = r.cpu_type;
		EXPECT_EQ(cpu_core_type(&c), r.kind) << std::hex << r.cpu_type;
	}
	EXPECT_STREQ(cpu_core_type_name(CPU_CORE_EFFICIENCY), "efficiency");
}

TEST_F(Topology, PrimaryThreadsWithTwoThreadsPerCore)
{
	x86_topo_system.domain_shift[TOPO_SMT_DOMAIN] = 1;
	for (unsigned int d = TOPO_CORE_DOMAIN; d < TOPO_MAX_DOMAIN; d++)
		x86_topo_system.domain_shift[d] = 2;
	boot_cpu(0, true);
	topology_platform.smp_config_found = true;
	for (u32 id = 0; id < 4; id++)
		topology_enumerate_apic(id, id, true);
	topology_finish_possible_cpus();
	EXPECT_EQ(__max_threads_per_core, 2u);
	EXPECT_EQ(__num_cores_per_package, 2u);
	EXPECT_EQ(__num_threads_per_package, 4u);
	EXPECT_EQ(__cpu_primary_thread_mask.bits[0], 0x5u);
	EXPECT_EQ(topology_primary_thread_cpu(3), 2);
	EXPECT_EQ(topology_primary_thread_cpu(1), 0);
	EXPECT_EQ(topology_get_logical_id(3, TOPO_CORE_DOMAIN), 1);
	topology_reset_to_boot_cpu();
	EXPECT_EQ(present(), 0x1u);
	EXPECT_EQ(possible(), 0x1u);
	EXPECT_EQ(topology_add_apic_late(2, 2), 2);   // still in the maps, present again
}
