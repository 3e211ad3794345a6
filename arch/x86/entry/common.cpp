// Entry and exit work shared by every way into the kernel: the exception and interrupt
// enter/exit halves, the loop that runs before each return to user mode, the last preparation
// of that return, and the system-call entry and exit work.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/desc.h>
#include <asm/io_bitmap.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <zantor/compiler.h>
#include <zantor/entry_common.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/task_work.h>

#include "../kernel/fpu/fpu.h"

// The top of this CPU's entry stack (TSS sp0), where returns to user mode leave from.
extern "C" unsigned long entry_stack_top_get(void)
{
	return cpu_entry_tss(raw_smp_processor_id())->x86_tss.sp0;
}

// From user mode nothing is recorded. An interrupt of the idle task makes RCU watch for its
// duration; the exit then takes that back instead of rescheduling.
bool entry_state_enter(const struct pt_regs *regs)
{
	if (user_mode(regs))
		return false;
	if (task_is_idle(current)) {
		ct_interrupt_enter();
		return true;
	}
	return false;
}

// Interrupts are off. A return to kernel code that ran with interrupts on may switch tasks here
// (the preemption model's static call decides); a return into an interrupts-off section never.
void entry_state_exit(const struct pt_regs *regs, bool state)
{
	if (user_mode(regs)) {
		user_exit_prepare(const_cast<struct pt_regs *>(regs));
		return;
	}
	if (state) {
		ct_interrupt_exit();
		return;
	}
	if (regs->flags & X86_EFLAGS_IF)
		irqentry_exit_cond_resched();
}

// Signal delivery with system-call restart (arch/x86/kernel/signal.cpp). That file joins the
// image together with the signal and exit code it calls; in a build without them no signal can
// be pending and the reference stays unresolved (null).
extern void arch_do_signal_or_restart(struct pt_regs *regs) __attribute__((weak));

// The signal step of the way back to user mode. Without delivery only task work can have set
// THREAD_NOTIFY_SIGNAL: run it and clear the flag, or the loop would never end.
static void entry_signal_work(struct pt_regs *regs)
{
	if (arch_do_signal_or_restart) {
		arch_do_signal_or_restart(regs);
		return;
	}
	__atomic_fetch_and(&current->thread_flags, ~(unsigned long)THREAD_NOTIFY_SIGNAL,
			   __ATOMIC_SEQ_CST);
	if (READ_ONCE(current->pending_works))
		task_work_run();
}

static void notify_resume_work(void)
{
	// Other CPUs set the flag: clear it atomically before looking at the work it announced.
	__atomic_fetch_and(&current->thread_flags, ~(unsigned long)THREAD_NOTIFY_RESUME,
			   __ATOMIC_SEQ_CST);
	if (READ_ONCE(current->pending_works))
		task_work_run();
}

unsigned long user_return_work_loop(struct pt_regs *regs, unsigned long flags)
{
	while (flags & EXIT_TO_USER_WORK_MASK) {
		local_irq_enable();
		if (flags & (THREAD_NEED_RESCHED | THREAD_NEED_RESCHED_LAZY))
			schedule();
		// THREAD_UPROBE: no user probes are built; THREAD_PATCH_PENDING: nothing sets it.
		if (flags & (THREAD_SIGNAL_PENDING | THREAD_NOTIFY_SIGNAL))
			entry_signal_work(regs);
		if (flags & THREAD_NOTIFY_RESUME)
			notify_resume_work();
		local_irq_disable();
		flags = READ_ONCE(current->thread_flags);
	}
	return flags;
}

void user_exit_prepare(struct pt_regs *regs)
{
	unsigned long flags = READ_ONCE(current->thread_flags);

	if (unlikely(flags & EXIT_TO_USER_WORK_MASK))
		flags = user_return_work_loop(regs, flags);
	fpregs_assert_state_consistent();
	if (unlikely(flags & THREAD_IO_BITMAP))
		tss_io_bitmap_refresh();
	if (flags & THREAD_FPU_RELOAD)
		switch_fpu_return();
	kstack_offset_refresh();
	// CPUs with the div0 bug keep the last quotient in the divider, where user code could see
	// the kernel's: a dummy division replaces it.
	if (unlikely(boot_cpu_has_bug(X86_BUG_DIV0)))
		__asm__ __volatile__("divl %2" : : "a"(0u), "d"(0u), "r"(1u) : "cc");
}

// The exception and interrupt return to user mode (entry_32.S), interrupts off.
extern "C" void exception_user_exit(struct pt_regs *regs)
{
	user_exit_prepare(regs);
}

// Seccomp, the tracer's stops, the trace events and syscall user dispatch are not built: only
// the emulation bit (set by a tracer) has an effect. The number is re-read from the frame, where
// a tracer may have changed it.
long syscall_entry_work(struct pt_regs *regs, long nr, u32 work)
{
	(void)nr;
	if (work & SYSCALL_WORK_EMU)
		return -1;
	return (long)regs->orig_ax;
}

void syscall_leave_work(struct pt_regs *regs, u32 work)
{
	(void)regs;
	(void)work;
}
