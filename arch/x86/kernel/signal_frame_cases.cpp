// Start-up case of the i386 signal frames (test image, "boottest.run=proc-delivery-frames"): a
// user task builds real-time and classic frames on a user page for a pretend user state, and
// returns through rt_sigreturn and sigreturn with a context a handler edited. The task never
// enters user mode; its saved user registers stand for the interrupted program.
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/sigframe.h>
#include <asm/tlbflush.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/jiffies.h>
#include <zantor/mm_types.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/string.h>

#include "../../../kernel/boottest/boottest.h"
#include "user_page_cases.h"

constexpr unsigned int FRAME_CASE_PDE = 2;  // a user page at 8 MiB
constexpr unsigned long FRAME_CASE_USER = FRAME_CASE_PDE << 22;
constexpr unsigned long FRAME_CASE_SP = FRAME_CASE_USER + 0xf01;  // deliberately unaligned
constexpr unsigned long FRAME_CASE_HANDLER = FRAME_CASE_USER + 0x10;
constexpr unsigned long FRAME_CASE_IP = 0x08048123;

struct frame_case_ctx {
	u8 *kernel_view;
	const char *why;
	unsigned long detail;
	volatile int done;
};

static int frame_case_fail(struct frame_case_ctx *ctx, const char *why, unsigned long detail)
{
	ctx->why = why;
	ctx->detail = detail;
	return 1;
}

static void *frame_case_user(struct frame_case_ctx *ctx, unsigned long uaddr)
{
	return ctx->kernel_view + (uaddr - FRAME_CASE_USER);
}

static void frame_case_regs(struct pt_regs *regs)
{
	*regs = {};
	regs->sp = FRAME_CASE_SP;
	regs->ip = FRAME_CASE_IP;
	regs->cs = USER_CS;
	regs->ss = USER_DS;
	regs->ds = USER_DS;
	regs->es = USER_DS;
	regs->flags = 0x246 | 0x100 | 0x400;   // IF ZF PF, TF and DF set
	regs->orig_ax = (unsigned long)-1;
	regs->ax = 0xa0a0a0a0;
	regs->bx = 0xb0b0b0b0;
}

static int frame_case_rt(struct frame_case_ctx *ctx, struct pt_regs *regs)
{
	struct ksignal ksig = {};

	frame_case_regs(regs);
	ksig.sig = SIGUSR1;
	ksig.ka.handler = FRAME_CASE_HANDLER;
	ksig.ka.flags = SAF_SIGINFO;       // no restorer, and no vDSO mapped
	ksig.info.si_signo = SIGUSR1;
	ksig.info.si_code = SI_USER;
	ksig.info.kill.pid = 7;
	sigset_empty(&current->blocked_set);
	sigset_add(&current->blocked_set, SIGUSR2);
	if (signal_frame_setup(&ksig, regs))
		return frame_case_fail(ctx, "rt set-up", 0);

	unsigned long frame = regs->sp;
	struct rt_signal_frame *f = (struct rt_signal_frame *)frame_case_user(ctx, frame);
	if (frame % 16 != 12 || frame >= FRAME_CASE_SP)
		return frame_case_fail(ctx, "rt frame address", frame);
	if (regs->ip != FRAME_CASE_HANDLER || regs->ax != (unsigned long)SIGUSR1 ||
	    regs->dx != frame + 16 || regs->cx != frame + 144 || regs->cs != USER_CS ||
	    regs->ss != USER_DS || regs->ds != USER_DS || regs->es != USER_DS)
		return frame_case_fail(ctx, "rt handler registers", regs->dx);
	// Without SA_RESTORER and without a vDSO the handler returns through the frame's own code.
	if (f->pretcode != frame + 260 || memcmp(f->retcode, RT_SIGFRAME_RETCODE, 8))
		return frame_case_fail(ctx, "rt return address", f->pretcode);
	if (f->sig != SIGUSR1 || f->pinfo != frame + 16 || f->puc != frame + 144 ||
	    f->uc.uc_flags != 0 || f->uc.uc_link != 0)
		return frame_case_fail(ctx, "rt header", f->pinfo);
	struct siginfo_core info;
	memcpy(&info, f->info, sizeof(info));
	if (info.si_signo != SIGUSR1 || info.si_code != SI_USER || info.kill.pid != 7)
		return frame_case_fail(ctx, "rt siginfo", (unsigned long)info.si_signo);
	const struct signal_context *sc = &f->uc.uc_mcontext;
	if (sc->ip != FRAME_CASE_IP || sc->sp != FRAME_CASE_SP || sc->sp_at_signal != FRAME_CASE_SP ||
	    sc->ax != 0xa0a0a0a0 || sc->bx != 0xb0b0b0b0 || sc->cs != USER_CS ||
	    sc->oldmask != current->blocked_set.sig[0])
		return frame_case_fail(ctx, "rt context", sc->ip);
	if (!sc->fpstate || (sc->fpstate + FPU_SIGNAL_ENV_SIZE) % 64 || sc->fpstate <= frame + 268)
		return frame_case_fail(ctx, "rt FPU address", sc->fpstate);
	if (!sigset_has(&f->uc.uc_sigmask, SIGUSR2) || f->uc.uc_sigmask.sig[1])
		return frame_case_fail(ctx, "rt mask", f->uc.uc_sigmask.sig[0]);

	// The handler edits the saved context: a new EAX, kernel privilege in CS and SS, every
	// flag, a null DS. rt_sigreturn gives back EAX and privilege 3, and only the user flags.
	struct signal_context *edit = &f->uc.uc_mcontext;
	edit->ax = 0x55;
	edit->cs = 0x10;
	edit->ss = 0x18;
	edit->flags = 0xffffffff;
	edit->ds = 0;
	regs->sp = frame + 4;     // the handler's ret took the return address
	unsigned long flags_before = regs->flags;
	long ret = sys_rt_sigreturn(regs);
	if (ret != 0x55 || regs->ax != 0x55 || regs->ip != FRAME_CASE_IP || regs->sp != FRAME_CASE_SP)
		return frame_case_fail(ctx, "rt_sigreturn result", (unsigned long)ret);
	if (regs->cs != (0x10 | 3) || regs->ss != (0x18 | 3) || regs->ds != 0 ||
	    regs->orig_ax != (unsigned long)-1)
		return frame_case_fail(ctx, "rt_sigreturn selectors", regs->cs);
	if (regs->flags != ((flags_before & ~SIGCONTEXT_FLAGS_MASK) | SIGCONTEXT_FLAGS_MASK))
		return frame_case_fail(ctx, "rt_sigreturn flags", regs->flags);
	return 0;
}

