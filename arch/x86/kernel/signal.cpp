// i386 signal frames: building the classic and real-time frames on the user stack, the register
// set-up for the handler, sigreturn and rt_sigreturn with the checks that keep a forged context
// from reaching kernel privilege, and the delivery step the return-to-user loop calls.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/extable.h>
#include <asm/segment.h>
#include <asm/sigframe.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/mm_struct.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/syscalls.h>
#include <zantor/uaccess.h>

#include "fpu/fpu_signal.h"

// The frames carry the user records of the signal calls.
static_assert(sizeof(struct kernel_siginfo) == SIGINFO_USER_SIZE);
static_assert(sizeof(struct kernel_stack_t) == sizeof(struct sigframe_stack));
static_assert(sizeof(struct sigaction_record) == 20 && sizeof(struct old_sigaction) == 16);
static_assert(SA_HAS_RESTORER == SIGFRAME_SA_HAS_RESTORER && SAF_ONSTACK == SIGFRAME_SA_ONSTACK &&
	      SAF_RESTART == SIGFRAME_SA_RESTART && SAF_SIGINFO == SIGFRAME_SA_SIGINFO);
static_assert(SS_DISARM_ON_USE == SIGFRAME_SS_DISARM_ON_USE);

static unsigned long live_gs(void)
{
	unsigned long gs;

	__asm__ __volatile__("movl %%gs, %0" : "=r"(gs));
	return gs & 0xffff;
}

static void signal_context_fill(struct signal_context *sc, const struct pt_regs *regs,
				unsigned long fpstate, unsigned long mask0)
{
	const struct task_struct *curr = current;

	sc->gs = (u32)live_gs();
	sc->fs = regs->fs & 0xffff;
	sc->es = regs->es & 0xffff;
	sc->ds = regs->ds & 0xffff;
	sc->di = regs->di;
	sc->si = regs->si;
	sc->bp = regs->bp;
	sc->sp = regs->sp;
	sc->bx = regs->bx;
	sc->dx = regs->dx;
	sc->cx = regs->cx;
	sc->ax = regs->ax;
	sc->trapno = curr->thread.fault_trap;
	sc->err = curr->thread.fault_error_code;
	sc->ip = regs->ip;
	sc->cs = regs->cs & 0xffff;
	sc->flags = regs->flags;
	sc->sp_at_signal = regs->sp;
	sc->ss = regs->ss & 0xffff;
	sc->fpstate = fpstate;
	sc->oldmask = mask0;
	sc->cr2 = curr->thread.fault_address;
}

// The task's blocked set as the handler's frame records it: a temporary mask installed by a
// wait is not what the handler returns to.
static const kernel_sigset_t *signal_frame_mask(void)
{
	struct task_struct *curr = current;

	return curr->restore_saved_blocked ? &curr->saved_blocked_set : &curr->blocked_set;
}

static unsigned long vdso_base_current(void)
{
	struct mm_struct *mm = current->mm;

	return mm ? mm->vdso_base : 0;
}

// User address of a frame of frame_size bytes and its FPU area, or -1 when there is no room on
// the alternate stack or the FPU state cannot be written.
static unsigned long get_sigframe(struct ksignal *ksig, struct pt_regs *regs,
				  unsigned long frame_size, unsigned long *fpstate)
{
	struct task_struct *curr = current;
	struct sigframe_stack_input in = {};

	in.sp = regs->sp;
	in.ss = regs->ss;
	in.alt_base = curr->altstack_sp;
	in.alt_size = curr->altstack_size;
	in.alt_flags = curr->altstack_flags;
	in.sa_flags = ksig->ka.flags;
	in.sa_restorer = ksig->ka.restorer;
	in.fpu_area_size = fpu_signal_area_size();
	in.fxsr = boot_cpu_has(X86_FEATURE_FXSR);
	struct sigframe_place place = sigframe_place_compute(&in, frame_size);

	if (place.overflow) {
		if (exception_trace && printk_ratelimit())
			pr_info("signal: %s[%d] overflowed sigaltstack\n", curr->comm, curr->pid);
		return (unsigned long)-1;
	}
	if (!fpu_signal_save(place.fpu_area, place.fpu_image))
		return (unsigned long)-1;
	*fpstate = place.fpu_area;
	return place.frame;
}

static void regs_enter_handler(struct pt_regs *regs, unsigned long frame, struct ksignal *ksig,
			       unsigned long dx, unsigned long cx)
{
	regs->sp = frame;
	regs->ip = ksig->ka.handler;
	regs->ax = (unsigned long)ksig->sig;
	regs->dx = dx;
	regs->cx = cx;
	regs->ds = USER_DS;
	regs->es = USER_DS;
	regs->ss = USER_DS;
	regs->cs = USER_CS;
}

