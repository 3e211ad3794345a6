// Collection of the CPU feature words the boot image tests (time-stamp counter, RDRAND, ...).
#include "cpuflags.h"
#include "bootlib.h"

struct boot_cpu_flags boot_cpu_flags;

constexpr u32 EFLAGS_ID = 1u << 21;

static void collect_cpu_flags(struct boot_cpu_flags *f)
{
	u16 fsw, fcw;
	boot_fpu_probe(&fsw, &fcw);
	// A working FPU resets to a zero status word and a control word with all exceptions masked.
	if (fsw == 0 && (fcw & 0x103F) == 0x003F)
		f->words[0] |= 1u << X86_FEATURE_FPU;

	if (!boot_eflags_toggles(EFLAGS_ID))
		return;

	struct cpuid_regs r;
	boot_cpuid(0, 0, &r);
	f->max_leaf = r.eax;
	memcpy(f->vendor + 0, &r.ebx, 4);
	memcpy(f->vendor + 4, &r.edx, 4);
	memcpy(f->vendor + 8, &r.ecx, 4);
	f->vendor[12] = '\0';

	if (f->max_leaf >= 1 && f->max_leaf <= 0xFFFF) {
		boot_cpuid(1, 0, &r);
		f->words[4] = r.ecx;
		f->words[0] = r.edx;
		f->family = (r.eax >> 8) & 0xF;
		f->model = (r.eax >> 4) & 0xF;
		if (f->family >= 6)
			f->model += ((r.eax >> 16) & 0xF) << 4;
	}
	if (f->max_leaf >= 7 && f->max_leaf <= 0xFFFF) {
		boot_cpuid(7, 0, &r);
		f->words[16] = r.ecx;
	}

	boot_cpuid(0x80000000, 0, &r);
	if (r.eax >= 0x80000001 && r.eax <= 0x8000FFFF) {
		boot_cpuid(0x80000001, 0, &r);
		f->words[6] = r.ecx;
		f->words[1] = r.edx;
	}
}

bool has_cpu_flag(u32 bit)
{
	struct boot_cpu_flags *f = &boot_cpu_flags;

	if (!f->collected) {
		collect_cpu_flags(f);
		f->collected = true;
	}
	if (bit / 32 >= BOOT_CPU_WORDS)
		return false;
	return f->words[bit / 32] & (1u << (bit % 32));
}