static int frame_case_classic(struct frame_case_ctx *ctx, struct pt_regs *regs)
{
	struct ksignal ksig = {};

	frame_case_regs(regs);
	ksig.sig = SIGUSR2;
	ksig.ka.handler = FRAME_CASE_HANDLER;
	ksig.ka.flags = 0;
	if (signal_frame_setup(&ksig, regs))
		return frame_case_fail(ctx, "classic set-up", 0);
	unsigned long frame = regs->sp;
	struct sigframe *f = (struct sigframe *)frame_case_user(ctx, frame);
	if (frame % 16 != 12 || regs->dx != 0 || regs->cx != 0 || regs->ax != (unsigned long)SIGUSR2)
		return frame_case_fail(ctx, "classic frame address or registers", frame);
	if (f->pretcode != frame + 724 || memcmp(f->retcode, SIGFRAME_RETCODE, 8) || f->sig != SIGUSR2)
		return frame_case_fail(ctx, "classic return address", f->pretcode);
	if (f->sc.ip != FRAME_CASE_IP || f->extramask != current->blocked_set.sig[1])
		return frame_case_fail(ctx, "classic context", f->sc.ip);
	regs->sp = frame + 8;     // the handler's ret and the return code's pop
	long ret = sys_sigreturn(regs);
	if (ret != (long)0xa0a0a0a0 || regs->ip != FRAME_CASE_IP || regs->sp != FRAME_CASE_SP)
		return frame_case_fail(ctx, "sigreturn result", (unsigned long)ret);
	return 0;
}

static int frame_case_bad(struct frame_case_ctx *ctx, struct pt_regs *regs)
{
	struct ksignal ksig = {};

	// A 1 KiB alternate stack cannot hold a frame with its FPU area.
	frame_case_regs(regs);
	current->altstack_sp = FRAME_CASE_USER + 0x400;
	current->altstack_size = 1024;
	current->altstack_flags = 0;
	ksig.sig = SIGUSR1;
	ksig.ka.handler = FRAME_CASE_HANDLER;
	ksig.ka.flags = SAF_ONSTACK;
	int err = signal_frame_setup(&ksig, regs);
	current->altstack_sp = 0;
	current->altstack_size = 0;
	current->altstack_flags = SS_DISABLE_FLAG;
	if (err != -EFAULT)
		return frame_case_fail(ctx, "overflowed alternate stack", (unsigned long)err);

	// A frame that crosses into the kernel: no register changes hands, SIGSEGV is forced.
	frame_case_regs(regs);
	regs->sp = USER_SPACE_LIMIT - 100;
	long ret = sys_rt_sigreturn(regs);
	if (ret != 0)
		return frame_case_fail(ctx, "rt_sigreturn across the user limit returned", (unsigned long)ret);
	if (!sigset_has(&current->private_pending.set, SIGSEGV))
		return frame_case_fail(ctx, "no SIGSEGV after a bad frame; pending", current->private_pending.set.sig[0]);
	flush_signals(current);
	return 0;
}

static int frame_case_task(void *arg)
{
	struct frame_case_ctx *ctx = (struct frame_case_ctx *)arg;
	struct pt_regs regs;

	if (!current->sighand || !current->signal_rec)
		ctx->why = "the user task has no signal records";
	else if (!frame_case_rt(ctx, &regs) && !frame_case_classic(ctx, &regs) && !frame_case_bad(ctx, &regs))
		ctx->why = nullptr;
	ctx->done = 1;
	for (;;)
		schedule_timeout_uninterruptible(MAX_SCHEDULE_TIMEOUT);
}

static void boottest_proc_delivery_frames(const char *)
{
	const char *name = "proc/delivery-frames";
	static struct frame_case_ctx ctx;

	struct user_case_page up;
	if (!user_case_page_map(&up, FRAME_CASE_PDE, name))
		return;
	ctx = {};
	ctx.kernel_view = up.kernel_view;
	ctx.why = "did not run";
	int nr = user_case_page_run(&up, frame_case_task, &ctx, &ctx.done);
	if (nr < 0)
		boottest_fail(name, "spawn: %d", nr);
	else if (ctx.why)
		boottest_fail(name, "%s (%#lx)", ctx.why, ctx.detail);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(proc_delivery_frames, "proc/delivery-frames", boottest_proc_delivery_frames, BOOTTEST_GROUP);
