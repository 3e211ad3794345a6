// The FPU interface: kernel FPU sections, the per-CPU set-up and the register save and
// restore in the FXSAVE or FNSAVE form. The XSAVE family joins with the extended state.
#pragma once

#include "fpu_types.h"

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
void fpu_cpu_init(void);

// Register images in memory.
void fpu_init_user_state(struct fpu_state_area *state, bool fxsr);
void fpu_save_regs(struct fpu *fpu);
void fpu_restore_regs(struct fpu_state_area *state, u64 mask);

// The fpu record whose registers are live in this CPU, or null.
struct fpu *fpu_owner_get(void);
void fpu_owner_set(struct fpu *fpu);