static int setup_frame(struct ksignal *ksig, struct pt_regs *regs)
{
	unsigned long fpstate = 0;
	unsigned long frame = get_sigframe(ksig, regs, sizeof(struct sigframe), &fpstate);

	if (frame == (unsigned long)-1 || !access_ok(user_ptr<const void>(frame), sizeof(struct sigframe)))
		return -EFAULT;
	const kernel_sigset_t *mask = signal_frame_mask();
	struct sigframe kf;
	unsigned long vdso = vdso_base_current();

	if (ksig->ka.flags & SIGFRAME_SA_HAS_RESTORER)
		kf.pretcode = ksig->ka.restorer;
	else if (vdso)
		kf.pretcode = vdso + VDSO_SIGRETURN_OFFSET;
	else
		kf.pretcode = frame + __builtin_offsetof(struct sigframe, retcode);
	kf.sig = ksig->sig;
	signal_context_fill(&kf.sc, regs, fpstate, mask->sig[0]);
	kf.extramask = mask->sig[1];
	__builtin_memcpy(kf.retcode, SIGFRAME_RETCODE, sizeof(kf.retcode));

	// The legacy FPU room between the context and the extra mask is never written.
	constexpr unsigned long head = __builtin_offsetof(struct sigframe, legacy_fpstate);
	constexpr unsigned long tail = __builtin_offsetof(struct sigframe, extramask);
	if (copy_to_user(user_ptr<void>(frame), &kf, head) ||
	    copy_to_user(user_ptr<void>(frame + tail), &kf.extramask, sizeof(kf) - tail))
		return -EFAULT;
	regs_enter_handler(regs, frame, ksig, 0, 0);
	return 0;
}

static int setup_rt_frame(struct ksignal *ksig, struct pt_regs *regs)
{
	unsigned long fpstate = 0;
	unsigned long frame = get_sigframe(ksig, regs, sizeof(struct rt_signal_frame), &fpstate);

	if (frame == (unsigned long)-1 ||
	    !access_ok(user_ptr<const void>(frame), sizeof(struct rt_signal_frame)))
		return -EFAULT;
	const kernel_sigset_t *mask = signal_frame_mask();
	struct rt_signal_frame kf = {};
	unsigned long vdso = vdso_base_current();

	if (ksig->ka.flags & SIGFRAME_SA_HAS_RESTORER)
		kf.pretcode = ksig->ka.restorer;
	else if (vdso)
		kf.pretcode = vdso + VDSO_RT_SIGRETURN_OFFSET;
	else
		// Without a vDSO the handler returns through the frame's own code, as the classic
		// frame does, rather than to an unmapped offset.
		kf.pretcode = frame + __builtin_offsetof(struct rt_signal_frame, retcode);
	kf.sig = ksig->sig;
	kf.pinfo = frame + __builtin_offsetof(struct rt_signal_frame, info);
	kf.puc = frame + __builtin_offsetof(struct rt_signal_frame, uc);
	kf.uc.uc_flags = 0;
	kf.uc.uc_link = 0;
	signal_context_fill(&kf.uc.uc_mcontext, regs, fpstate, mask->sig[0]);
	kf.uc.uc_sigmask = *mask;
	__builtin_memcpy(kf.retcode, RT_SIGFRAME_RETCODE, sizeof(kf.retcode));

	constexpr unsigned long info_end = __builtin_offsetof(struct rt_signal_frame, uc);
	constexpr unsigned long stack_at = __builtin_offsetof(struct rt_signal_frame, uc.uc_stack);
	constexpr unsigned long mctx_at = __builtin_offsetof(struct rt_signal_frame, uc.uc_mcontext);
	// Header words, then the user context around the alternate-stack words (written by the
	// signal code from the task's values), then the siginfo last.
	if (copy_to_user(user_ptr<void>(frame), &kf, __builtin_offsetof(struct rt_signal_frame, info)) ||
	    copy_to_user(user_ptr<void>(frame + info_end), &kf.uc, stack_at - info_end) ||
	    altstack_save(user_ptr<struct kernel_stack_t>(frame + stack_at), regs->sp) ||
	    copy_to_user(user_ptr<void>(frame + mctx_at), &kf.uc.uc_mcontext, sizeof(kf) - mctx_at) ||
	    siginfo_to_user(user_ptr<struct kernel_siginfo>(kf.pinfo), &ksig->info))
		return -EFAULT;
	regs_enter_handler(regs, frame, ksig, kf.pinfo, kf.puc);
	return 0;
}

int signal_frame_setup(struct ksignal *ksig, struct pt_regs *regs)
{
	if (ksig->ka.flags & SIGFRAME_SA_SIGINFO)
		return setup_rt_frame(ksig, regs);
	return setup_frame(ksig, regs);
}

static void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	signal_restart_with_handler(regs, ksig->ka.flags);
	// No tracer sets single-stepping yet: there is nothing to turn off or report.
	bool stepping = false;
	bool failed = signal_frame_setup(ksig, regs) != 0;

	if (!failed) {
		regs->flags &= ~SIGHANDLER_FLAGS_CLEAR;
		fpu_signal_reset_user();
	}
	signal_handler_setup_done(failed, ksig, stepping);
}

