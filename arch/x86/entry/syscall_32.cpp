// The C halves of the two system-call entries: int $0x80 always returns by IRET; SYSENTER reads
// argument 6 from the user stack and may return by SYSEXIT to the vDSO's landing pad.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/msr.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/syscall.h>
#include <asm/uaccess.h>
#include <zantor/compiler.h>
#include <zantor/entry_common.h>
#include <zantor/bitops.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/irqflags.h>
#include <zantor/mm_struct.h>
#include <zantor/percpu.h>
#include <zantor/sched.h>
#include <zantor/syscalls.h>

constexpr unsigned long X86_EFLAGS_RF = 0x10000;

// Off unless "randomize_kstack_offset=" turns it on. The seed is this CPU's (the offset only has
// to be unpredictable from one call to the next, not tied to a task).
static bool kstack_offset_on;
static DEFINE_PER_CPU(u32, kstack_offset_seed);

static int __init kstack_offset_setup(char *s)
{
	bool on;
	if (!s || kstrtobool(s, &on))
		return -EINVAL;
	kstack_offset_on = on;
	return 0;
}
early_param("randomize_kstack_offset", kstack_offset_setup);

void kstack_offset_refresh(void)
{
	if (likely(!READ_ONCE(kstack_offset_on)) || !boot_cpu_has(X86_FEATURE_TSC))
		return;
	u32 seed = this_cpu_read(kstack_offset_seed);
	this_cpu_write(kstack_offset_seed, ror32(seed, 5) ^ (u32)rdtsc_read());
}

// The gap lasts until the caller returns: alloca in the caller's own frame.
#define KSTACK_OFFSET_APPLY()                                                           \
	do {                                                                            \
		if (unlikely(READ_ONCE(kstack_offset_on))) {                            \
			u8 *gap = (u8 *)__builtin_alloca(                               \
				kstack_offset_bytes(this_cpu_read(kstack_offset_seed))); \
			__asm__ __volatile__("" : : "r"(gap) : "memory");               \
		}                                                                       \
	} while (0)

// All ones when nr < NR_syscalls, else 0, computed without a branch so that a mispredicted
// bounds check cannot carry an out-of-range number into the switch.
static inline unsigned int syscall_nr_mask(unsigned int nr)
{
	unsigned int mask;
	__asm__("cmpl %2, %1\n\tsbbl %0, %0" : "=r"(mask) : "r"(nr), "i"(NR_syscalls) : "cc");
	return mask;
}

// Interrupts on. Entry work, the call itself, exit work; the result goes to ax.
static void syscall_run(struct pt_regs *regs, long nr)
{
	u32 work = READ_ONCE(current->entry_work);
	if (unlikely(work & SYSCALL_WORK_ENTER_MASK))
		nr = syscall_entry_work(regs, nr, work);

	if (likely((unsigned long)nr < NR_syscalls)) {
		unsigned int unr = (unsigned int)nr & syscall_nr_mask((unsigned int)nr);
		regs->ax = (unsigned long)syscall_dispatch(regs, unr);
	} else if (nr != -1) {
		regs->ax = (unsigned long)sys_ni_syscall(regs);
	}
	// nr == -1 runs nothing: ax keeps the -ENOSYS of the entry, or what the entry work stored.

	work = READ_ONCE(current->entry_work);
	if (unlikely(work & SYSCALL_WORK_EXIT_MASK))
		syscall_leave_work(regs, work);
}

extern "C" void int80_syscall_handler(struct pt_regs *regs)
{
	long nr = (long)regs->orig_ax;

	KSTACK_OFFSET_APPLY();
	local_irq_enable();
	syscall_run(regs, nr);
	local_irq_disable();
	user_exit_prepare(regs);
}

// False: the call did not run (argument 6 unreadable) and the return must use IRET.
static bool fast_syscall_body(struct pt_regs *regs)
{
	long nr = (long)regs->orig_ax;
	u32 arg6;

	KSTACK_OFFSET_APPLY();
	local_irq_enable();
	// __kernel_vsyscall pushed the caller's EBP (argument 6) and copied ESP into EBP.
	if (unlikely(get_user(&arg6, user_ptr<const u32>(regs->sp)))) {
		regs->ax = (unsigned long)-EFAULT;
		local_irq_disable();
		user_exit_prepare(regs);
		return false;
	}
	regs->bp = arg6;
	syscall_run(regs, nr);
	local_irq_disable();
	user_exit_prepare(regs);
	return true;
}

// The address-space record gains its vdso_base with process address spaces; until then no
// process has a vDSO.
template <typename M> static unsigned long mm_vdso_base(const M *mm)
{
	if constexpr (requires { mm->vdso_base; })
		return mm ? mm->vdso_base : 0;
	else
		return 0;
}

static unsigned long sysenter_return_address(void)
{
	return mm_vdso_base(current->mm) + VDSO_INT80_LANDING_PAD;
}

// SYSEXIT restores only EIP, ESP, CS and SS (flat user selectors): anything else a tracer or a
// signal changed in the frame needs IRET, which lands on the same instruction.
static bool fast_syscall_handler(struct pt_regs *regs)
{
	unsigned long landing_pad = sysenter_return_address();

	regs->ip = landing_pad;
	if (!fast_syscall_body(regs))
		return false;
	return regs->ip == landing_pad && regs->cs == USER_CS && regs->ss == USER_DS &&
	       !(regs->flags & (X86_EFLAGS_TF | X86_EFLAGS_RF | X86_EFLAGS_VM));
}

extern "C" bool sysenter_syscall_handler(struct pt_regs *regs)
{
	regs->sp = regs->bp;
	// SYSENTER cleared IF; the caller ran with interrupts on.
	regs->flags |= X86_EFLAGS_IF;
	return fast_syscall_handler(regs);
}
