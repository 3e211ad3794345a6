// FPU ownership per CPU, kernel FPU sections, the per-CPU set-up, and the register save and
// restore in the FXSAVE form (CPUs with FXSR) or the FNSAVE form (older ones).
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>

#include "fpu.h"

static DEFINE_PER_CPU(struct fpu *, fpu_owner);
// False inside a section and until this CPU's FPU is set up.
static DEFINE_PER_CPU(bool, fpu_kernel_ok);

constexpr u32 X86_CR0_MP = 1u << 1;
constexpr u32 X86_CR0_EM = 1u << 2;
constexpr u32 X86_CR0_TS = 1u << 3;
constexpr u32 X86_CR4_OSFXSR = 1u << 9;
constexpr u32 X86_CR4_OSXMMEXCPT = 1u << 10;

struct fpu *fpu_owner_get(void)
{
	return this_cpu_read(fpu_owner);
}

void fpu_owner_set(struct fpu *fpu)
{
	this_cpu_write(fpu_owner, fpu);
}

bool irq_fpu_usable(void)
{
	if (WARN_ON_ONCE(in_nmi()))
		return false;
	if (!this_cpu_read(fpu_kernel_ok))
		return false;
	if (!in_hardirq())
		return true;
	// An interrupt that arrived inside a bottom-half-disabled section may have interrupted a
	// softirq's own FPU section.
	return !softirq_count();
}

void kernel_fpu_begin_mask(unsigned int mask)
{
	if (!irqs_disabled())
		local_bh_disable();
	WARN_ON_ONCE(!irq_fpu_usable());
	WARN_ON_ONCE(!this_cpu_read(fpu_kernel_ok));
	this_cpu_write(fpu_kernel_ok, false);
	// Kernel threads hold no FPU state, and user tasks do not exist yet: nobody's registers
	// need saving here. After the section the registers belong to nobody.
	this_cpu_write(fpu_owner, nullptr);
	if ((mask & KFPU_MXCSR) && boot_cpu_has(X86_FEATURE_SSE)) {
		u32 mxcsr = MXCSR_DEFAULT;
		__asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
	}
	if (mask & KFPU_387)
		__asm__ __volatile__("fninit");
}

void kernel_fpu_end(void)
{
	WARN_ON_ONCE(this_cpu_read(fpu_kernel_ok));
	this_cpu_write(fpu_kernel_ok, true);
	if (!irqs_disabled())
		local_bh_enable();
}

static inline u32 cr0_read(void)
{
	u32 value;
	__asm__ __volatile__("mov %%cr0, %0" : "=r"(value));
	return value;
}

void fpu_cpu_init(void)
{
	u32 cr4_set = 0;

	if (boot_cpu_has(X86_FEATURE_FXSR))
		cr4_set |= X86_CR4_OSFXSR;
	if (boot_cpu_has(X86_FEATURE_SSE))
		cr4_set |= X86_CR4_OSXMMEXCPT;
	if (cr4_set)
		cr4_bits_set(cr4_set);
	u32 cr0 = cr0_read();
	if (cr0 & (X86_CR0_TS | X86_CR0_EM))
		native_write_cr0(cr0 & ~(X86_CR0_TS | X86_CR0_EM));
	__asm__ __volatile__("fninit");
	this_cpu_write(fpu_kernel_ok, true);
}

void fpu_save_regs(struct fpu *fpu)
{
	union fpregs_image *image = &fpu->active_state->image;

	if (boot_cpu_has(X86_FEATURE_FXSR)) {
		__asm__ __volatile__("fxsave %0" : "=m"(image->fxsave));
		return;
	}
	// FNSAVE resets the FPU: load the image back so that the registers stay live.
	__asm__ __volatile__("fnsave %0; fwait; frstor %0" : "+m"(image->fsave));
}

void fpu_restore_regs(struct fpu_state_area *state, u64)
{
	union fpregs_image *image = &state->image;

	// CPUs that leave the last-instruction pointers alone unless an exception is pending:
	// clear it and load a value so that they do not keep another context's pointers.
	if (boot_cpu_has_bug(X86_BUG_FXSAVE_LEAK))
		__asm__ __volatile__("fnclex; emms; fildl %0" : : "m"(image->fxsave.cwd));
	if (boot_cpu_has(X86_FEATURE_FXSR))
		__asm__ __volatile__("fxrstor %0" : : "m"(image->fxsave));
	else
		__asm__ __volatile__("frstor %0" : : "m"(image->fsave));
}
