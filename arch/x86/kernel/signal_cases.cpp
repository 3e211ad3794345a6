// Start-up cases of signal delivery (test image only, "boottest.run=proc-delivery"): the frame
// size this CPU needs, the FPU area's environment conversion against the CPU's own FNSAVE, and
// the FPU area written to and read back from a user page by a user task.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/pgtable.h>
#include <asm/sigframe.h>
#include <asm/tlbflush.h>
#include <zantor/gfp.h>
#include <zantor/jiffies.h>
#include <zantor/mm_types.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/string.h>

#include "../../../kernel/boottest/boottest.h"
#include "user_page_cases.h"
#include "fpu/fpu.h"
#include "fpu/fpu_signal.h"

static void delivery_sigframe_size(void)
{
	const char *name = "proc/delivery-sigframe-size";
	bool fxsr = boot_cpu_has(X86_FEATURE_FXSR);
	unsigned long expect = fxsr ? 1440 : 928;

	if (signal_frame_max_size() != expect)
		boottest_fail(name, "max frame %lu, expected %lu (fxsr %d)", signal_frame_max_size(), expect,
			      fxsr);
	else if (fpu_signal_area_size() != (fxsr ? 624ul : 112ul))
		boottest_fail(name, "FPU area %lu", fpu_signal_area_size());
	else
		boottest_pass(name);
}

// With "strict_sas_size=1" an alternate stack must hold the largest frame with the FPU state the
// group may use: exactly that size is refused, one byte more accepted.
static void delivery_strict_altstack(void)
{
	const char *name = "proc/delivery-strict-altstack";
	unsigned long limit = signal_frame_max_size() - fpu_signal_area_size() + init_fpstate.visible_size;

	if (!altstack_size_strict())
		boottest_fail(name, "strict_sas_size=1 was not taken");
	else if (altstack_size_ok(limit) || !altstack_size_ok(limit + 1))
		boottest_fail(name, "limit %lu: %d %d", limit, altstack_size_ok(limit), altstack_size_ok(limit + 1));
	else
		boottest_pass(name);
}

// The x87 environment the conversion builds from an FXSAVE image equals what FNSAVE stores for
// the same registers (two values pushed: ST(0) = 2.0, ST(1) = 0, six empty).
static struct fxregs_state cases_fx;
static struct fregs_state cases_fn;

static void delivery_env_matches_fnsave(void)
{
	const char *name = "proc/delivery-env-fnsave";
	static const u32 two = 2;

	if (!boot_cpu_has(X86_FEATURE_FXSR)) {
		boottest_pass(name);
		return;
	}
	memset(&cases_fx, 0, sizeof(cases_fx));
	memset(&cases_fn, 0, sizeof(cases_fn));
	kernel_fpu_begin();
	__asm__ __volatile__("fninit\n\t"
			     "fldz\n\t"
			     "fildl %2\n\t"
			     "fxsave %0\n\t"
			     "fnsave %1\n\t"
			     "fwait"
			     : "=m"(cases_fx), "=m"(cases_fn)
			     : "m"(two));
	kernel_fpu_end();

	struct fregs_state env;
	fpu_env_from_fxsave(&env, &cases_fx);
	// FNSAVE leaves the upper halves of the words undefined on some CPUs: compare the low ones.
	if ((env.cwd & 0xffff) != (cases_fn.cwd & 0xffff) || (env.swd & 0xffff) != (cases_fn.swd & 0xffff) ||
	    (env.twd & 0xffff) != (cases_fn.twd & 0xffff))
		boottest_fail(name, "cwd %x/%x swd %x/%x twd %x/%x", env.cwd, cases_fn.cwd, env.swd,
			      cases_fn.swd, env.twd, cases_fn.twd);
	else if (memcmp(env.st_space, cases_fn.st_space, sizeof(env.st_space)))
		boottest_fail(name, "register bytes differ");
	else
		boottest_pass(name);
}

// ---------------------------------------------------------------------------------------------
// The FPU area through user memory: a user task (the FPU state is per user task) saves its
// registers below a pretend frame on a user page, a handler's edits are restored (a reserved
// MXCSR bit masked off so that loading the image cannot fault), a bad area resets the registers.

constexpr unsigned int FPU_CASE_PDE = 1;  // user page at 4 MiB, clear of the entry case's page 0
constexpr unsigned long FPU_CASE_USER = FPU_CASE_PDE << 22;
constexpr unsigned long FPU_CASE_AREA = FPU_CASE_USER + 0x100 - FPU_SIGNAL_ENV_SIZE + 0x40;

struct fpu_case_ctx {
	u8 *kernel_view;          // the user page through the kernel's mapping
	const char *why;
	u32 detail;
	volatile int done;
};

static int fpu_case_fail(struct fpu_case_ctx *ctx, const char *why, u32 detail)
{
	ctx->why = why;
	ctx->detail = detail;
	return 1;
}

