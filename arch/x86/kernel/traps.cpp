// Trap handlers of the processor exceptions: each kernel-mode fault is offered to the exception
// table, the die notifiers and the probes before the oops report; user-mode faults send the
// faulting task its signal. Double fault and page fault keep their own files' entry points.
#include <asm/cpufeature.h>
#include <asm/extable.h>
#include <asm/insn-eval.h>
#include <asm/insn.h>
#include <asm/ptrace.h>
#include <asm/text-patching.h>
#include <asm/traps.h>
#include <zantor/bug.h>
#include <zantor/bug_table.h>
#include <zantor/entry_common.h>
#include <zantor/irqflags.h>
#include <zantor/notifier.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/smp.h>
#include <zantor/sprintf.h>

#include "fpu/fpu.h"

constexpr int FPE_INTDIV = 1, ILL_ILLOPN = 2, BUS_ADRALN = 1, ILL_BADSTK = 8;
constexpr int TRAP_BRKPT = 1, TRAP_TRACE = 2;
constexpr unsigned long KERNEL_SPACE_START = 0xc0000000ul;

// The boot task is the only task until the scheduler exists.
static struct x86_fault_record boot_task_fault_record;

struct x86_fault_record *current_fault_record(void)
{
	return &boot_task_fault_record;
}

// The signal of a user-mode trap, for the current task: without a code a plain kernel signal,
// else a fault signal with its code and address. A refused fault signal (a task already dying)
// has nothing left to tell.
static void trap_signal_send(int signr, int code, unsigned long addr)
{
	if (!code)
		force_sig(signr);
	else
		(void)force_sig_fault(signr, code, addr);
}

// The handlers' other callers answer "not claimed" until their subsystems exist: UMIP emulation,
// the I/O-privilege emulation (every task at level 0), the vDSO's own exception table, kernel
// probes and the kernel debugger's trap hook.
static bool umip_fixup(struct pt_regs *) { return false; }
static bool iopl_cli_sti_fixup(struct pt_regs *) { return false; }
static bool vdso_fault_fixup(struct pt_regs *, int, unsigned long, unsigned long) { return false; }
static bool kprobe_running(void) { return false; }
static int kprobe_step_fault(struct pt_regs *, int) { return 0; }
static int kprobe_breakpoint_hit(struct pt_regs *) { return 0; }
static int kgdb_trap_hook(unsigned long, const char *, struct pt_regs *, long, int, int)
{
	return NOTIFY_DONE;
}

// An NMI-class entry (NMI, kernel int3 and debug traps, double fault) is watched by RCU even when
// it hit the idle loop.
void nmi_state_enter(void)
{
	preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
	ct_nmi_enter();
}

void nmi_state_exit(void)
{
	ct_nmi_exit();
	preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
}

// Ends the current task after an oops on a fresh stack: whatever the oopsing code left on it is
// gone, and EBP 0 ends every unwind there. The register frame and padding at the top stay
// reserved. The top is the task's own stack end, which cpu_stack_top holds once this CPU has
// switched tasks.
__noreturn void stack_rewind_and_die(int signr)
{
	unsigned long sp = (unsigned long)current->kernel_stack + TASK_STACK_SIZE - sizeof(struct pt_regs) - 8;

	__asm__ __volatile__("movl %[sp], %%esp\n\t"
			     "xorl %%ebp, %%ebp\n\t"
			     "call %P[fn]"
			     :
			     : [sp] "r"(sp), "a"(signr), [fn] "i"(oops_task_end)
			     : "memory");
	__builtin_unreachable();
}

static void cond_local_irq_enable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

static void cond_local_irq_disable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_disable();
}

// The oops report reads the shared record; a signal frame reads the task's own copy.
static void fault_record_set(unsigned long trapnr, unsigned long error_code)
{
	struct x86_fault_record *f = current_fault_record();
	f->error_code = error_code;
	f->trap = trapnr;
	current->thread.fault_error_code = error_code;
	current->thread.fault_trap = trapnr;
}

