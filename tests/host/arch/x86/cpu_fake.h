// Host fake of the processor registers that CPU identification reads (asm/msr.h): CPUID
// answered from per-model tables, an MSR map, CR4, the EFLAGS toggle test, RDRAND and the TSC.
#pragma once

// By path: in host builds the C library's own asm/msr.h comes first on the search path.
#include "../../../../arch/x86/include/asm/msr.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

struct fake_cpuid_row {
	u32 leaf;
	u32 subleaf;
	u32 eax, ebx, ecx, edx;
};

// No CPUID rows, no MSRs, CPUID present, a 486 (AC toggles), CR4 0, RDRAND counting up, TSC 0.
void fake_cpu_reset();
void fake_cpuid_set(const fake_cpuid_row &row);
void fake_cpuid_load(std::initializer_list<fake_cpuid_row> rows);
// Leaf 0 with the vendor string and highest leaf, leaves 0x80000002-4 with a brand string.
void fake_cpuid_vendor(const char *vendor, u32 max_leaf);
void fake_cpuid_brand(const std::string &brand);
void fake_cpu_has_cpuid(bool present);
void fake_cpu_ac_toggles(bool toggles);

// MSRs: a register that was never set does not exist (accesses fail with -EIO). A write to a
// register whose writes are refused also fails.
void fake_msr_set(u32 msr, u64 value);
u64 fake_msr_get(u32 msr);
void fake_msr_refuse_writes(u32 msr);
unsigned int fake_msr_writes();

u32 fake_cr0();
u32 fake_cr4();
void fake_set_cr4(u32 value);
void fake_eflags_set(u32 value);

// RDRAND: each attempt returns the next value; fail_all: every attempt clears the carry.
void fake_rdrand_constant(bool constant);
void fake_rdrand_fail_all(bool fail);

// TSC: each read advances by step and then runs hook (null: none).
void fake_tsc_set(u64 value, u64 step);
extern void (*fake_tsc_hook)(u64 now);
