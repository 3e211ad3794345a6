// The register dump of oops reports, warnings and diagnostic paths: short (ip, stack and
// flags), user (general and segment registers) and all (with control and debug registers).
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <zantor/printk.h>

struct regs_control_state {
	unsigned long cr0, cr2, cr3, cr4;
	unsigned long dr0, dr1, dr2, dr3, dr6, dr7;
};

#ifdef ZANTOR_HOST
// Host tests: a CPU at its reset state with paging on.
static unsigned long regs_live_gs(void) { return 0; }
static void regs_control_read(struct regs_control_state *cr)
{
	*cr = { 0x80050033, 0, 0x1000, 0x10, 0, 0, 0, 0, 0xffff0ff0, 0x400 };
}
#else
static unsigned long regs_live_gs(void)
{
	unsigned long gs;
	__asm__ __volatile__("movl %%gs, %0" : "=r"(gs));
	return gs;
}

#define READ_SPECIAL(reg) ({ unsigned long __v; __asm__ __volatile__("movl %%" #reg ", %0" : "=r"(__v)); __v; })

static void regs_control_read(struct regs_control_state *cr)
{
	cr->cr0 = READ_SPECIAL(cr0);
	cr->cr2 = READ_SPECIAL(cr2);
	cr->cr3 = READ_SPECIAL(cr3);
	// CR4 exists on every CPU this kernel runs on (i686).
	cr->cr4 = READ_SPECIAL(cr4);
	cr->dr0 = READ_SPECIAL(db0);
	cr->dr1 = READ_SPECIAL(db1);
	cr->dr2 = READ_SPECIAL(db2);
	cr->dr3 = READ_SPECIAL(db3);
	cr->dr6 = READ_SPECIAL(db6);
	cr->dr7 = READ_SPECIAL(db7);
}
#endif

void register_dump_print(struct pt_regs *regs, enum regs_dump_mode mode, const char *log_lvl)
{
	_printk("%sEIP: %pS\n", log_lvl, (void *)regs->ip);
	if (mode == REGS_DUMP_SHORT) {
		_printk("%sRSP: %04x:%016lx EFLAGS: %08lx", log_lvl, (unsigned int)(regs->ss & 0xffff),
			regs->sp, regs->flags);
		_printk("\n");
		return;
	}

	code_bytes_show(regs, log_lvl);
	_printk("%sEAX: %08lx EBX: %08lx ECX: %08lx EDX: %08lx\n", log_lvl, regs->ax, regs->bx,
		regs->cx, regs->dx);
	_printk("%sESI: %08lx EDI: %08lx EBP: %08lx ESP: %08lx\n", log_lvl, regs->si, regs->di,
		regs->bp, regs->sp);
	_printk("%sDS: %04x ES: %04x FS: %04x GS: %04x SS: %04x EFLAGS: %08lx\n", log_lvl,
		(u16)regs->ds, (u16)regs->es, (u16)regs->fs, (u16)regs_live_gs(), (u16)regs->ss,
		regs->flags);
	if (mode != REGS_DUMP_ALL)
		return;

	struct regs_control_state cr;
	regs_control_read(&cr);
	_printk("%sCR0: %08lx CR2: %08lx CR3: %08lx CR4: %08lx\n", log_lvl, cr.cr0, cr.cr2, cr.cr3, cr.cr4);
	// Debug registers at their reset values say nothing.
	if (!cr.dr0 && !cr.dr1 && !cr.dr2 && !cr.dr3 && cr.dr6 == 0xffff0ff0 && cr.dr7 == 0x400)
		return;
	_printk("%sDR0: %08lx DR1: %08lx DR2: %08lx DR3: %08lx\n", log_lvl, cr.dr0, cr.dr1, cr.dr2, cr.dr3);
	_printk("%sDR6: %08lx DR7: %08lx\n", log_lvl, cr.dr6, cr.dr7);
}
