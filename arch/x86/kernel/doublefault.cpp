// Each CPU's entry area (entry stack, TSS, double-fault stack and TSS) and the double-fault task
// that the task gate of vector 8 switches to: it rebuilds the faulting frame from what the task
// switch saved and reports it.
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <zantor/compiler.h>
#include <zantor/init.h>
#include <zantor/panic.h>
#include <zantor/smp.h>

// Until the entry areas are mapped at their fixed addresses, the boot CPU's entry area is a
// static block laid out at the area's offsets; the mapping keeps this block as its backing.
constexpr unsigned long CEA_BLOCK_SIZE = 0xa000;
static_assert(CEA_TSS + sizeof(struct tss_struct) <= CEA_BLOCK_SIZE);
static_assert(CEA_DF_STACK_END + sizeof(struct x86_hw_tss) <= CEA_TSS);
static u8 cpu_entry_block[CEA_BLOCK_SIZE] __aligned(4096);

constexpr unsigned long X86_EFLAGS_FIXED = 0x2;

unsigned long cpu_entry_area_base(unsigned int cpu)
{
	if (cpu_entry_areas_ready)
		return cpu_entry_area_address(cpu);
	return (unsigned long)cpu_entry_block;
}

struct tss_struct *cpu_entry_tss(unsigned int cpu)
{
	return (struct tss_struct *)(cpu_entry_area_base(cpu) + CEA_TSS);
}

static struct x86_hw_tss *cpu_doublefault_tss(unsigned int cpu)
{
	return (struct x86_hw_tss *)(cpu_entry_area_base(cpu) + CEA_DF_STACK_END);
}

static unsigned long cr3_read(void)
{
	unsigned long cr3;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(cr3));
	return cr3;
}

void doublefault_tss_descriptor_set(unsigned int cpu)
{
	cpu_gdt_rw(cpu)[GDT_ENTRY_DOUBLEFAULT_TSS] =
		seg_desc_pack_system((unsigned long)cpu_doublefault_tss(cpu), TSS_LIMIT, 0x89);
}

void doublefault_tss_cr3_refresh(void)
{
	cpu_doublefault_tss(raw_smp_processor_id())->cr3 = cr3_read();
}

void __init doublefault_tss_cpu_init(void)
{
	unsigned int cpu = raw_smp_processor_id();
	struct x86_hw_tss *tss = cpu_doublefault_tss(cpu);
	unsigned long stack_top = cpu_entry_area_base(cpu) + CEA_DF_STACK_END;

	*tss = {};
	tss->sp0 = stack_top;
	tss->ss0 = KERNEL_DS;
	tss->ldt = 0;
	tss->io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	tss->ip = (unsigned long)doublefault_entry;
	tss->cr3 = cr3_read();
	tss->flags = X86_EFLAGS_FIXED;
	tss->sp = stack_top;
	tss->es = USER_DS;
	tss->cs = KERNEL_CS;
	tss->ss = KERNEL_DS;
	tss->ds = USER_DS;
	tss->fs = KERNEL_PERCPU;
	tss->gs = 0;
	doublefault_tss_descriptor_set(cpu);
}

extern "C" __noreturn __used void doublefault_task_main(unsigned long error_code)
{
	unsigned int cpu = raw_smp_processor_id();
	const struct x86_hw_tss *t = &cpu_entry_tss(cpu)->x86_tss;
	struct pt_regs regs = {};
	unsigned long cr2;

	regs.bx = t->bx;
	regs.cx = t->cx;
	regs.dx = t->dx;
	regs.si = t->si;
	regs.di = t->di;
	regs.bp = t->bp;
	regs.ax = t->ax;
	regs.ds = t->ds;
	regs.es = t->es;
	regs.fs = t->fs;
	regs.gs = t->gs;
	regs.orig_ax = 0;
	regs.ip = t->ip;
	regs.cs = t->cs;
	regs.flags = t->flags;
	regs.sp = t->sp;
	regs.ss = t->ss;
	__asm__ __volatile__("movl %%cr2, %0" : "=r"(cr2));

	// The task switch left our TSS busy; make it loadable again.
	seg_desc_set_type(&cpu_gdt_rw(cpu)[GDT_ENTRY_TSS], TSS_TYPE_AVAILABLE);
	tr_load(TSS_SELECTOR);

	trap_double_fault(&regs, error_code, cr2);
	panic("cannot return from double fault\n");
}
