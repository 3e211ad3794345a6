// The FPU interface: kernel FPU sections, the per-CPU set-up, the register save and restore in
// the FXSAVE or FNSAVE form, and the per-task state behind the task record with its lazy
// hand-over (saved at switch-out, loaded on the way back to user mode). The XSAVE family joins
// with the extended state.
#pragma once

#include "fpu_types.h"

struct task_struct;

// Kernel FPU sections. Mask bit 0: FNINIT; bit 1: MXCSR := 0x1F80 (when the CPU has SSE).
constexpr unsigned int KFPU_387 = 0x1;
constexpr unsigned int KFPU_MXCSR = 0x2;
void kernel_fpu_begin_mask(unsigned int mask);
void kernel_fpu_end(void);
static inline void kernel_fpu_begin(void)
{
	kernel_fpu_begin_mask(KFPU_387 | KFPU_MXCSR);
}
// Whether this context may start a kernel FPU section.
bool irq_fpu_usable(void);

// Per-CPU start-up: CR4.OSFXSR/OSXMMEXCPT, CR0.TS and EM clear, FNINIT; sections allowed after.
// The first call (the boot CPU) also builds init_fpstate.
void fpu_cpu_init(void);

// The initial register values in the format the CPU saves.
extern struct fpu_state_area init_fpstate;

// Register images in memory.
void fpu_init_user_state(struct fpu_state_area *state, bool fxsr);
void fpu_save_regs(struct fpu *fpu);
void fpu_restore_regs(struct fpu_state_area *state, u64 mask);

// The fpu record whose registers are live in this CPU, or null.
struct fpu *fpu_owner_get(void);
void fpu_owner_set(struct fpu *fpu);

// The task allocation: the record, then (64-byte aligned) the task's fpu record.
unsigned int arch_task_struct_size(void);
// A task's fpu record; kernel threads and user workers have none (a warning and null).
struct fpu *task_fpu(struct task_struct *task);
// The current task's record with its registers written to the memory image if this CPU holds
// them (they stay live), so that the image can be read; null without a record.
struct fpu *fpu_current_sync(void);

// Task creation: the child's state starts at init_fpstate and must be loaded before its first
// return to user mode. Every task created here is minimal (a function runs first).
void fpu_copy_to_child(struct task_struct *child);
// A child that returns straight to user mode (fork, clone without a function) starts from the
// current task's registers instead.
void fpu_inherit_to_child(struct task_struct *child);
// Switch-out (interrupts off): a user task whose registers are live has them saved and its
// THREAD_FPU_RELOAD set; fpu_owner stays, so a return to this CPU may skip the reload.
void fpu_switch_out(struct task_struct *prev, unsigned int cpu);
// The way back to user mode: load the current task's registers unless this CPU still holds
// them, then clear THREAD_FPU_RELOAD.
void fpu_load_user_regs(void);
void switch_fpu_return(void);
// Warning check on exit to user mode: with THREAD_FPU_RELOAD clear the registers are live here.
void fpregs_assert_state_consistent(void);
// The current task's registers are live in this CPU.
void fpu_mark_active(void);
