// The vendor records in the order identification tries them, the records of the vendors whose
// support is not in yet (names and legacy model names only), and the stand-in for a CPU of an
// unknown vendor.
#include <zantor/string.h>

#include "cpu.h"

extern const struct x86_cpu_dev intel_cpu_dev;

static const struct x86_cpu_dev amd_cpu_dev = {
	.name = "AMD",
	.ident = { "AuthenticAMD", nullptr },
	.vendor = X86_VENDOR_AMD,
	.legacy_models = {
		{ .family = 4, .names = {
			nullptr, nullptr, nullptr, "486 DX/2", nullptr, nullptr, nullptr,
			"486 DX/2-WB", "486 DX/4", "486 DX/4-WB", nullptr, nullptr, nullptr, nullptr,
			"Am5x86-WT", "Am5x86-WB" } },
	},
};

static const struct x86_cpu_dev hygon_cpu_dev = {
	.name = "Hygon",
	.ident = { "HygonGenuine", nullptr },
	.vendor = X86_VENDOR_HYGON,
};

static const struct x86_cpu_dev centaur_cpu_dev = {
	.name = "Centaur",
	.ident = { "CentaurHauls", nullptr },
	.vendor = X86_VENDOR_CENTAUR,
};

static const struct x86_cpu_dev transmeta_cpu_dev = {
	.name = "Transmeta",
	.ident = { "GenuineTMx86", "TransmetaCPU" },
	.vendor = X86_VENDOR_TRANSMETA,
};

static const struct x86_cpu_dev zhaoxin_cpu_dev = {
	.name = "zhaoxin",
	.ident = { "  Shanghai  ", nullptr },
	.vendor = X86_VENDOR_ZHAOXIN,
};

static const struct x86_cpu_dev vortex_cpu_dev = {
	.name = "Vortex",
	.ident = { "Vortex86 SoC", nullptr },
	.vendor = X86_VENDOR_VORTEX,
	.legacy_models = {
		{ .family = 5, .names = {
			nullptr, nullptr, "Vortex86DX", nullptr, nullptr, nullptr, nullptr, nullptr,
			"Vortex86MX" } },
		{ .family = 6, .names = {
			"Vortex86EX" } },
	},
};

const struct x86_cpu_dev *const x86_cpu_devs[] = {
	&intel_cpu_dev, &amd_cpu_dev, &hygon_cpu_dev, &centaur_cpu_dev,
	&transmeta_cpu_dev, &zhaoxin_cpu_dev, &vortex_cpu_dev,
};
const unsigned int x86_cpu_devs_count = ARRAY_SIZE(x86_cpu_devs);
static_assert(ARRAY_SIZE(x86_cpu_devs) <= X86_VENDOR_RECORDS_MAX);

// A CPU without CPUID is named by its family alone.
static void default_init(struct cpu_info_record *c)
{
	if (c->cpuid_level == -1) {
		if (c->family == 4)
			strscpy(c->model_id, "486", sizeof(c->model_id));
		else if (c->family == 3)
			strscpy(c->model_id, "386", sizeof(c->model_id));
	}
}

const struct x86_cpu_dev default_cpu_dev = {
	.name = "Unknown",
	.ident = { nullptr, nullptr },
	.init = default_init,
	.vendor = X86_VENDOR_UNKNOWN,
};
