// The per-CPU identification record; the entry code fills the boot CPU's first fields.
#pragma once

#define NCAPINTS                 22
#define CPUINFO_FAMILY           0
#define CPUINFO_MODEL            2
#define CPUINFO_STEPPING         3
#define CPUINFO_CPUID_LEVEL      4
#define CPUINFO_CAPABILITY       8
#define CPUINFO_VENDOR_ID        (CPUINFO_CAPABILITY + 4 * NCAPINTS)

#ifndef __ASSEMBLY__
#include <zantor/types.h>

struct cpu_info_record {
	u8 family;
	u8 vendor;
	u8 model;
	u8 stepping;
	s32 cpuid_level;          // highest standard CPUID leaf; -1 without CPUID
	u32 capability[NCAPINTS]; // feature words, bit n of word w is feature w*32+n
	char vendor_id[16];
};
static_assert(__builtin_offsetof(cpu_info_record, family) == CPUINFO_FAMILY);
static_assert(__builtin_offsetof(cpu_info_record, model) == CPUINFO_MODEL);
static_assert(__builtin_offsetof(cpu_info_record, stepping) == CPUINFO_STEPPING);
static_assert(__builtin_offsetof(cpu_info_record, cpuid_level) == CPUINFO_CPUID_LEVEL);
static_assert(__builtin_offsetof(cpu_info_record, capability) == CPUINFO_CAPABILITY);
static_assert(__builtin_offsetof(cpu_info_record, vendor_id) == CPUINFO_VENDOR_ID);

extern "C" struct cpu_info_record boot_cpu_data;
// CR4 bits the memory set-up wants on every CPU from its first instruction with paging.
extern "C" u32 mmu_cr4_features;

static inline void cpu_relax(void) { __asm__ __volatile__("pause" ::: "memory"); }
#endif
