// Processor primitives behind the feature probe: CPUID, EFLAGS bit toggling and the FPU check.
#include "cpuflags.h"

void boot_cpuid(u32 leaf, u32 subleaf, struct cpuid_regs *r)
{
	asm volatile("cpuid"
		     : "=a"(r->eax), "=b"(r->ebx), "=c"(r->ecx), "=d"(r->edx)
		     : "a"(leaf), "c"(subleaf));
}

bool boot_eflags_toggles(u32 mask)
{
	u32 before, after;
	asm volatile("pushfl\n\t"
		     "pushfl\n\t"
		     "popl %0\n\t"
		     "movl %0, %1\n\t"
		     "xorl %2, %1\n\t"
		     "pushl %1\n\t"
		     "popfl\n\t"
		     "pushfl\n\t"
		     "popl %1\n\t"
		     "popfl"
		     : "=&r"(before), "=&r"(after)
		     : "ri"(mask));
	return (before ^ after) & mask;
}

// CR0.EM (emulate) and CR0.TS (task switched) would make every FPU instruction trap.
constexpr u32 CR0_EM_TS = 0x0C;

void boot_fpu_probe(u16 *status, u16 *control)
{
	u32 cr0;
	asm volatile("movl %%cr0, %0" : "=r"(cr0));
	if (cr0 & CR0_EM_TS) {
		cr0 &= ~CR0_EM_TS;
		asm volatile("movl %0, %%cr0" : : "r"(cr0));
	}
	// Preset values that a missing FPU leaves in place.
	u16 fsw = 0xFFFF, fcw = 0xFFFF;
	asm volatile("fninit; fnstsw %0; fnstcw %1" : "+m"(fsw), "+m"(fcw));
	*status = fsw;
	*control = fcw;
}

void boot_cpu_relax()
{
	asm volatile("pause" : : : "memory");
}
