// Start-up self-check of kernel FPU sections (test image only): SSE arithmetic inside a
// section, MXCSR at its default, and irq_fpu_usable false inside and true around it.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>

#include "fpu.h"

static void fpu_section_check(void)
{
	const char *why = nullptr;

	if (!boot_cpu_has(X86_FEATURE_SSE)) {
		_printk("ok - x86/fpu-section # skipped: no SSE\n");
		return;
	}
	bool before = irq_fpu_usable();
	kernel_fpu_begin_mask(KFPU_387 | KFPU_MXCSR);
	bool inside = irq_fpu_usable();
	// Single-precision bit patterns: 1.5 + 2.25 = 3.75.
	u32 a = 0x3FC00000, b = 0x40100000, sum = 0, mxcsr = 0;
	__asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
	__asm__ __volatile__("movss %1, %%xmm0\n\taddss %2, %%xmm0\n\tmovss %%xmm0, %0"
			     : "=m"(sum) : "m"(a), "m"(b));
	kernel_fpu_end();
	bool after = irq_fpu_usable();

	if (!before || !after)
		why = "irq_fpu_usable false outside a section";
	else if (inside)
		why = "irq_fpu_usable true inside a section";
	else if ((mxcsr & 0xFFBF) != MXCSR_DEFAULT)
		why = "MXCSR not at its default inside the section";
	else if (sum != 0x40700000)
		why = "SSE addition gave a wrong result";
	if (why)
		_printk("not ok - x86/fpu-section: %s\n", why);
	else
		_printk("ok - x86/fpu-section\n");
}
ZANTOR_SELFTEST(fpu_section_check);
