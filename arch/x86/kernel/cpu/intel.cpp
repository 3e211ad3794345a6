// Intel processors: the vendor record. Model quirks, TLB sizes and the rest of the Intel set-up
// come with the Intel support; for now the init hook only describes the caches.
#include <asm/cacheinfo.h>

#include "cpu.h"

static void intel_init(struct cpu_info_record *c)
{
	intel_cacheinfo_init(c);
}

extern const struct x86_cpu_dev intel_cpu_dev;
const struct x86_cpu_dev intel_cpu_dev = {
	.name = "Intel",
	.ident = { "GenuineIntel", nullptr },
	.init = intel_init,
	.vendor = X86_VENDOR_INTEL,
	.legacy_models = {
		{ .family = 4, .names = {
			"486 DX-25/33", "486 DX-50", "486 SX", "486 DX/2", "486 SL", "486 SX/2",
			nullptr, "486 DX/2-WB", "486 DX/4", "486 DX/4-WB" } },
		{ .family = 5, .names = {
			"Pentium 60/66 A-step", "Pentium 60/66", "Pentium 75 - 200",
			"OverDrive PODP5V83", "Pentium MMX", nullptr, nullptr,
			"Mobile Pentium 75 - 200", "Mobile Pentium MMX", "Quark SoC X1000" } },
		{ .family = 6, .names = {
			"Pentium Pro A-step", "Pentium Pro", nullptr, "Pentium II (Klamath)",
			"Pentium II (Deschutes)", "Pentium II (Deschutes)", "Mobile Pentium II",
			"Pentium III (Katmai)", "Pentium III (Coppermine)", nullptr,
			"Pentium III (Cascades)", "Pentium III (Tualatin)" } },
		{ .family = 15, .names = {
			"Pentium 4 (Unknown)", "Pentium 4 (Willamette)", "Pentium 4 (Northwood)",
			nullptr, "Pentium 4 (Foster)", "Pentium 4 (Foster)" } },
	},
};
