// Turns away processors that cannot run the kernel: it needs an i686 with a floating-point unit,
// CMPXCHG8B and conditional moves. Built for the i386 so that it runs on the processors it rejects.
#include "boot.h"

struct cpu_info cpu;

constexpr int REQUIRED_LEVEL = 6;
constexpr int LEVEL_LONG_MODE = 64;

// Feature bits as word * 32 + bit.
constexpr int X86_FEATURE_FPU = 0;
constexpr int X86_FEATURE_CX8 = 8;
constexpr int X86_FEATURE_CMOV = 15;
constexpr int X86_FEATURE_LM = 32 + 29;

constexpr u32 bit(int n) { return 1u << (n % 32); }

static const u32 required_flags[NCAPINTS] = {
	bit(X86_FEATURE_FPU) | bit(X86_FEATURE_CX8) | bit(X86_FEATURE_CMOV),
};
static_assert((bit(X86_FEATURE_FPU) | bit(X86_FEATURE_CX8) | bit(X86_FEATURE_CMOV)) == 0x8101);

struct feature_name {
	u16 feature;
	char name[6];
};

static const struct feature_name feature_names[] = {
	{ X86_FEATURE_FPU, "fpu" },
	{ X86_FEATURE_CX8, "cx8" },
	{ X86_FEATURE_CMOV, "cmov" },
};

constexpr u32 X86_CR0_EM = 1u << 2;
constexpr u32 X86_CR0_TS = 1u << 3;

constexpr u32 MSR_CENTAUR_FCR = 0x1107;
constexpr u32 MSR_TRANSMETA_FEATURES = 0x80860004;

static void cpuid_count(u32 leaf, u32 subleaf, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(leaf), "2"(subleaf));
}

static void rdmsr(u32 msr, u32 *lo, u32 *hi)
{
	asm volatile("rdmsr" : "=a"(*lo), "=d"(*hi) : "c"(msr));
}

static void wrmsr(u32 msr, u32 lo, u32 hi)
{
	asm volatile("wrmsr" : : "c"(msr), "a"(lo), "d"(hi));
}

// True when the EFLAGS bits in mask can be changed: AC exists from the 486 on, ID with CPUID.
static bool has_eflag(u32 mask)
{
	u32 f0, f1;

	asm volatile("pushfl\n\t"
		     "pushfl\n\t"
		     "popl %0\n\t"
		     "movl %0,%1\n\t"
		     "xorl %2,%1\n\t"
		     "pushl %1\n\t"
		     "popfl\n\t"
		     "pushfl\n\t"
		     "popl %1\n\t"
		     "popfl"
		     : "=&r"(f0), "=&r"(f1)
		     : "ri"(mask));
	return (f0 ^ f1) & mask;
}

static bool has_fpu()
{
	u16 fsw = 0xffff, fcw = 0xffff;   // left as they are when no unit answers
	u32 cr0;

	asm volatile("movl %%cr0,%0" : "=r"(cr0));
	if (cr0 & (X86_CR0_EM | X86_CR0_TS)) {
		cr0 &= ~(X86_CR0_EM | X86_CR0_TS);
		asm volatile("movl %0,%%cr0" : : "r"(cr0));
	}
	asm volatile("fninit; fnstsw %0; fnstcw %1" : "+m"(fsw), "+m"(fcw));
	return fsw == 0 && (fcw & 0x103f) == 0x003f;
}

static bool has_flag(int n)
{
	return cpu.flags[n / 32] & bit(n);
}

static void collect_flags()
{
	u32 max, a, b, c, d;

	if (has_fpu())
		cpu.flags[0] |= bit(X86_FEATURE_FPU);
	if (!has_eflag(X86_EFLAGS_ID))
		return;

	cpuid_count(0, 0, &max, &b, &c, &d);
	memcpy(&cpu.vendor[0], &b, 4);
	memcpy(&cpu.vendor[4], &d, 4);
	memcpy(&cpu.vendor[8], &c, 4);
	cpu.vendor[12] = '\0';

	if (max >= 1 && max <= 0xffff) {
		cpuid_count(1, 0, &a, &b, &cpu.flags[4], &cpu.flags[0]);
		cpu.family = (a >> 8) & 0xf;
		cpu.model = (a >> 4) & 0xf;
		if (cpu.family >= 6)
			cpu.model += ((a >> 16) & 0xf) << 4;
		cpu.level = cpu.family;
	}
	if (max >= 7 && max <= 0xffff)
		cpuid_count(7, 0, &a, &b, &cpu.flags[16], &d);

	cpuid_count(0x80000000, 0, &max, &b, &c, &d);
	if (max >= 0x80000001 && max <= 0x8000ffff)
		cpuid_count(0x80000001, 0, &a, &b, &cpu.flags[6], &cpu.flags[1]);
}

