// Matching of CPU model tables against the boot CPU.
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>

static bool cpu_type_matches(u8 type)
{
	if (type == X86_CPU_TYPE_ANY || boot_cpu_has(X86_FEATURE_HYBRID_CORE_TYPES))
		return true;
	u32 word = boot_cpu_data.topo.cpu_type;
	if (boot_cpu_data.vendor == X86_VENDOR_INTEL)
		return type == (u8)(word >> 24);
	if (boot_cpu_data.vendor == X86_VENDOR_AMD)
		return type == (u8)(word >> 28);
	return false;
}

const struct cpu_match_entry *x86_match_cpu(const struct cpu_match_entry *table)
{
	const struct cpu_info_record *c = &boot_cpu_data;
	for (const struct cpu_match_entry *m = table; m->flags & X86_CPU_ID_FLAG_ENTRY_VALID; m++) {
		if (m->vendor != X86_VENDOR_ANY && m->vendor != c->vendor)
			continue;
		if (m->family != X86_FAMILY_ANY && m->family != c->family)
			continue;
		if (m->model != X86_MODEL_ANY && m->model != c->model)
			continue;
		if (m->steppings != X86_STEPPING_ANY && !((m->steppings >> c->stepping) & 1))
			continue;
		if (m->feature != X86_FEATURE_ANY && !cpu_feature_test(c, m->feature))
			continue;
		if (!cpu_type_matches(m->type))
			continue;
		return m;
	}
	return nullptr;
}

bool x86_match_min_microcode_rev(const struct cpu_match_entry *table)
{
	const struct cpu_match_entry *m = x86_match_cpu(table);
	return m && boot_cpu_data.microcode >= m->driver_data;
}
