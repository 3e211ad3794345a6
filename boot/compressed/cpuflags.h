// CPU feature flags of the boot image, collected from CPUID on first use.
#pragma once

#include "boot.h"

constexpr u32 BOOT_CPU_WORDS = 22;
// Word numbering: 0 = leaf 1 EDX, 1 = leaf 0x80000001 EDX, 4 = leaf 1 ECX,
// 6 = leaf 0x80000001 ECX, 16 = leaf 7 subleaf 0 ECX.
constexpr u32 X86_FEATURE_FPU = 0 * 32 + 0;
constexpr u32 X86_FEATURE_TSC = 0 * 32 + 4;
constexpr u32 X86_FEATURE_RDRAND = 4 * 32 + 30;

struct boot_cpu_flags {
	bool collected;
	u32 words[BOOT_CPU_WORDS];
	u32 max_leaf;
	char vendor[13];
	u32 family;
	u32 model;
};
extern struct boot_cpu_flags boot_cpu_flags;

[[nodiscard]] bool has_cpu_flag(u32 bit);

// Hardware primitives behind the collection (replaced by fakes in host tests).
struct cpuid_regs {
	u32 eax, ebx, ecx, edx;
};
void boot_cpuid(u32 leaf, u32 subleaf, struct cpuid_regs *r);
// True when the EFLAGS bits in mask can be toggled.
bool boot_eflags_toggles(u32 mask);
// Clears CR0.EM/TS, initialises the FPU and stores its status and control words.
void boot_fpu_probe(u16 *status, u16 *control);
