// Shared set-up of the CPU identification tests: all state back to a machine that
// was never identified, and the CPUID tables of the models the tests use.
#pragma once

#include <asm/cacheinfo.h>
#include <asm/topology.h>
#include <cpu.h>
#include <shim.h>
#include <zantor/printk.h>

#include <cstring>

#include "cpu_fake.h"

inline void cpu_test_reset()
{
	fake_cpu_reset();
	shim_reset();
	cpu_identify_state_reset();
	topology_state_reset();
	std::memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		std::memset(per_cpu_ptr(&cpu_info, cpu), 0, sizeof(cpu_info_record));
		std::memset(per_cpu_ptr(&cpu_cache_leaves, cpu), 0, sizeof(cpu_cacheinfo));
	}
	for (unsigned int i = 0; i < x86_cpu_devs_count; i++)
		vendor_records[i] = x86_cpu_devs[i];
}

constexpr u32 bit_of(u32 feature) { return 1u << (feature % 32); }

// QEMU's default 32-bit model with an Intel vendor string: family 6, model 6, stepping 3,
// highest leaf 4, extended leaves up to 0x80000004.
inline void fake_model_qemu32()
{
	constexpr u32 edx1 = bit_of(X86_FEATURE_FPU) | bit_of(X86_FEATURE_DE) | bit_of(X86_FEATURE_PSE) |
			     bit_of(X86_FEATURE_TSC) | bit_of(X86_FEATURE_MSR) | bit_of(X86_FEATURE_PAE) |
			     bit_of(X86_FEATURE_MCE) | bit_of(X86_FEATURE_CX8) | bit_of(X86_FEATURE_APIC) |
			     bit_of(X86_FEATURE_SEP) | bit_of(X86_FEATURE_MTRR) | bit_of(X86_FEATURE_PGE) |
			     bit_of(X86_FEATURE_MCA) | bit_of(X86_FEATURE_CMOV) | bit_of(X86_FEATURE_PAT) |
			     bit_of(X86_FEATURE_PSE36) | bit_of(X86_FEATURE_FXSR) | bit_of(X86_FEATURE_SSE) |
			     bit_of(X86_FEATURE_SSE2);
	constexpr u32 ecx1 = bit_of(X86_FEATURE_PNI) | bit_of(X86_FEATURE_HYPERVISOR);
	fake_cpuid_vendor("GenuineIntel", 4);
	fake_cpuid_load({
		{ 1, 0, 0x663, 0x00000800, ecx1, edx1 },
		{ 4, 0, 0x121, 0x1c0003f, 0x3f, 0x1 },   // L1 data, 32 KB
		{ 4, 1, 0x122, 0x1c0003f, 0x3f, 0x1 },   // L1 instruction, 32 KB
		{ 4, 2, 0x143, 0x3c0003f, 0xfff, 0x1 },  // L2, 4 MB
		{ 0x80000000, 0, 0x80000004, 0, 0, 0 },
		{ 0x80000001, 0, 0, 0, 0, 0 },
	});
	fake_cpuid_brand("QEMU Virtual CPU version 2.5+");
}

inline void identify_boot_cpu(const char *cmdline = "")
{
	cpu_identify_early(cmdline);
	cpu_identify(&boot_cpu_data);
}
