// FPU ownership per CPU, kernel FPU sections, the per-CPU set-up, the register save and
// restore in the FXSAVE form (CPUs with FXSR) or the FNSAVE form (older ones), and the lazy
// hand-over of user tasks' registers (saved at switch-out, loaded on the way to user mode).
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/string.h>

#include "fpu.h"

static DEFINE_PER_CPU(struct fpu *, fpu_owner);
struct fpu_state_area init_fpstate;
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
	// A user task's live registers survive the section in memory; kernel threads hold none.
	// After the section the registers belong to nobody.
	struct task_struct *curr = current;
	if (!(curr->task_flags & (TF_KTHREAD | TF_USER_WORKER)) &&
	    !(READ_ONCE(curr->thread_flags) & THREAD_FPU_RELOAD)) {
		__atomic_fetch_or(&curr->thread_flags, THREAD_FPU_RELOAD, __ATOMIC_SEQ_CST);
		fpu_save_regs(task_fpu(curr));
	}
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

// The initial register image in the format this CPU saves (no XSAVE: every feature is legacy).
static void fpu_init_state_build(void)
{
	bool fxsr = boot_cpu_has(X86_FEATURE_FXSR);

	fpu_init_user_state(&init_fpstate, fxsr);
	init_fpstate.kernel_size = fxsr ? sizeof(struct fxregs_state) : sizeof(struct fregs_state);
	init_fpstate.visible_size = init_fpstate.kernel_size;
	init_fpstate.xfeatures = boot_cpu_has(X86_FEATURE_SSE) ? 0x3 : 0x1;
	init_fpstate.user_features = init_fpstate.xfeatures;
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
	if (!init_fpstate.kernel_size)
		fpu_init_state_build();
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

constexpr unsigned int FPU_RECORD_OFFSET = (sizeof(struct task_struct) + 63) & ~63u;

unsigned int arch_task_struct_size(void)
{
	return FPU_RECORD_OFFSET + sizeof(struct fpu);
}

static bool task_has_fpu(const struct task_struct *p)
{
	return !(p->task_flags & (TF_KTHREAD | TF_USER_WORKER));
}

struct fpu *task_fpu(struct task_struct *p)
{
	if (WARN_ON_ONCE(!task_has_fpu(p)))
		return nullptr;
	return (struct fpu *)((char *)p + FPU_RECORD_OFFSET);
}

static void fpu_reset_state(struct fpu *fpu)
{
	struct fpu_state_area *state = &fpu->own_state;

	fpu->active_state = state;
	state->kernel_size = init_fpstate.kernel_size;
	state->visible_size = init_fpstate.visible_size;
	state->xfeatures = init_fpstate.xfeatures;
	state->user_features = init_fpstate.user_features;
	state->xfd_value = init_fpstate.xfd_value;
	state->flags = 0;
	fpu->permitted = { init_fpstate.xfeatures, init_fpstate.kernel_size, init_fpstate.visible_size };
	fpu->guest_permitted = fpu->permitted;
}

void fpu_copy_to_child(struct task_struct *child)
{
	child->thread_flags |= THREAD_FPU_RELOAD;
	if (!task_has_fpu(child))
		return;
	struct fpu *fpu = task_fpu(child);
	fpu->owner_cpu = FPU_OWNER_NONE;
	fpu->avx512_seen = 0;
	fpu_reset_state(fpu);
	memcpy(&fpu->own_state.image, &init_fpstate.image, init_fpstate.kernel_size);
}

struct fpu *fpu_current_sync(void)
{
	struct task_struct *curr = current;
	struct fpu *fpu = task_fpu(curr);

	if (!fpu)
		return nullptr;
	// Softirq code may start a kernel FPU section, which would take the registers over.
	local_bh_disable();
	if (!(READ_ONCE(curr->thread_flags) & THREAD_FPU_RELOAD))
		fpu_save_regs(fpu);
	local_bh_enable();
	return fpu;
}

void fpu_inherit_to_child(struct task_struct *child)
{
	struct task_struct *curr = current;

	if (!task_has_fpu(child) || !task_has_fpu(curr))
		return;
	struct fpu *src = task_fpu(curr);
	// Interrupts off: neither a switch nor an interrupt's kernel FPU section may take the
	// registers between the check and the save.
	unsigned long flags = arch_local_irq_save();
	if (!(READ_ONCE(curr->thread_flags) & THREAD_FPU_RELOAD))
		fpu_save_regs(src);
	memcpy(&task_fpu(child)->own_state.image, &src->active_state->image, init_fpstate.kernel_size);
	arch_local_irq_restore(flags);
}

void fpu_switch_out(struct task_struct *prev, unsigned int cpu)
{
	if ((READ_ONCE(prev->thread_flags) & THREAD_FPU_RELOAD) || !task_has_fpu(prev))
		return;
	__atomic_fetch_or(&prev->thread_flags, THREAD_FPU_RELOAD, __ATOMIC_SEQ_CST);
	struct fpu *fpu = task_fpu(prev);
	fpu_save_regs(fpu);
	fpu->owner_cpu = cpu;
}

static bool fpu_regs_live(const struct fpu *fpu, unsigned int cpu)
{
	return this_cpu_read(fpu_owner) == fpu && fpu->owner_cpu == cpu;
}

// Called with preemption off, on the way to user mode.
void fpu_load_user_regs(void)
{
	struct task_struct *curr = current;

	if (WARN_ON_ONCE(!task_has_fpu(curr)))
		return;
	struct fpu *fpu = task_fpu(curr);
	unsigned int cpu = raw_smp_processor_id();
	if (!fpu_regs_live(fpu, cpu)) {
		fpu_restore_regs(fpu->active_state, ~0ull);
		this_cpu_write(fpu_owner, fpu);
		fpu->owner_cpu = cpu;
	}
	__atomic_fetch_and(&curr->thread_flags, ~THREAD_FPU_RELOAD, __ATOMIC_SEQ_CST);
}

void switch_fpu_return(void)
{
	fpu_load_user_regs();
}

void fpregs_assert_state_consistent(void)
{
	struct task_struct *curr = current;

	if ((READ_ONCE(curr->thread_flags) & THREAD_FPU_RELOAD) || !task_has_fpu(curr))
		return;
	WARN_ON_ONCE(!fpu_regs_live(task_fpu(curr), raw_smp_processor_id()));
}

void fpu_mark_active(void)
{
	struct task_struct *curr = current;
	struct fpu *fpu = task_fpu(curr);

	if (!fpu)
		return;
	this_cpu_write(fpu_owner, fpu);
	fpu->owner_cpu = raw_smp_processor_id();
	__atomic_fetch_and(&curr->thread_flags, ~THREAD_FPU_RELOAD, __ATOMIC_SEQ_CST);
}