// Fills missing[] and returns the number of words with missing bits.
static int find_missing(u32 *missing)
{
	int words = 0;

	for (int i = 0; i < NCAPINTS; i++) {
		missing[i] = required_flags[i] & ~cpu.flags[i];
		if (missing[i])
			words++;
	}
	return words;
}

static bool vendor_is(const char *name)
{
	return !memcmp(cpu.vendor, name, 12);
}

// Processors that hide a feature we need until an MSR enables it.
static void enable_hidden_features(const u32 *missing)
{
	u32 lo, hi;

	if (vendor_is("CentaurHauls") && cpu.model > 5 && missing[0] == bit(X86_FEATURE_CX8)) {
		rdmsr(MSR_CENTAUR_FCR, &lo, &hi);
		wrmsr(MSR_CENTAUR_FCR, lo | (1u << 1) | (1u << 7), hi);
		cpu.flags[0] |= bit(X86_FEATURE_CX8);
	} else if (vendor_is("GenuineTMx86")) {
		u32 a, b, c;

		rdmsr(MSR_TRANSMETA_FEATURES, &lo, &hi);
		wrmsr(MSR_TRANSMETA_FEATURES, 0xffffffff, hi);
		cpuid_count(1, 0, &a, &b, &c, &cpu.flags[0]);
		wrmsr(MSR_TRANSMETA_FEATURES, lo, hi);
	}
}

// This model's erratum breaks the 32-bit kernel without PAE.
static bool is_xeon_phi_x200()
{
	return vendor_is("GenuineIntel") && cpu.family == 6 && cpu.model == 0x57;
}

static const char *cpu_name(int level)
{
	static char buf[8];

	if (level == LEVEL_LONG_MODE)
		return "x86-64";
	if (level == 15)
		level = 6;
	buf[0] = 'i';
	buf[1] = static_cast<char>('0' + level % 10);
	buf[2] = '8';
	buf[3] = '6';
	buf[4] = '\0';
	return buf;
}

static void show_missing(const u32 *missing)
{
	for (int word = 0; word < NCAPINTS; word++) {
		for (int b = 0; b < 32; b++) {
			if (!(missing[word] & (1u << b)))
				continue;
			const char *name = nullptr;
			for (const auto &f : feature_names)
				if (f.feature == word * 32 + b)
					name = f.name;
			if (name)
				printf("%s ", name);
			else
				printf("%d:%d ", word, b);
		}
	}
	putchar('\n');
}

int validate_cpu()
{
	u32 missing[NCAPINTS];

	memset(&cpu, 0, sizeof(cpu));
	cpu.level = has_eflag(X86_EFLAGS_AC) ? 4 : 3;
	collect_flags();
	if (has_flag(X86_FEATURE_LM))
		cpu.level = LEVEL_LONG_MODE;

	int words = find_missing(missing);
	if (words == 1 && missing[0]) {
		enable_hidden_features(missing);
		words = find_missing(missing);
	}

	bool failed = words != 0;
	if (!failed && is_xeon_phi_x200()) {
		puts("This 32-bit kernel can not run on this Xeon Phi x200\n"
		     "processor due to a processor erratum.  Use a 64-bit\n"
		     "kernel, or enable PAE in this 32-bit kernel.\n\n");
		failed = true;
	}

	if (cpu.level < REQUIRED_LEVEL) {
		printf("This kernel requires an %s CPU, ", cpu_name(REQUIRED_LEVEL));
		printf("but only detected an %s CPU.\n", cpu_name(cpu.level));
		return -1;
	}
	if (failed) {
		puts("This kernel requires the following features not present on the CPU:\n");
		show_missing(missing);
		return -1;
	}
	return 0;
}
