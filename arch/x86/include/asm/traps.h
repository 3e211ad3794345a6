// Exception handlers, the oops report and the per-task fault record.
#pragma once

#include "ptrace.h"  // quoted: host tests see a C library header of that name
#include <zantor/compiler.h>
#include <zantor/types.h>

// Die-notifier events.
enum die_event {
	DIE_OOPS = 1,
	DIE_INT3 = 2,
	DIE_DEBUG = 3,
	DIE_TRAP = 8,
	DIE_GPF = 9,
};

enum x86_trap_nr {
	X86_TRAP_DE = 0, X86_TRAP_DB = 1, X86_TRAP_NMI = 2, X86_TRAP_BP = 3, X86_TRAP_OF = 4,
	X86_TRAP_BR = 5, X86_TRAP_UD = 6, X86_TRAP_NM = 7, X86_TRAP_DF = 8, X86_TRAP_OLD_MF = 9,
	X86_TRAP_TS = 10, X86_TRAP_NP = 11, X86_TRAP_SS = 12, X86_TRAP_GP = 13, X86_TRAP_PF = 14,
	X86_TRAP_SPURIOUS = 15, X86_TRAP_MF = 16, X86_TRAP_AC = 17, X86_TRAP_MC = 18, X86_TRAP_XF = 19,
	X86_TRAP_IRET = 32,
};

// Where the last trap of the current task is recorded before a signal or an oops. Kept here
// until the per-thread x86 state exists.
struct x86_fault_record {
	unsigned long trap;
	unsigned long error_code;
	unsigned long address;
	int pagefault_disabled;
};
struct x86_fault_record *current_fault_record(void);

// Register dump modes.
enum regs_dump_mode {
	REGS_DUMP_SHORT = 0,
	REGS_DUMP_USER = 1,
	REGS_DUMP_ALL = 2,
};

void register_dump_print(struct pt_regs *regs, enum regs_dump_mode mode, const char *log_lvl);
void code_bytes_show(struct pt_regs *regs, const char *log_lvl);

// The oops report.
unsigned long oops_start(void);
void oops_finish(unsigned long flags, struct pt_regs *regs, int signr);
int oops_report_print(const char *str, struct pt_regs *regs, long err);
void die_report(const char *str, struct pt_regs *regs, long err);
void die_report_address(const char *str, struct pt_regs *regs, long err, unsigned long addr);
void regs_dump_show(struct pt_regs *regs);
unsigned long profile_pc(struct pt_regs *regs);
// Ends the current task after an oops; panics until a task can be ended.
__noreturn void stack_rewind_and_die(int signr);

// Entry and exit of exceptions and interrupts: enter answers whether the idle task was
// interrupted in kernel mode, which exit takes back (no reschedule there).
bool entry_state_enter(const struct pt_regs *regs);
void entry_state_exit(const struct pt_regs *regs, bool state);

// NMI-like context of the breakpoint, debug and double-fault handlers.
void nmi_state_enter(void);
void nmi_state_exit(void);

// Start-up: the early gates (debug, breakpoint, page fault, invalid opcode, general protection)
// in arch set-up; the full table, the TSS and the double-fault task later.
void idt_setup_early_traps(void);
void trap_table_init(void);
// The calling CPU's double-fault TSS and its GDT descriptor.
void doublefault_tss_cpu_init(void);
void doublefault_tss_descriptor_set(unsigned int cpu);
void idt_setup_traps(void);
void idt_load_current(void);
void idt_load_null(void);

// Exception handlers, called by the entry code with the frame and the error code.
#define DECLARE_TRAP_HANDLER(name) \
	extern "C" void name(struct pt_regs *regs, unsigned long error_code)
DECLARE_TRAP_HANDLER(trap_divide_error);
DECLARE_TRAP_HANDLER(trap_debug);
DECLARE_TRAP_HANDLER(trap_nmi);
DECLARE_TRAP_HANDLER(trap_breakpoint);
DECLARE_TRAP_HANDLER(trap_overflow);
DECLARE_TRAP_HANDLER(trap_bounds);
DECLARE_TRAP_HANDLER(trap_invalid_opcode);
DECLARE_TRAP_HANDLER(trap_device_not_available);
DECLARE_TRAP_HANDLER(trap_coproc_overrun);
DECLARE_TRAP_HANDLER(trap_invalid_tss);
DECLARE_TRAP_HANDLER(trap_segment_not_present);
DECLARE_TRAP_HANDLER(trap_stack_segment);
DECLARE_TRAP_HANDLER(trap_general_protection);
DECLARE_TRAP_HANDLER(trap_page_fault);
DECLARE_TRAP_HANDLER(trap_spurious_bug);
DECLARE_TRAP_HANDLER(trap_x87_error);
DECLARE_TRAP_HANDLER(trap_alignment_check);
DECLARE_TRAP_HANDLER(trap_machine_check);
DECLARE_TRAP_HANDLER(trap_simd_error);
DECLARE_TRAP_HANDLER(trap_iret_error);
extern "C" void trap_double_fault(struct pt_regs *regs, unsigned long error_code, unsigned long cr2);

// The entry stubs (entry_32.S).
extern "C" const char exc_divide_error[], exc_debug[], exc_nmi[], exc_int3[], exc_overflow[],
	exc_bounds[], exc_invalid_op[], exc_device_not_available[], exc_coproc_overrun[],
	exc_invalid_tss[], exc_segment_not_present[], exc_stack_segment[], exc_general_protection[],
	exc_page_fault[], exc_spurious[], exc_coprocessor_error[], exc_alignment_check[],
	exc_machine_check[], exc_simd_error[], exc_iret_error[], doublefault_entry[];
// The target of SYSENTER (SYSENTER_EIP).
extern "C" const char sysenter_entry[];
