// Per-CPU processor state that start-up and CPU bring-up load: the GDT, the TSS with its I/O
// bitmap and the task register, the CPU-number segment, the debug registers, the double-fault
// task and the SYSENTER registers.
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/smap.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <zantor/init.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>
#include <zantor/string.h>

#include "../fpu/fpu.h"

constexpr u16 GDT_LIMIT = GDT_ENTRIES * 8 - 1;
static_assert(GDT_LIMIT == 0xff);

// The second hardware-capability word that the ELF loader hands to user programs.
constexpr u32 HWCAP2_FSGSBASE = 1u << 1;
u32 elf_hwcap2;

static_assert(CEA_GDT + GDT_ENTRIES * sizeof(struct seg_desc) <= CEA_ENTRY_STACK_BEGIN);

// Each CPU's table once its set-up has moved it; the head code's table until then.
static struct seg_desc *cpu_gdt[NR_CPUS];

struct seg_desc *cpu_gdt_rw(unsigned int cpu)
{
	return cpu < NR_CPUS && cpu_gdt[cpu] ? cpu_gdt[cpu] : early_gdt;
}

// The head code's table, with the CPU's per-CPU descriptor set up by then, becomes the first page
// of the CPU's entry area.
void cpu_gdt_move(unsigned int cpu)
{
	struct seg_desc *gdt = (struct seg_desc *)(cpu_entry_area_base(cpu) + CEA_GDT);
	memcpy(gdt, early_gdt, GDT_ENTRIES * sizeof(*gdt));
	cpu_gdt[cpu] = gdt;
	load_direct_gdt(cpu);
}

void load_direct_gdt(unsigned int cpu)
{
	struct desc_ptr gdt = { GDT_LIMIT, (unsigned long)cpu_gdt_rw(cpu) };
	gdt_load(&gdt);
}

// The table lives in the entry area, so the alias is the table itself. It stays writable: the
// double fault's task gate marks its TSS busy in the table it finds through GDTR, and a
// read-only table there would turn the double fault into a reset.
void load_fixmap_gdt(unsigned int cpu)
{
	struct desc_ptr gdt = { GDT_LIMIT, cpu_entry_area_base(cpu) + CEA_GDT };
	gdt_load(&gdt);
}

static void cpu_number_publish(unsigned int cpu)
{
	if (boot_cpu_has(X86_FEATURE_RDTSCP) || boot_cpu_has(X86_FEATURE_RDPID))
		(void)wrmsr_safe(MSR_TSC_AUX, cpu);
	cpu_gdt_rw(cpu)[GDT_ENTRY_CPUNUMBER] = seg_desc_pack_cpu_number(cpu);
}

static void tss_io_bitmap_setup(struct tss_struct *tss)
{
	tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	tss->io_bitmap.prev_sequence = 0;
	tss->io_bitmap.prev_max = 0;
	memset(tss->io_bitmap.bitmap, 0xff, sizeof(tss->io_bitmap.bitmap));
}

void cpu_exception_state_init(void)
{
	unsigned int cpu = raw_smp_processor_id();
	struct tss_struct *tss = cpu_entry_tss(cpu);

	cpu_gdt_move(cpu);
	cpu_number_publish(cpu);
	tss_io_bitmap_setup(tss);
	// Written available (0x89) every time: LTR refuses a descriptor that is already busy.
	cpu_gdt_rw(cpu)[GDT_ENTRY_TSS] = seg_desc_pack_system((unsigned long)tss, TSS_LIMIT, 0x89);
	tr_load(TSS_SELECTOR);
	if (boot_cpu_has(X86_FEATURE_FSGSBASE)) {
		cr4_bits_set(X86_CR4_FSGSBASE);
		elf_hwcap2 |= HWCAP2_FSGSBASE;
	}
	idt_load_current();
}

static void debug_registers_clear(void)
{
	__asm__ __volatile__("movl %0, %%db0\n\t"
			     "movl %0, %%db1\n\t"
			     "movl %0, %%db2\n\t"
			     "movl %0, %%db3\n\t"
			     "movl %1, %%db6\n\t"
			     "movl %2, %%db7"
			     : : "r"(0ul), "r"(0xffff0ff0ul), "r"(0x400ul));
}

void cpu_state_init(void)
{
	unsigned int cpu = raw_smp_processor_id();
	struct tss_struct *tss = cpu_entry_tss(cpu);

	if (boot_cpu_has(X86_FEATURE_VME) || boot_cpu_has(X86_FEATURE_TSC) || boot_cpu_has(X86_FEATURE_DE))
		cr4_bits_clear(X86_CR4_VME | X86_CR4_PVI | X86_CR4_TSD | X86_CR4_DE);
	// The initial memory context becomes the active one, with its TLB state, once memory
	// management owns it; until then the boot task runs on the page directory it has.
	tss->x86_tss.sp0 = cpu_entry_area_base(cpu) + CEA_ENTRY_STACK_END;
	// The stack segment of every entry from user mode.
	tss->x86_tss.ss0 = KERNEL_DS;
	// The context switch keeps sp1 at the running task's stack top; start-up runs the boot task.
	tss->x86_tss.sp1 = (unsigned long)task_stack_page(&init_task) + THREAD_SIZE;
	// The initial memory context has no LDT.
	ldt_load(0);
	// No kernel debugger has breakpoints to put back.
	debug_registers_clear();
	doublefault_tss_cpu_init();
	load_fixmap_gdt(cpu);
	fpu_cpu_init();
}

void sysenter_msrs_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_SEP))
		return;
	preempt_disable();
	unsigned int cpu = raw_smp_processor_id();
	unsigned long entry_stack_top = cpu_entry_area_base(cpu) + CEA_ENTRY_STACK_END;

	cpu_entry_tss(cpu)->x86_tss.ss1 = KERNEL_CS;
	(void)wrmsr_safe(MSR_IA32_SYSENTER_CS, KERNEL_CS);
	(void)wrmsr_safe(MSR_IA32_SYSENTER_ESP, entry_stack_top);
	(void)wrmsr_safe(MSR_IA32_SYSENTER_EIP, (unsigned long)sysenter_entry);
	preempt_enable();
}
