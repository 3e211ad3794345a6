// CPUID, model-specific registers and the few other processor registers that identification
// reads. Everything goes through the accessors below; host tests link a fake of them that
// answers from per-model CPUID tables and an MSR map.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct cpuid_regs {
	u32 eax, ebx, ecx, edx;
};

constexpr u32 MSR_IA32_APICBASE = 0x1b;
constexpr u32 MSR_IA32_PPIN_CTL = 0x4e;
constexpr u32 MSR_IA32_PPIN = 0x4f;
constexpr u32 MSR_IA32_ARCH_CAPABILITIES = 0x10a;
constexpr u32 MSR_IA32_BBL_CR_CTL = 0x119;
constexpr u32 MSR_IA32_SYSENTER_CS = 0x174;
constexpr u32 MSR_IA32_SYSENTER_ESP = 0x175;
constexpr u32 MSR_IA32_SYSENTER_EIP = 0x176;
constexpr u32 MSR_TSC_AUX = 0xc0000103;
constexpr u32 MSR_AMD_PPIN_CTL = 0xc00102f0;
constexpr u32 MSR_AMD_PPIN = 0xc00102f1;
constexpr u32 MSR_AMD64_CPUID_FN_1 = 0xc0011004;
constexpr u32 MSR_AMD64_CPUID_EXT_FEATURES = 0xc0011005;

constexpr u32 X86_EFLAGS_AC = 1u << 18;
constexpr u32 X86_EFLAGS_ID = 1u << 21;

#ifdef ZANTOR_HOST
// Host tests: tests/host/arch/x86/cpu_fake.cpp answers these.
void x86_cpuid_raw(u32 leaf, u32 subleaf, struct cpuid_regs *r);
// 0, or -EIO (-5) when the register does not exist.
[[nodiscard]] int rdmsr_safe(u32 msr, u64 *value);
[[nodiscard]] int wrmsr_safe(u32 msr, u64 value);
// True when the EFLAGS bits in mask can be changed (CPUID presence, 386 versus 486).
bool eflags_bits_toggle(u32 mask);
u32 eflags_read(void);
u32 cr0_read_raw(void);
void cr0_write_raw(u32 value);
u32 cr4_read_raw(void);
void cr4_write_raw(u32 value);
// One RDRAND attempt: false when the carry flag came back clear.
bool rdrand_once(u32 *value);
u64 rdtsc_read(void);
#else
static __always_inline void x86_cpuid_raw(u32 leaf, u32 subleaf, struct cpuid_regs *r)
{
	__asm__ __volatile__("cpuid"
			     : "=a"(r->eax), "=b"(r->ebx), "=c"(r->ecx), "=d"(r->edx)
			     : "0"(leaf), "2"(subleaf)
			     : "memory");
}

// A faulting access resumes at 2: with the exception table's checked-MSR types (11 RDMSR,
// 10 WRMSR), which zero EDX:EAX and put -EIO into the register slot 6 (ESI).
[[nodiscard]] static __always_inline int rdmsr_safe(u32 msr, u64 *value)
{
	u32 lo, hi;
	int err;
	__asm__ __volatile__("1:	rdmsr\n"
			     "	xorl %%esi, %%esi\n"
			     "2:\n"
			     "	.pushsection __ex_table, \"a\"\n"
			     "	.balign 4\n"
			     "	.long 1b - ., 2b - ., 11 | (6 << 8)\n"
			     "	.popsection\n"
			     : "=a"(lo), "=d"(hi), "=S"(err)
			     : "c"(msr));
	*value = ((u64)hi << 32) | lo;
	return err;
}

[[nodiscard]] static __always_inline int wrmsr_safe(u32 msr, u64 value)
{
	int err;
	__asm__ __volatile__("1:	wrmsr\n"
			     "	xorl %%esi, %%esi\n"
			     "2:\n"
			     "	.pushsection __ex_table, \"a\"\n"
			     "	.balign 4\n"
			     "	.long 1b - ., 2b - ., 10 | (6 << 8)\n"
			     "	.popsection\n"
			     : "=S"(err)
			     : "c"(msr), "a"((u32)value), "d"((u32)(value >> 32))
			     : "memory");
	return err;
}

static __always_inline u32 eflags_read(void)
{
	u32 f;
	__asm__ __volatile__("pushfl; popl %0" : "=r"(f));
	return f;
}

static __always_inline bool eflags_bits_toggle(u32 mask)
{
	u32 f1, f2;
	__asm__ __volatile__("pushfl\n\t"
			     "pushfl\n\t"
			     "popl %0\n\t"
			     "movl %0, %1\n\t"
			     "xorl %2, %0\n\t"
			     "pushl %0\n\t"
			     "popfl\n\t"
			     "pushfl\n\t"
			     "popl %0\n\t"
			     "popfl\n\t"
			     : "=&r"(f1), "=&r"(f2)
			     : "ir"(mask));
	return ((f1 ^ f2) & mask) != 0;
}

static __always_inline u32 cr0_read_raw(void)
{
	u32 v;
	__asm__ __volatile__("movl %%cr0, %0" : "=r"(v));
	return v;
}

static __always_inline void cr0_write_raw(u32 value)
{
	__asm__ __volatile__("movl %0, %%cr0" : : "r"(value) : "memory");
}

static __always_inline u32 cr4_read_raw(void)
{
	u32 v;
	__asm__ __volatile__("movl %%cr4, %0" : "=r"(v));
	return v;
}

static __always_inline void cr4_write_raw(u32 value)
{
	__asm__ __volatile__("movl %0, %%cr4" : : "r"(value) : "memory");
}

static __always_inline bool rdrand_once(u32 *value)
{
	bool ok;
	__asm__ __volatile__("rdrand %0" : "=r"(*value), "=@ccc"(ok));
	return ok;
}

static __always_inline u64 rdtsc_read(void)
{
	u32 lo, hi;
	__asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}
#endif

static inline struct cpuid_regs cpuid_count(u32 leaf, u32 subleaf)
{
	struct cpuid_regs r;
	x86_cpuid_raw(leaf, subleaf, &r);
	return r;
}
static inline struct cpuid_regs cpuid(u32 leaf) { return cpuid_count(leaf, 0); }
static inline u32 cpuid_eax(u32 leaf) { return cpuid(leaf).eax; }
static inline u32 cpuid_ebx(u32 leaf) { return cpuid(leaf).ebx; }
static inline u32 cpuid_ecx(u32 leaf) { return cpuid(leaf).ecx; }
static inline u32 cpuid_edx(u32 leaf) { return cpuid(leaf).edx; }