static int fpu_case_check(struct fpu_case_ctx *ctx)
{
	struct fpu *fpu = task_fpu(current);
	struct fxregs_state *fx = &fpu->active_state->image.fxsave;
	unsigned long image = FPU_CASE_AREA + FPU_SIGNAL_ENV_SIZE;
	u8 *area = ctx->kernel_view + (FPU_CASE_AREA - FPU_CASE_USER);

	if (image % 64)
		return fpu_case_fail(ctx, "image not 64-byte aligned", (u32)image);
	fpu_signal_reset_user();
	fx->cwd = 0x027f;
	fx->twd = 0x01;                   // one register in use: physical 0 = ST(0) (top 0)
	fx->st_space[0] = 0;
	fx->st_space[1] = 0x80000000u;    // 1.0
	fx->st_space[2] = 0x3fff;
	fx->xmm_space[0] = 0x12345678;

	if (!fpu_signal_save(FPU_CASE_AREA, image))
		return fpu_case_fail(ctx, "save", 0);
	struct fpu_signal_env_header hdr;
	struct fpu_signal_sw_bytes sw;
	memcpy(&hdr, area, sizeof(hdr));
	memcpy(&sw, area + FPU_SIGNAL_ENV_SIZE + 464, sizeof(sw));
	if (hdr.env.cwd != 0xffff027fu || hdr.env.twd != 0xfffffffcu || hdr.marker != 0)
		return fpu_case_fail(ctx, "environment", hdr.env.twd);
	if (sw.magic1 != FPU_SIGNAL_MAGIC1 || sw.extended_size != 628 || sw.xstate_size != 512 ||
	    sw.xfeatures != 3)
		return fpu_case_fail(ctx, "descriptor", sw.extended_size);
	u32 xmm0;
	memcpy(&xmm0, area + FPU_SIGNAL_ENV_SIZE + 160, 4);
	if (xmm0 != 0x12345678)
		return fpu_case_fail(ctx, "image", xmm0);

	// The handler edits the x87 control word in the environment and sets every MXCSR bit.
	u32 cwd = 0xffff037f, mxcsr = 0xffffffff;
	memcpy(area, &cwd, 4);
	memcpy(area + FPU_SIGNAL_ENV_SIZE + 24, &mxcsr, 4);
	fx->xmm_space[0] = 0;
	if (!fpu_signal_restore(FPU_CASE_AREA))
		return fpu_case_fail(ctx, "restore", 0);
	if (fx->cwd != 0x037f || fx->xmm_space[0] != 0x12345678 || (fx->mxcsr & ~0xffffu))
		return fpu_case_fail(ctx, "restored state", fx->mxcsr);
	// Loading the restored image is what would fault on a reserved MXCSR bit.
	preempt_disable();
	fpu_load_user_regs();
	preempt_enable();

	// An area that crosses into the kernel, and one that is not mapped: refused, registers
	// reset to their initial values.
	if (fpu_signal_restore(USER_SPACE_LIMIT - 100) || fx->cwd != FPU_INIT_CWD ||
	    fx->mxcsr != MXCSR_DEFAULT)
		return fpu_case_fail(ctx, "area crossing the user limit", fx->cwd);
	if (fpu_signal_restore(FPU_CASE_USER + 0x400000 - 0x100) || fx->cwd != FPU_INIT_CWD)
		return fpu_case_fail(ctx, "unmapped area", fx->cwd);
	if (fpu_signal_save(USER_SPACE_LIMIT - 100, USER_SPACE_LIMIT - 64))
		return fpu_case_fail(ctx, "save across the user limit", 0);
	fx->cwd = 0x027f;
	if (!fpu_signal_restore(0) || fx->cwd != FPU_INIT_CWD)
		return fpu_case_fail(ctx, "no FPU state", fx->cwd);
	return 0;
}

static int fpu_case_task(void *arg)
{
	struct fpu_case_ctx *ctx = (struct fpu_case_ctx *)arg;

	if (!fpu_case_check(ctx))
		ctx->why = nullptr;
	ctx->done = 1;
	// Never back to user mode: nothing is mapped there to run.
	for (;;)
		schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
}

static void delivery_fpu_user_area(void)
{
	const char *name = "proc/delivery-fpu-area";
	static struct fpu_case_ctx ctx;

	if (!boot_cpu_has(X86_FEATURE_FXSR)) {
		boottest_pass(name);
		return;
	}
	struct user_case_page up;
	if (!user_case_page_map(&up, FPU_CASE_PDE, name))
		return;
	ctx = {};
	ctx.kernel_view = up.kernel_view;
	ctx.why = "did not run";
	int nr = user_case_page_run(&up, fpu_case_task, &ctx, &ctx.done);
	if (nr < 0)
		boottest_fail(name, "spawn: %d", nr);
	else if (ctx.why)
		boottest_fail(name, "%s (%#x)", ctx.why, ctx.detail);
	else
		boottest_pass(name);
}

static void boottest_proc_delivery(const char *)
{
	delivery_sigframe_size();
	delivery_strict_altstack();
	delivery_env_matches_fnsave();
	delivery_fpu_user_area();
}
BOOTTEST_CASE(proc_delivery, "proc/delivery", boottest_proc_delivery, BOOTTEST_GROUP);
