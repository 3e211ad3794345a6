// Feature and bug tests and changes on the capability words of a `cpu_info_record`, and the
// bits forced on or off at boot for every CPU.
#pragma once

#include <asm/cpufeatures.h>
#include <asm/processor.h>
#include <zantor/bitops.h>

// Bits forced at boot; every capability word of every CPU becomes
// (word AND NOT forced_off_caps) OR forced_on_caps after each probe. They only grow.
extern u32 forced_on_caps[NCAPINTS + NBUGINTS];
extern u32 forced_off_caps[NCAPINTS + NBUGINTS];
// True once boot-time code patching has chosen the code paths (feature tests baked in).
extern bool alternatives_patched;

static inline bool cpu_feature_test(const struct cpu_info_record *c, u32 bit)
{
	return (c->capability[bit / 32] >> (bit % 32)) & 1;
}
static inline bool boot_cpu_has(u32 bit) { return cpu_feature_test(&boot_cpu_data, bit); }
static inline bool boot_cpu_has_bug(u32 bit) { return cpu_feature_test(&boot_cpu_data, bit); }

// Atomic: other CPUs may read the words meanwhile.
static inline void feature_set(struct cpu_info_record *c, u32 bit)
{
	set_bit(bit, (volatile unsigned long *)c->capability);
}
// Clears bit and every feature that depends on it (asm/cpufeature.h, cpuid-deps.cpp).
void feature_clear(struct cpu_info_record *c, u32 bit);
// Clears bit and its dependents in boot_cpu_data and keeps them off on every CPU.
void feature_clear_everywhere(u32 bit);
// Sets bit in boot_cpu_data and keeps it on for every CPU; warns when code patching already ran.
void feature_force(u32 bit);
void bug_force(u32 bit);
// (word AND NOT forced off) OR forced on, for every word of c.
void forced_caps_apply(struct cpu_info_record *c);
// Warns once per boot for a feature present without its prerequisite; changes nothing.
void cpu_feature_deps_check(const struct cpu_info_record *c);

// Name of a feature or bug bit as setcpuid=/clearcpuid= and the flag list know it; null when
// the bit has none.
const char *x86_cap_name(u32 bit);

// "setcpuid=" / "clearcpuid=": the list as the option gave it; set selects setcpuid. Returns
// whether anything changed.
bool cpuid_override_parse(const char *list, bool set);
