// Start-up cases of signal delivery (test image only, "boottest.run=proc-delivery"): the frame
// size this CPU needs, and the FPU area's environment conversion against the CPU's own FNSAVE.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/sigframe.h>
#include <zantor/signal_deliver.h>
#include <zantor/string.h>

#include "../../../kernel/boottest/boottest.h"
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

static void boottest_proc_delivery(const char *)
{
	delivery_sigframe_size();
	delivery_env_matches_fnsave();
}
BOOTTEST_CASE(proc_delivery, "proc-delivery", boottest_proc_delivery, 0);
