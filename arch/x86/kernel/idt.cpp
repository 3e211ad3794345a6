// The interrupt descriptor table: one page of 256 gates, filled at start-up from tables of gate
// records (the early traps first, then the default traps), and loaded with LIDT.
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/idt.h>
#include <asm/irq_vectors.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <zantor/compiler.h>
#include <zantor/entry_common.h>
#include <zantor/init.h>

struct gate_desc idt_table[IDT_ENTRIES] __aligned(4096);

static const struct desc_ptr idt_descr = { IDT_ENTRIES * 8 - 1, (unsigned long)idt_table };

#define INTG(vec, fn)     { (vec), KERNEL_CS, IDT_BITS_INTR, (u32)(fn) }
#define SYSG(vec, fn)     { (vec), KERNEL_CS, IDT_BITS_INTR | IDT_BITS_DPL3, (u32)(fn) }
#define TSKG(vec, sel)    { (vec), (sel), IDT_BITS_TASK, 0 }

// Debug, breakpoint and page fault first, with invalid opcode and general protection so that
// warning sites and the checked MSR accessors work during set-up.
static const struct idt_gate_record early_idts[] __initconst = {
	INTG(X86_TRAP_DB, exc_debug),
	SYSG(X86_TRAP_BP, exc_int3),
	INTG(X86_TRAP_PF, exc_page_fault),
	INTG(X86_TRAP_UD, exc_invalid_op),
	INTG(X86_TRAP_GP, exc_general_protection),
};

static const struct idt_gate_record default_idts[] __initconst = {
	INTG(X86_TRAP_DE, exc_divide_error),
	INTG(X86_TRAP_NMI, exc_nmi),
	INTG(X86_TRAP_BR, exc_bounds),
	INTG(X86_TRAP_UD, exc_invalid_op),
	INTG(X86_TRAP_NM, exc_device_not_available),
	INTG(X86_TRAP_OLD_MF, exc_coproc_overrun),
	INTG(X86_TRAP_TS, exc_invalid_tss),
	INTG(X86_TRAP_NP, exc_segment_not_present),
	INTG(X86_TRAP_SS, exc_stack_segment),
	INTG(X86_TRAP_GP, exc_general_protection),
	INTG(X86_TRAP_SPURIOUS, exc_spurious),
	INTG(X86_TRAP_MF, exc_coprocessor_error),
	INTG(X86_TRAP_AC, exc_alignment_check),
	INTG(X86_TRAP_XF, exc_simd_error),
	TSKG(X86_TRAP_DF, DOUBLEFAULT_TSS_SELECTOR),
	INTG(X86_TRAP_DB, exc_debug),
	INTG(X86_TRAP_MC, exc_machine_check),
	SYSG(X86_TRAP_OF, exc_overflow),
};

// The system-call gate: user code may raise it with int $0x80.
static const struct idt_gate_record syscall_idts[] __initconst = {
	SYSG(IA32_SYSCALL_VECTOR, int80_syscall_entry),
};

static void __init idt_gates_write(const struct idt_gate_record *t, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		idt_table[t[i].vector] = gate_pack(t[i].handler, (u16)t[i].selector,
						   (u8)idt_bits_type(t[i].bits), idt_bits_dpl(t[i].bits));
	}
}

void idt_load_current(void)
{
	idt_load(&idt_descr);
}

void idt_load_null(void)
{
	static const struct desc_ptr null_descr = { 0, 0 };
	idt_load(&null_descr);
}

void __init idt_setup_early_traps(void)
{
	idt_gates_write(early_idts, ARRAY_SIZE(early_idts));
	idt_load_current();
}

void __init idt_setup_traps(void)
{
	idt_gates_write(default_idts, ARRAY_SIZE(default_idts));
	idt_gates_write(syscall_idts, ARRAY_SIZE(syscall_idts));
}

// The trap step of start-up: the entry areas at their fixed addresses, the full exception table,
// then the boot CPU's TSS and task register, and the rest of its descriptor and debug state.
void __init trap_table_init(void)
{
	cpu_entry_areas_init();
	idt_setup_traps();
	cpu_exception_state_init();
	cpu_state_init();
}