static void trap_signal_show(struct pt_regs *regs, const char *prefix, const char *str,
			     unsigned long error_code, int signr)
{
	// The "exception-trace" control: report signals that the task does not handle.
	if (!READ_ONCE(exception_trace))
		return;
	if (current->sighand && !signal_is_unhandled(current, signr))
		return;
	if (!__printk_ratelimit("show_signal"))
		return;
	_printk(KERN_INFO "traps: %s[%d] %s%s ip:%lx sp:%lx error:%lx", current->comm,
		task_pid_nr(current), prefix, str, regs->ip, regs->sp, error_code);
	// The mapping that holds ip is named here once address spaces exist.
	_printk(KERN_CONT "\n");
}

static void trap_report(int trapnr, int signr, const char *str, struct pt_regs *regs,
			unsigned long error_code, int sicode, unsigned long addr)
{
	if (!user_mode(regs)) {
		if (exception_fixup_apply(regs, trapnr, error_code, 0))
			return;
		fault_record_set((unsigned long)trapnr, error_code);
		die_report(str, regs, (long)error_code);
	} else if (vdso_fault_fixup(regs, trapnr, error_code, 0)) {
		return;
	}
	fault_record_set((unsigned long)trapnr, error_code);
	trap_signal_show(regs, "trap ", str, error_code, signr);
	trap_signal_send(signr, sicode, addr);
}

