// CPU model tables: rows of vendor, family, model, steppings, feature and core type, matched
// against the boot CPU by x86_match_cpu.
#pragma once

#include <asm/processor.h>
#include <zantor/types.h>

constexpr u16 X86_VENDOR_ANY = 0xffff;
constexpr u16 X86_FAMILY_ANY = 0;
constexpr u16 X86_MODEL_ANY = 0;
constexpr u16 X86_STEPPING_ANY = 0;
constexpr u16 X86_FEATURE_ANY = 0;
constexpr u8 X86_CPU_TYPE_ANY = 0;
constexpr u8 X86_CPU_ID_FLAG_ENTRY_VALID = 1;

// One row (20 bytes); a table ends at the first row without the valid flag.
struct cpu_match_entry {
	u16 vendor;
	u16 family;
	u16 model;
	u16 steppings;    // bit n accepts stepping n; 0 = any
	u16 feature;      // bit that must be set in boot_cpu_data; 0 = any
	u8 flags;
	u8 pad0;
	u8 type;          // hybrid core type; 0 = any
	u8 pad1[3];
	unsigned long driver_data;
};
static_assert(sizeof(struct cpu_match_entry) == 20);
static_assert(__builtin_offsetof(struct cpu_match_entry, flags) == 10);
static_assert(__builtin_offsetof(struct cpu_match_entry, type) == 12);
static_assert(__builtin_offsetof(struct cpu_match_entry, driver_data) == 16);

#define X86_MATCH_FULL(v, fam, mod, steps, feat, typ, data)                           \
	{ (u16)(v), (u16)(fam), (u16)(mod), (u16)(steps), (u16)(feat),                \
	  X86_CPU_ID_FLAG_ENTRY_VALID, 0, (u8)(typ), { 0, 0, 0 }, (unsigned long)(data) }
#define X86_MATCH_VENDOR_FAM_MODEL_STEPS(v, fam, mod, steps, data)                    \
	X86_MATCH_FULL(v, fam, mod, steps, X86_FEATURE_ANY, X86_CPU_TYPE_ANY, data)
#define X86_MATCH_VENDOR_FAM_MODEL(v, fam, mod, data)                                 \
	X86_MATCH_VENDOR_FAM_MODEL_STEPS(v, fam, mod, X86_STEPPING_ANY, data)
#define X86_MATCH_VENDOR_FAM(v, fam, data)                                            \
	X86_MATCH_VENDOR_FAM_MODEL(v, fam, X86_MODEL_ANY, data)
#define X86_MATCH_VENDOR(v, data) X86_MATCH_VENDOR_FAM(v, X86_FAMILY_ANY, data)
#define X86_MATCH_FEATURE(feat, data)                                                 \
	X86_MATCH_FULL(X86_VENDOR_ANY, X86_FAMILY_ANY, X86_MODEL_ANY, X86_STEPPING_ANY, feat, \
		       X86_CPU_TYPE_ANY, data)

// Intel's hybrid core types (bits 31:24 of cpu_type) and AMD's (bits 31:28).
constexpr u8 INTEL_CPU_TYPE_ATOM = 0x20;
constexpr u8 INTEL_CPU_TYPE_CORE = 0x40;

// The first row that matches the boot CPU, or null.
const struct cpu_match_entry *x86_match_cpu(const struct cpu_match_entry *table);
// A row matches and the boot CPU runs at least the row's microcode revision (driver data).
bool x86_match_min_microcode_rev(const struct cpu_match_entry *table);
