// Start-up code patching: the breakpoint self-test, the patching of every alternative site,
// the switch of LOCK prefixes on single-CPU machines, and the relocation self-test.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/ptrace.h>
#include <asm/text-patching.h>
#include <asm/traps.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/init.h>
#include <zantor/notifier.h>
#include <zantor/printk.h>

extern "C" struct alt_patch_record __alt_instructions[], __alt_instructions_end[];
extern "C" s32 __smp_locks[], __smp_locks_end[];
extern "C" char _text[], _etext[];

static bool noreplace_smp;

static int __init noreplace_smp_setup(char *)
{
	noreplace_smp = true;
	return 1;
}
__setup("noreplace-smp", noreplace_smp_setup);

static int __init debug_alt_setup(char *value)
{
	alt_debug_mask = DA_ALT | DA_SMP;
	if (value && *value == '=') {
		unsigned v = 0;
		for (const char *p = value + 1; *p >= '0' && *p <= '9'; p++)
			v = v * 10 + (unsigned)(*p - '0');
		alt_debug_mask = v;
	}
	return 1;
}
__setup("debug-alternative", debug_alt_setup);

// The breakpoint self-test: a breakpoint at a known site is emulated as a 5-byte call.
extern "C" const u8 int3_selftest_site[];
static void __used int3_selftest_magic(unsigned long *ptr)
{
	*ptr = 0x1234;
}

static int int3_selftest_notify(struct notifier_entry *, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;
	struct pt_regs *regs = args->regs;
	if (val != DIE_INT3 || !regs || user_mode(regs) ||
	    regs->ip - 1 != (unsigned long)int3_selftest_site)
		return NOTIFY_DONE;
	unsigned long next = (unsigned long)int3_selftest_site + 5;
	regs->sp -= sizeof(unsigned long);
	*(unsigned long *)regs->sp = next;
	regs->ip = (unsigned long)int3_selftest_magic;
	return NOTIFY_STOP;
}

static void __init int3_selftest(void)
{
	static struct notifier_entry nb = { int3_selftest_notify, nullptr, -2147483647 - 1 };  // last on the chain
	unsigned long val = 0;
	BUG_ON(register_die_notifier(&nb));
	// int3 and four one-byte NOPs: the call it stands for takes &val in EAX (register ABI).
	__asm__ __volatile__(".globl int3_selftest_site\n"
			     "int3_selftest_site:\n\t"
			     "int3; nop; nop; nop; nop\n"
			     : : "a"(&val) : "ecx", "edx", "memory");
	BUG_ON(val != 0x1234);
	unregister_die_notifier(&nb);
}

// The relocation self-test: a replacement with a memory operand and a relative call must run
// correctly at the site it was copied to.
static unsigned long alt_reloc_seen;
extern "C" void __used alt_reloc_selftest_target(unsigned long *arg)
{
	alt_reloc_seen = (unsigned long)arg;
}

static void __init alt_reloc_selftest(void)
{
	static unsigned long mem;
	__asm__ __volatile__(ALTERNATIVE("", "lea %[mem], %%eax\n\tcall alt_reloc_selftest_target", "%c[feat]")
			     : : [mem] "m"(mem), [feat] "i"(X86_FEATURE_ALWAYS)
			     : "eax", "ecx", "edx", "memory");
	BUG_ON(alt_reloc_seen != (unsigned long)&mem);
}

void __init alt_boot_patch(void)
{
	int3_selftest();
	// No NMI handler patches or runs patched code yet: interrupts are off and NMIs only print.
	alt_patch_range(__alt_instructions, __alt_instructions_end);
	if (!noreplace_smp && num_present_cpus() == 1) {
		smp_single_cpu = true;
		lock_sites_register(nullptr, "core kernel", __smp_locks, __smp_locks_end, _text, _etext);
	}
	// The kernel's .smp_locks stays until page freeing exists.
	alternatives_patched = true;
	alt_reloc_selftest();
}
