// Start-up cases of CPU set-up (test image only): "x86-cr4-pinning" writes CR4 without a pinned
// bit after start-up pinned them, "x86-clearcpuid-xsave" checks the words of a boot with
// "clearcpuid=xsave".
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/processor.h>

#include "../../../../kernel/boottest/boottest.h"

// The write is corrected back and warns once ("pinned CR4 bits changed: 0x200000!?" for SMAP).
static void boottest_x86_cr4_pinning(const char *name)
{
	u32 before = cr4_read_shadow();
	if (!(before & X86_CR4_SMAP)) {
		boottest_fail(name, "CR4.SMAP is not on to be pinned");
		return;
	}
	native_write_cr4(before & ~X86_CR4_SMAP);
	u32 hw = cr4_read_raw(), shadow = cr4_read_shadow();
	if (!(hw & X86_CR4_SMAP) || shadow != hw)
		boottest_fail(name, "CR4 0x%x, shadow 0x%x after the write", hw, shadow);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(x86_cr4_pinning, "x86-cr4-pinning", boottest_x86_cr4_pinning, 1);

// Clearing xsave takes everything that needs the extended state with it.
static void boottest_x86_clearcpuid_xsave(const char *name)
{
	static const struct {
		u16 bit;
		const char *flag;
	} gone[] = {
		{ X86_FEATURE_XSAVE, "xsave" },
		{ X86_FEATURE_AVX, "avx" },
		{ X86_FEATURE_AVX2, "avx2" },
	};
	for (const auto &g : gone) {
		if (boot_cpu_has(g.bit)) {
			boottest_fail(name, "%s still set", g.flag);
			return;
		}
	}
	boottest_pass(name);
}
BOOTTEST_CASE(x86_clearcpuid_xsave, "x86-clearcpuid-xsave", boottest_x86_clearcpuid_xsave, 1);
