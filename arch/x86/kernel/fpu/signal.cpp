// The FPU area of signal frames: the current task's registers written below a frame in the i386
// layout (x87 environment, then the FXSAVE image with its descriptor, or the FNSAVE image alone)
// and read back at sigreturn. The task's state is brought into memory first and the copies go
// through the ordinary user-copy routines; a restored image takes effect through the reload on
// the way back to user mode, after its MXCSR has been masked so that FXRSTOR cannot fault.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/sigframe.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/uaccess.h>

#include "fpu.h"
#include "fpu_signal.h"

// MXCSR bits the CPU accepts; a reserved bit set in a restored image would make FXRSTOR fault.
static u32 mxcsr_feature_mask = 0x0000ffbf;
static struct fxregs_state mxcsr_probe;

static bool cpu_fxsr(void)
{
	return boot_cpu_has(X86_FEATURE_FXSR);
}

unsigned long fpu_signal_area_size(void)
{
	return fpu_signal_area_bytes(cpu_fxsr());
}

void fpu_signal_init(void)
{
	if (!cpu_fxsr())
		return;
	memset(&mxcsr_probe, 0, sizeof(mxcsr_probe));
	kernel_fpu_begin();
	__asm__ __volatile__("fxsave %0" : "=m"(mxcsr_probe));
	kernel_fpu_end();
	// A zero mask field means the CPU predates it: the default mask applies.
	if (mxcsr_probe.mxcsr_mask)
		mxcsr_feature_mask = mxcsr_probe.mxcsr_mask;
}

// The registers in this CPU no longer belong to the task: its memory image is what the way back
// to user mode loads. After this, the image may be rewritten at leisure (a switch-out does not
// save over it).
static void fpu_signal_invalidate(struct fpu *fpu)
{
	struct task_struct *curr = current;

	local_bh_disable();
	__atomic_fetch_or(&curr->thread_flags, THREAD_FPU_RELOAD, __ATOMIC_SEQ_CST);
	if (fpu_owner_get() == fpu)
		fpu_owner_set(nullptr);
	fpu->owner_cpu = FPU_OWNER_NONE;
	local_bh_enable();
}

void fpu_signal_reset_user(void)
{
	struct fpu *fpu = task_fpu(current);

	if (!fpu)
		return;
	fpu_signal_invalidate(fpu);
	memcpy(&fpu->active_state->image, &init_fpstate.image, sizeof(init_fpstate.image));
}

bool fpu_signal_save(unsigned long area, unsigned long image)
{
	unsigned long size = fpu_signal_area_size();

	if (!access_ok(user_ptr<const void>(area), size))
		return false;
	struct fpu *fpu = fpu_current_sync();
	if (!fpu)
		return false;
	const union fpregs_image *img = &fpu->active_state->image;

	if (!cpu_fxsr()) {
		u16 status = (u16)img->fsave.swd;
		if (copy_to_user(user_ptr<void>(area), &img->fsave, sizeof(img->fsave)) ||
		    copy_to_user(user_ptr<void>(area + sizeof(img->fsave)), &status, sizeof(status)))
			return false;
		return true;
	}

	struct fpu_signal_env_header hdr;
	fpu_env_from_fxsave(&hdr.env, &img->fxsave);
	hdr.status = img->fxsave.swd;
	hdr.marker = FPU_SIGNAL_FXSR_MARKER;
	struct fpu_signal_sw_bytes sw = {};
	sw.magic1 = FPU_SIGNAL_MAGIC1;
	sw.extended_size = sizeof(struct fxregs_state) + 4 + FPU_SIGNAL_ENV_SIZE;
	sw.xfeatures = fpu->active_state->user_features;
	sw.xstate_size = sizeof(struct fxregs_state);
	constexpr unsigned long sw_offset = __builtin_offsetof(struct fxregs_state, sw_reserved);

	if (copy_to_user(user_ptr<void>(area), &hdr, sizeof(hdr)) ||
	    copy_to_user(user_ptr<void>(image), &img->fxsave, sw_offset) ||
	    copy_to_user(user_ptr<void>(image + sw_offset), &sw, sizeof(sw)))
		return false;
	return true;
}

bool fpu_signal_restore(unsigned long area)
{
	struct fpu *fpu = task_fpu(current);

	if (!fpu)
		return false;
	if (!area) {
		fpu_signal_reset_user();
		return true;
	}
	if (!access_ok(user_ptr<const void>(area), fpu_signal_area_size()))
		goto fail;

	if (!cpu_fxsr()) {
		fpu_signal_invalidate(fpu);
		if (copy_from_user(&fpu->active_state->image.fsave, user_ptr<const void>(area),
				   sizeof(struct fregs_state)))
			goto fail;
		return true;
	}

	{
		// Frames of this kernel always carry the environment ahead of the image; its x87
		// part is what the handler may have edited, so it is folded in last.
		struct fregs_state env;
		if (copy_from_user(&env, user_ptr<const void>(area), sizeof(env)))
			goto fail;
		fpu_signal_invalidate(fpu);
		struct fxregs_state *fx = &fpu->active_state->image.fxsave;
		if (copy_from_user(fx, user_ptr<const void>(area + FPU_SIGNAL_ENV_SIZE), sizeof(*fx)))
			goto fail;
		fx->mxcsr &= mxcsr_feature_mask;
		fpu_env_to_fxsave(fx, &env);
	}
	return true;

fail:
	fpu_signal_reset_user();
	return false;
}