void arch_do_signal_or_restart(struct pt_regs *regs)
{
	struct ksignal ksig;

	if (signal_fetch_for_delivery(&ksig)) {
		handle_signal(&ksig, regs);
		return;
	}
	signal_restart_without_handler(regs);
	struct task_struct *curr = current;
	if (curr->restore_saved_blocked) {
		curr->restore_saved_blocked = 0;
		signal_set_blocked(&curr->saved_blocked_set);
	}
}

// A selector from a context: privilege 3 unless it is a null selector.
static u32 selector_user(u32 sel)
{
	sel &= 0xffff;
	return sel > 3 ? sel | 3 : sel;
}

// Loads the context at sc_addr into the frame; false when it cannot be read or its FPU state
// is bad. CS and SS always come back with privilege 3.
static bool restore_sigcontext(struct pt_regs *regs, unsigned long sc_addr)
{
	struct signal_context sc;

	// A restart_syscall after a handler returned must not resume the interrupted call.
	nanosleep_restart_current()->fn = restart_return_eintr;
	if (copy_from_user(&sc, user_ptr<const void>(sc_addr), sizeof(sc)))
		return false;
	regs->orig_ax = (unsigned long)-1;
	regs->bx = sc.bx;
	regs->cx = sc.cx;
	regs->dx = sc.dx;
	regs->si = sc.si;
	regs->di = sc.di;
	regs->bp = sc.bp;
	regs->ax = sc.ax;
	regs->sp = sc.sp;
	regs->ip = sc.ip;
	regs->cs = (sc.cs & 0xffff) | 3;
	regs->ss = (sc.ss & 0xffff) | 3;
	regs->flags = (regs->flags & ~SIGCONTEXT_FLAGS_MASK) | (sc.flags & SIGCONTEXT_FLAGS_MASK);
	u32 gs = selector_user(sc.gs);
	regs->fs = selector_user(sc.fs);
	regs->es = selector_user(sc.es);
	regs->ds = selector_user(sc.ds);
	// A selector the GDT or LDT refuses would fault here: the fix-up zeroes EAX and retries, so
	// GS ends up null.
	unsigned long gs_sel = gs;
	__asm__ __volatile__("1:	movl %k0, %%gs\n"
			     EXTABLE_ASM(1b, 1b, %c[fix])
			     : "+a"(gs_sel)
			     : [fix] "i"(EXDATA(EXFIX_IMM_REG, EXREG_AX, 0, 0))
			     : "memory");
	return fpu_signal_restore(sc.fpstate);
}

// The report goes out at the emergency level for the idle task and init, whose death matters
// most; the address-space area of the instruction pointer joins it once areas exist.
static void signal_fault(struct pt_regs *regs, unsigned long frame, const char *where)
{
	struct task_struct *curr = current;

	if (exception_trace && printk_ratelimit()) {
		if (curr->pid > 1)
			pr_info("%s[%d] bad frame in %s frame:%p ip:%lx sp:%lx orax:%lx\n", curr->comm,
				curr->pid, where, (void *)frame, regs->ip, regs->sp, regs->orig_ax);
		else
			pr_emerg("%s[%d] bad frame in %s frame:%p ip:%lx sp:%lx orax:%lx\n", curr->comm,
				 curr->pid, where, (void *)frame, regs->ip, regs->sp, regs->orig_ax);
	}
	force_sig(SIGSEGV);
}

long sys_sigreturn(struct pt_regs *regs)
{
	unsigned long frame = regs->sp - SIGRETURN_FRAME_BIAS;
	u32 oldmask, extramask;

	if (!access_ok(user_ptr<const void>(frame), sizeof(struct sigframe)) ||
	    __get_user(&oldmask, user_ptr<const u32>(frame + __builtin_offsetof(struct sigframe, sc.oldmask))) ||
	    __get_user(&extramask, user_ptr<const u32>(frame + __builtin_offsetof(struct sigframe, extramask))))
		goto bad;
	{
		kernel_sigset_t set;
		set.sig[0] = oldmask;
		set.sig[1] = extramask;
		signal_set_blocked(&set);
	}
	if (!restore_sigcontext(regs, frame + __builtin_offsetof(struct sigframe, sc)))
		goto bad;
	return (long)regs->ax;
bad:
	signal_fault(regs, frame, "32bit sigreturn");
	return 0;
}

long sys_rt_sigreturn(struct pt_regs *regs)
{
	unsigned long frame = regs->sp - RT_SIGRETURN_FRAME_BIAS;
	kernel_sigset_t set;

	if (!access_ok(user_ptr<const void>(frame), sizeof(struct rt_signal_frame)) ||
	    copy_from_user(&set, user_ptr<const void>(frame + __builtin_offsetof(struct rt_signal_frame, uc.uc_sigmask)),
			   sizeof(set)))
		goto bad;
	signal_set_blocked(&set);
	if (!restore_sigcontext(regs, frame + __builtin_offsetof(struct rt_signal_frame, uc.uc_mcontext)))
		goto bad;
	if (altstack_restore(user_ptr<const struct kernel_stack_t>(frame + __builtin_offsetof(struct rt_signal_frame, uc.uc_stack))))
		goto bad;
	return (long)regs->ax;
bad:
	signal_fault(regs, frame, "32bit rt sigreturn");
	return 0;
}
