// The starting register block of every BIOS call.
#include "boot.h"

void initregs(struct biosregs *regs)
{
	memset(regs, 0, sizeof(*regs));
	regs->eflags = X86_EFLAGS_CF;
	regs->ds = ds();
	regs->es = ds();
	regs->fs = fs();
	regs->gs = gs();
}