static void trap_report_notified(int trapnr, int signr, const char *str, struct pt_regs *regs,
				 unsigned long error_code, int sicode, unsigned long addr)
{
	if (die_notify(DIE_TRAP, str, regs, (long)error_code, trapnr, signr) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	trap_report(trapnr, signr, str, regs, error_code, sicode, addr);
	cond_local_irq_disable(regs);
}

static void trap_simple(int trapnr, int signr, const char *str, struct pt_regs *regs,
			unsigned long error_code, int sicode, unsigned long addr)
{
	bool state = entry_state_enter(regs);
	trap_report_notified(trapnr, signr, str, regs, error_code, sicode, addr);
	entry_state_exit(regs, state);
}

extern "C" void trap_divide_error(struct pt_regs *regs, unsigned long)
{
	trap_simple(X86_TRAP_DE, SIGFPE, "divide error", regs, 0, FPE_INTDIV, regs->ip);
}

extern "C" void trap_overflow(struct pt_regs *regs, unsigned long)
{
	trap_simple(X86_TRAP_OF, SIGSEGV, "overflow", regs, 0, 0, 0);
}

extern "C" void trap_coproc_overrun(struct pt_regs *regs, unsigned long)
{
	trap_simple(X86_TRAP_OLD_MF, SIGFPE, "coprocessor segment overrun", regs, 0, 0, 0);
}

extern "C" void trap_invalid_tss(struct pt_regs *regs, unsigned long error_code)
{
	trap_simple(X86_TRAP_TS, SIGSEGV, "invalid TSS", regs, error_code, 0, 0);
}

extern "C" void trap_segment_not_present(struct pt_regs *regs, unsigned long error_code)
{
	trap_simple(X86_TRAP_NP, SIGBUS, "segment not present", regs, error_code, 0, 0);
}

extern "C" void trap_stack_segment(struct pt_regs *regs, unsigned long error_code)
{
	trap_simple(X86_TRAP_SS, SIGBUS, "stack segment", regs, error_code, 0, 0);
}

extern "C" void trap_bounds(struct pt_regs *regs, unsigned long)
{
	bool state = entry_state_enter(regs);
	if (die_notify(DIE_TRAP, "bounds", regs, 0, X86_TRAP_BR, SIGSEGV) != NOTIFY_STOP) {
		cond_local_irq_enable(regs);
		if (!user_mode(regs))
			die_report("bounds", regs, 0);
		trap_report(X86_TRAP_BR, SIGSEGV, "bounds", regs, 0, 0, 0);
		cond_local_irq_disable(regs);
	}
	entry_state_exit(regs, state);
}

constexpr u8 UD2_OPCODE[2] = { 0x0f, 0x0b };

// Whether addr is a kernel address holding UD2, the instruction WARN/BUG sites compile to. The
// read may not fault: a report can be asked about any address.
static bool bug_insn_at(unsigned long addr)
{
	if (addr < KERNEL_SPACE_START)
		return false;
	u8 insn[2];
	if (copy_from_kernel_nofault(insn, (const void *)addr, sizeof(insn)))
		return false;
	return insn[0] == UD2_OPCODE[0] && insn[1] == UD2_OPCODE[1];
}

bool bug_trap_address_valid(unsigned long addr)
{
	return bug_insn_at(addr);
}

// UD2 (0F 0B) at a kernel address, after an optional 0x67 and an optional LOCK prefix.
static bool ud2_bug_handler(struct pt_regs *regs)
{
	if (regs->ip < KERNEL_SPACE_START)
		return false;
	u8 insn[4];
	if (copy_from_kernel_nofault(insn, (const void *)regs->ip, sizeof(insn)))
		return false;
	unsigned int len = 0;
	if (insn[len] == 0x67)
		len++;
	if (insn[len] == 0xf0)
		len++;
	if (insn[len] != UD2_OPCODE[0] || insn[len + 1] != UD2_OPCODE[1])
		return false;

	unsigned long start_ip = regs->ip, ud2_addr = regs->ip + len;
	bool handled = false;
	cond_local_irq_enable(regs);
	if (bug_trap_report(ud2_addr, reinterpret_cast<struct register_frame *>(regs)) == BUG_TRAP_TYPE_WARN) {
		if (regs->ip == start_ip)  // the report may have moved ip itself
			regs->ip = ud2_addr + 2;
		handled = true;
	}
	cond_local_irq_disable(regs);
	return handled;
}

extern "C" void trap_invalid_opcode(struct pt_regs *regs, unsigned long)
{
	if (!user_mode(regs) && ud2_bug_handler(regs))
		return;
	trap_simple(X86_TRAP_UD, SIGILL, "invalid opcode", regs, 0, ILL_ILLOPN, regs->ip);
}

static unsigned long cr0_read(void)
{
	unsigned long cr0;
	__asm__ __volatile__("movl %%cr0, %0" : "=r"(cr0));
	return cr0;
}

extern "C" void trap_device_not_available(struct pt_regs *regs, unsigned long)
{
	constexpr unsigned long X86_CR0_TS = 0x8;
	unsigned long cr0 = cr0_read();

	bool state = entry_state_enter(regs);
	if (cr0 & X86_CR0_TS) {
		WARN(1, "CR0.TS was set");
		__asm__ __volatile__("clts" ::: "memory");
	} else {
		die_report("unexpected #NM exception", regs, 0);
	}
	entry_state_exit(regs, state);
}

// The memory operand of the faulting instruction, if its bytes read and decode.
static bool gp_address_hint(struct pt_regs *regs, unsigned long *addr)
{
	u8 buf[MAX_INSN_SIZE];
	struct decoded_insn insn;

	if (copy_from_kernel_nofault(buf, (const void *)regs->ip, sizeof(buf)) ||
	    insn_decoder_init(&insn, buf, sizeof(buf), INSN_MODE_KERN) < 0)
		return false;
	*addr = operand_linear_address(&insn, regs);
	return *addr != ~0ul;
}

extern "C" void trap_general_protection(struct pt_regs *regs, unsigned long error_code)
{
	char desc[84] = "general protection fault";

	bool state = entry_state_enter(regs);
	cond_local_irq_enable(regs);
	if (boot_cpu_has(X86_FEATURE_UMIP) && user_mode(regs) && umip_fixup(regs))
		goto exit;
	if (user_mode(regs)) {
		if (iopl_cli_sti_fixup(regs))
			goto exit;
		if (vdso_fault_fixup(regs, X86_TRAP_GP, error_code, 0))
			goto exit;
		fault_record_set(X86_TRAP_GP, error_code);
		trap_signal_show(regs, "", desc, error_code, SIGSEGV);
		force_sig(SIGSEGV);
		goto exit;
	}

	if (exception_fixup_apply(regs, X86_TRAP_GP, error_code, 0))
		goto exit;
	fault_record_set(X86_TRAP_GP, error_code);
	if ((preempt_count() || irqs_disabled()) && kprobe_running() && kprobe_step_fault(regs, X86_TRAP_GP))
		goto exit;
	if (die_notify(DIE_GPF, desc, regs, (long)error_code, X86_TRAP_GP, SIGSEGV) == NOTIFY_STOP)
		goto exit;
	unsigned long hint;
	if (error_code)
		snprintf(desc, sizeof(desc), "segment-related general protection fault");
	else if (gp_address_hint(regs, &hint))
		snprintf(desc, sizeof(desc), "general protection fault, %s 0x%lx", "maybe for address", hint);
	die_report_address(desc, regs, (long)error_code, 0);
exit:
	cond_local_irq_disable(regs);
	entry_state_exit(regs, state);
}

constexpr int FPE_FLTDIV = 3, FPE_FLTOVF = 4, FPE_FLTUND = 5, FPE_FLTRES = 6, FPE_FLTINV = 7;

// The signal code of an x87 (unmasked status flags) or SIMD (MXCSR flags without their mask
// bits) exception, in the order the flags are judged; 0 when no unmasked flag is set.
static int fpu_exception_code(const struct fpu *fpu, int trapnr)
{
	const union fpregs_image *img = &fpu->active_state->image;
	unsigned int err;

	if (trapnr == X86_TRAP_MF) {
		bool fxsr = boot_cpu_has(X86_FEATURE_FXSR);
		unsigned int cwd = fxsr ? img->fxsave.cwd : img->fsave.cwd & 0xffff;
		unsigned int swd = fxsr ? img->fxsave.swd : img->fsave.swd & 0xffff;
		err = swd & ~cwd;
	} else {
		unsigned int mxcsr = img->fxsave.mxcsr;
		err = ~(mxcsr >> 7) & mxcsr;
	}
	if (err & 0x001)        // invalid operation
		return FPE_FLTINV;
	if (err & 0x004)        // divide by zero
		return FPE_FLTDIV;
	if (err & 0x008)        // overflow
		return FPE_FLTOVF;
	if (err & 0x012)        // underflow, or a denormal operand
		return FPE_FLTUND;
	if (err & 0x020)        // precision
		return FPE_FLTRES;
	return 0;
}

static void fpu_exception_report(struct pt_regs *regs, int trapnr)
{
	const char *str = trapnr == X86_TRAP_MF ? "fpu exception" : "simd exception";

	cond_local_irq_enable(regs);
	if (!user_mode(regs)) {
		if (!exception_fixup_apply(regs, trapnr, 0, 0)) {
			fault_record_set((unsigned long)trapnr, 0);
			if (die_notify(DIE_TRAP, str, regs, 0, trapnr, SIGFPE) != NOTIFY_STOP)
				die_report(str, regs, 0);
		}
	} else {
		struct fpu *fpu = fpu_current_sync();
		fault_record_set((unsigned long)trapnr, 0);
		int code = fpu ? fpu_exception_code(fpu, trapnr) : 0;
		// A code of 0 is a spurious exception: nothing to report.
		if (code && !vdso_fault_fixup(regs, trapnr, 0, 0))
			(void)force_sig_fault(SIGFPE, code, regs->ip);
	}
	cond_local_irq_disable(regs);
}

extern "C" void trap_x87_error(struct pt_regs *regs, unsigned long)
{
	fpu_exception_report(regs, X86_TRAP_MF);
}

extern "C" void trap_simd_error(struct pt_regs *regs, unsigned long)
{
	fpu_exception_report(regs, X86_TRAP_XF);
}

extern "C" void trap_alignment_check(struct pt_regs *regs, unsigned long error_code)
{
	bool state = entry_state_enter(regs);
	if (die_notify(DIE_TRAP, "alignment check", regs, (long)error_code, X86_TRAP_AC, SIGBUS) != NOTIFY_STOP) {
		if (!user_mode(regs))
			die_report("Split lock detected\n", regs, (long)error_code);
		local_irq_enable();
		// The split-lock handler joins here.
		trap_report(X86_TRAP_AC, SIGBUS, "alignment check", regs, error_code, BUS_ADRALN, 0);
		local_irq_disable();
	}
	entry_state_exit(regs, state);
}

// The kernel debugger, then kernel probes, then the die chain.
static bool breakpoint_notify(struct pt_regs *regs)
{
	if (kgdb_trap_hook(DIE_INT3, "int3", regs, 0, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP)
		return true;
	if (kprobe_breakpoint_hit(regs))
		return true;
	return die_notify(DIE_INT3, "int3", regs, 0, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP;
}

extern "C" void trap_breakpoint(struct pt_regs *regs, unsigned long)
{
	// A text-patching batch in progress owns its breakpoints.
	if (poke_breakpoint_handler(regs))
		return;
	if (!user_mode(regs)) {
		nmi_state_enter();
		if (!breakpoint_notify(regs))
			die_report("int3", regs, 0);
		nmi_state_exit();
		return;
	}
	if (!breakpoint_notify(regs)) {
		cond_local_irq_enable(regs);
		trap_report(X86_TRAP_BP, SIGTRAP, "int3", regs, 0, 0, 0);
		cond_local_irq_disable(regs);
	}
}

#define READ_DR(n) ({ unsigned long __v; __asm__ __volatile__("movl %%db" #n ", %0" : "=r"(__v)); __v; })
#define WRITE_DR(n, v) __asm__ __volatile__("movl %0, %%db" #n : : "r"((unsigned long)(v)))

extern "C" void trap_debug(struct pt_regs *regs, unsigned long)
{
	constexpr unsigned long DR6_RESERVED = 0xffff0ff0, DR_STEP = 0x4000, DR_TRAP_BITS = 0xf;
	unsigned long dr6 = READ_DR(6);
	WRITE_DR(6, DR6_RESERVED);
	dr6 ^= DR6_RESERVED;

	if (!user_mode(regs)) {
		unsigned long dr7 = READ_DR(7);
		bool dr7_cleared = false;
		if (dr7 & ~0x400ul) {
			WRITE_DR(7, 0x400);
			dr7_cleared = true;
		}
		nmi_state_enter();
		if (dr6 && die_notify(DIE_DEBUG, "debug", regs, (long)&dr6, 0, SIGTRAP) != NOTIFY_STOP &&
		    (dr6 & DR_STEP)) {
			WARN_ONCE(1, "Unexpected single-step trap at %pS\n", (void *)regs->ip);
			regs->flags &= ~X86_EFLAGS_TF;
		}
		nmi_state_exit();
		if (dr7_cleared)
			WRITE_DR(7, dr7);
		return;
	}

	if (die_notify(DIE_DEBUG, "debug", regs, (long)&dr6, 0, SIGTRAP) == NOTIFY_STOP)
		return;
	local_irq_enable();
	if (dr6 & (DR_STEP | DR_TRAP_BITS))
		(void)force_sig_fault(SIGTRAP, (dr6 & DR_STEP) ? TRAP_TRACE : TRAP_HWBKPT, regs->ip);
	else if (!dr6)
		(void)force_sig_fault(SIGTRAP, TRAP_BRKPT, regs->ip);
	local_irq_disable();
}

extern "C" void trap_nmi(struct pt_regs *regs, unsigned long)
{
	// Only the unknown-reason report until NMI handling exists.
	(void)regs;
	nmi_state_enter();
	_printk(KERN_EMERG "Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", 0,
		(int)raw_smp_processor_id());
	_printk(KERN_EMERG "Dazed and confused, but trying to continue\n");
	nmi_state_exit();
}

extern "C" void trap_machine_check(struct pt_regs *regs, unsigned long)
{
	(void)regs;
	// CR4.MCE stays clear until machine-check handling exists.
	panic("Unexpected machine check exception");
}

extern "C" void trap_spurious_bug(struct pt_regs *, unsigned long)
{
}

extern "C" void trap_iret_error(struct pt_regs *regs, unsigned long)
{
	bool state = entry_state_enter(regs);
	local_irq_enable();
	if (die_notify(DIE_TRAP, "iret exception", regs, 0, X86_TRAP_IRET, SIGILL) != NOTIFY_STOP)
		trap_report(X86_TRAP_IRET, SIGILL, "iret exception", regs, 0, ILL_BADSTK, 0);
	local_irq_disable();
	entry_state_exit(regs, state);
}

static unsigned long cr2_read(void)
{
	unsigned long cr2;
	__asm__ __volatile__("movl %%cr2, %0" : "=r"(cr2));
	return cr2;
}

// Until the virtual-memory code owns page faults there are no mappings to fault in: a user
// fault is a SIGSEGV (no mapping) at the faulting address, a kernel fault takes the exception
// table's fix-up, and any other is an oops.
extern "C" void trap_page_fault(struct pt_regs *regs, unsigned long error_code)
{
	constexpr unsigned long PF_PROT = 0x1, PF_WRITE = 0x2, PF_USER = 0x4, PF_INSTR = 0x10;
	unsigned long address = cr2_read();

	// From user mode this records nothing and the return path runs the exit work.
	bool state = entry_state_enter(regs);
	if (!user_mode(regs) && exception_fixup_apply(regs, X86_TRAP_PF, error_code, address)) {
		entry_state_exit(regs, state);
		return;
	}
	current_fault_record()->address = address;
	current->thread.fault_address = address;
	fault_record_set(X86_TRAP_PF, error_code);
	if (user_mode(regs)) {
		cond_local_irq_enable(regs);
		(void)force_sig_fault(SIGSEGV, SEGV_MAPERR, address);
		cond_local_irq_disable(regs);
		return;
	}

	unsigned long flags = oops_start();
	if (oops_print_allowed()) {
		if (address < 0x1000)
			_printk(KERN_ALERT "BUG: kernel NULL pointer dereference, address: %px\n", (void *)address);
		else
			_printk(KERN_ALERT "BUG: unable to handle page fault for address: %px\n", (void *)address);
		_printk(KERN_ALERT "#PF: %s %s in %s mode\n", (error_code & PF_USER) ? "user" : "supervisor",
			(error_code & PF_INSTR) ? "instruction fetch" :
			(error_code & PF_WRITE) ? "write access" : "read access",
			user_mode(regs) ? "user" : "kernel");
		_printk(KERN_ALERT "#PF: error_code(0x%04lx) - %s\n", error_code,
			!(error_code & PF_PROT) ? "not-present page" : "permissions violation");
	}
	int sig = oops_report_print("Oops", regs, (long)error_code) ? 0 : SIGKILL;
	_printk(KERN_DEFAULT "CR2: %016lx\n", address);
	oops_finish(flags, regs, sig);
}

extern "C" void trap_double_fault(struct pt_regs *regs, unsigned long error_code, unsigned long cr2)
{
	(void)cr2;
	nmi_state_enter();
	die_notify(DIE_TRAP, "double fault", regs, (long)error_code, X86_TRAP_DF, SIGSEGV);
	fault_record_set(X86_TRAP_DF, error_code);
	_printk(KERN_EMERG "traps: PANIC: double fault, error_code: 0x%lx\n", error_code);
	die_report("double fault", regs, (long)error_code);
	panic("Machine halted.");
}
