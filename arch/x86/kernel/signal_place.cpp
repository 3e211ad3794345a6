// Signal-frame placement on the user stack and the system-call restart rules: the arithmetic of
// signal delivery, kept apart from the user-memory accesses so that it can be checked alone.
#include <asm/segment.h>
#include <asm/sigframe.h>
#include <zantor/errno.h>

bool sigframe_on_altstack(unsigned long sp, unsigned long base, unsigned long size,
			  unsigned int flags)
{
	if (flags & SIGFRAME_SS_DISARM_ON_USE)
		return false;
	// base < sp <= base + size, without forming base + size (it may wrap).
	return sp > base && sp - base <= size;
}

struct sigframe_place sigframe_place_compute(const struct sigframe_stack_input *in,
					     unsigned long frame_size)
{
	struct sigframe_place out = {};
	unsigned long sp = in->sp;
	bool nested = sigframe_on_altstack(sp, in->alt_base, in->alt_size, in->alt_flags);
	bool entering = false;

	if (in->sa_flags & SIGFRAME_SA_ONSTACK) {
		if (!nested && in->alt_size) {
			sp = in->alt_base + in->alt_size;
			entering = true;
		}
	} else if (!nested && (in->ss & 0xffff) != USER_DS &&
		   !(in->sa_flags & SIGFRAME_SA_HAS_RESTORER) && in->sa_restorer) {
		// The old way of asking for another stack: a non-flat stack segment and the new stack
		// pointer in the restorer slot.
		sp = in->sa_restorer;
		entering = true;
	}

	// The register image is 64-byte aligned; with FXSR the x87 environment sits right below.
	unsigned long env = in->fxsr ? FPU_SIGNAL_ENV_SIZE : 0;
	out.fpu_image = (sp - (in->fpu_area_size - env)) & ~63ul;
	out.fpu_area = out.fpu_image - env;
	sp = out.fpu_area;

	out.frame = ((sp - frame_size + 4) & ~15ul) - 4;
	out.on_altstack = nested || entering;
	if (out.on_altstack)
		out.overflow = !(out.frame > in->alt_base && out.frame - in->alt_base <= in->alt_size);
	return out;
}

static bool regs_in_syscall(const struct pt_regs *regs)
{
	return (long)regs->orig_ax != -1;
}

// int $0x80 and the SYSENTER return pad's re-entry are both two bytes long.
static void regs_restart(struct pt_regs *regs, unsigned long ax)
{
	regs->ax = ax;
	regs->ip -= 2;
}

void signal_restart_with_handler(struct pt_regs *regs, unsigned long sa_flags)
{
	if (!regs_in_syscall(regs))
		return;
	switch ((long)regs->ax) {
	case -ERESTART_RESTARTBLOCK:
	case -ERESTARTNOHAND:
		regs->ax = (unsigned long)-EINTR;
		break;
	case -ERESTARTSYS:
		if (!(sa_flags & SIGFRAME_SA_RESTART)) {
			regs->ax = (unsigned long)-EINTR;
			break;
		}
		regs_restart(regs, regs->orig_ax);
		break;
	case -ERESTARTNOINTR:
		regs_restart(regs, regs->orig_ax);
		break;
	default:
		break;
	}
}

void signal_restart_without_handler(struct pt_regs *regs)
{
	if (!regs_in_syscall(regs))
		return;
	switch ((long)regs->ax) {
	case -ERESTARTNOHAND:
	case -ERESTARTSYS:
	case -ERESTARTNOINTR:
		regs_restart(regs, regs->orig_ax);
		break;
	case -ERESTART_RESTARTBLOCK:
		regs_restart(regs, 0);   // restart_syscall
		break;
	default:
		break;
	}
}
