// Cache information from CPUID: sizes and cache IDs in the CPU record, and per-CPU cache leaves
// for the generic cache-information view.
#pragma once

#include <asm/processor.h>
#include <zantor/cpumask.h>
#include <zantor/types.h>

// A leaf in the shape of CPUID leaf 4, and its size in bytes.
struct cache_leaf_regs {
	u32 eax;   // 4:0 type, 7:5 level, 8 self-init, 9 fully assoc., 25:14 sharing - 1, 31:26 cores - 1
	u32 ebx;   // 11:0 line size - 1, 21:12 partitions - 1, 31:22 ways - 1
	u32 ecx;   // sets - 1
	u32 size;
};

static inline u32 cache_leaf_type(const struct cache_leaf_regs *r) { return r->eax & 0x1f; }
static inline u32 cache_leaf_level(const struct cache_leaf_regs *r) { return (r->eax >> 5) & 7; }
static inline u32 cache_leaf_sharing(const struct cache_leaf_regs *r) { return ((r->eax >> 14) & 0xfff) + 1; }
static inline u32 cache_leaf_line_size(const struct cache_leaf_regs *r) { return (r->ebx & 0xfff) + 1; }
static inline u32 cache_leaf_partitions(const struct cache_leaf_regs *r) { return ((r->ebx >> 12) & 0x3ff) + 1; }
static inline u32 cache_leaf_ways(const struct cache_leaf_regs *r) { return (r->ebx >> 22) + 1; }
static inline u32 cache_leaf_sets(const struct cache_leaf_regs *r) { return r->ecx + 1; }

// Generic cache types.
constexpr u8 CACHE_TYPE_NOCACHE = 0;
constexpr u8 CACHE_TYPE_INST = 1;
constexpr u8 CACHE_TYPE_DATA = 2;
constexpr u8 CACHE_TYPE_UNIFIED = 4;
constexpr u32 CACHE_ID = 0x10;   // attribute: id is valid

// One cache leaf of one CPU as the generic view shows it.
struct cacheinfo {
	u32 id;
	u8 type;
	u8 level;
	u32 coherency_line_size;
	u32 number_of_sets;
	u32 ways_of_associativity;
	u32 physical_line_partition;
	u32 size;
	struct cpumask shared_cpu_map;
	u32 attributes;
	void *priv;
};

constexpr unsigned int CACHE_LEAVES_MAX = 8;
struct cpu_cacheinfo {
	u32 num_leaves;
	bool populated;
	struct cacheinfo leaves[CACHE_LEAVES_MAX];
};
DECLARE_PER_CPU(struct cpu_cacheinfo, cpu_cache_leaves);

void cache_sizes_from_extended_leaves(struct cpu_info_record *c);
u32 cache_leaf_count(const struct cpu_info_record *c);
// One AMD or Hygon leaf (CPUID 0x8000001d, or synthesised from the legacy size leaves).
[[nodiscard]] int amd_cache_leaf(const struct cpu_info_record *c, u32 index, struct cache_leaf_regs *out);
void amd_cacheinfo_init(struct cpu_info_record *c);
void hygon_cacheinfo_init(struct cpu_info_record *c);
void amd_llc_id_init(struct cpu_info_record *c, u16 die_id);
void hygon_llc_id_init(struct cpu_info_record *c);
void intel_cacheinfo_init(struct cpu_info_record *c);
[[nodiscard]] int cache_level_init(unsigned int cpu);
[[nodiscard]] int cache_leaves_populate(unsigned int cpu);
