// Cache information from CPUID: leaf 4 (or the descriptor leaf 2) on Intel-style processors,
// leaf 0x8000001d or the legacy size leaves 0x80000005/6 on AMD and Hygon. Feeds the record's
// cache size and cache IDs and the per-CPU leaves of the generic cache view.
#include <asm/cacheinfo.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/topology.h>
#include <zantor/errno.h>

#include "cpu.h"

DEFINE_PER_CPU(struct cpu_cacheinfo, cpu_cache_leaves);

// A processor that never reports the terminating type-0 leaf is not walked for ever.
static constexpr u32 CACHE_LEAF_SCAN_MAX = 32;

static int count_order(u32 n)
{
	if (!n)
		return -1;
	int order = 31 - __builtin_clz(n);
	return (n & (n - 1)) ? order + 1 : order;
}

static struct cpu_cacheinfo *cacheinfo_of(const struct cpu_info_record *c)
{
	unsigned int cpu = c->cpu_index < NR_CPUS ? c->cpu_index : 0;
	return per_cpu_ptr(&cpu_cache_leaves, cpu);
}

static bool boot_vendor_amd_like(void)
{
	return boot_cpu_data.vendor == X86_VENDOR_AMD || boot_cpu_data.vendor == X86_VENDOR_HYGON;
}

static struct cache_leaf_regs cache_leaf_from_cpuid(u32 leaf, u32 index)
{
	struct cpuid_regs r = cpuid_count(leaf, index);
	struct cache_leaf_regs l = { r.eax, r.ebx, r.ecx, 0 };
	l.size = cache_leaf_sets(&l) * cache_leaf_line_size(&l) * cache_leaf_partitions(&l) *
		 cache_leaf_ways(&l);
	return l;
}

void cache_sizes_from_extended_leaves(struct cpu_info_record *c)
{
	u32 ext = c->extended_cpuid_level;
	if (ext < 0x80000005)
		return;
	struct cpuid_regs r = cpuid(0x80000005);
	c->cache_size = (r.ecx >> 24) + (r.edx >> 24);
	if (ext == 0x80000005)
		return;
	unsigned int l2 = cpuid_ecx(0x80000006) >> 16;
	if (this_cpu_dev->legacy_cache_size)
		l2 = this_cpu_dev->legacy_cache_size(c, l2);
	if (cachesize_override != -1)
		l2 = (unsigned int)cachesize_override;
	if (l2)
		c->cache_size = l2;
}

u32 cache_leaf_count(const struct cpu_info_record *c)
{
	(void)c;
	u32 leaf = boot_vendor_amd_like() ? 0x8000001d : 4;
	u32 i;
	for (i = 0; i < CACHE_LEAF_SCAN_MAX; i++) {
		if (!(cpuid_count(leaf, i).eax & 0x1f))
			break;
	}
	return i;
}

// Legacy AMD leaves, index 0-3: type and level; associativity code → ways.
static const u8 legacy_leaf_type[4] = { 1, 2, 3, 3 };
static const u8 legacy_leaf_level[4] = { 1, 1, 2, 3 };
static constexpr u16 ASSOC_FULL = 0xffff;
static const u16 legacy_assoc_ways[16] = { 0, 1, 2, 3, 4, 6, 8, 0, 16, 0, 32, 48, 64, 96, 128, ASSOC_FULL };

int amd_cache_leaf(const struct cpu_info_record *c, u32 index, struct cache_leaf_regs *out)
{
	struct cache_leaf_regs l = {};
	if (boot_cpu_has(X86_FEATURE_TOPOEXT) || boot_cpu_data.vendor == X86_VENDOR_HYGON) {
		l = cache_leaf_from_cpuid(0x8000001d, index);
	} else if (index < 4) {
		struct cpuid_regs r5 = cpuid(0x80000005);
		struct cpuid_regs r6 = cpuid(0x80000006);
		u32 line = 0, lines_per_tag = 0, ways = 0, size_kb = 0;
		bool full = false;
		bool empty = false;
		if (index < 2) {
			u32 reg = index == 0 ? r5.ecx : r5.edx;
			empty = !reg;
			line = reg & 0xff;
			lines_per_tag = (reg >> 8) & 0xff;
			ways = (reg >> 16) & 0xff;
			size_kb = reg >> 24;
			if (ways == 0xff) {
				full = true;
				ways = 1023;
			}
		} else {
			u32 reg = index == 2 ? r6.ecx : r6.edx;
			u32 code = (reg >> 12) & 0xf;
			empty = code == 0 || code == 9;
			line = reg & 0xff;
			lines_per_tag = (reg >> 8) & 0xf;
			ways = legacy_assoc_ways[code];
			full = code == 15;
			if (index == 2) {
				size_kb = c->cache_size;
			} else {
				size_kb = (reg >> 18) * 512;
				// Several nodes per package share the L3 the leaf describes.
				if (boot_cpu_has(X86_FEATURE_AMD_DCM)) {
					size_kb /= 2;
					ways /= 2;
				}
			}
		}
		if (!empty && line && ways && lines_per_tag) {
			l.eax = legacy_leaf_type[index] | (u32)legacy_leaf_level[index] << 5 | 1u << 8 |
				(full ? 1u << 9 : 0) | (__num_cores_per_package - 1) << 26;
			l.ebx = (line - 1) | (lines_per_tag - 1) << 12 | (ways - 1) << 22;
			l.ecx = size_kb * 1024 / line / ways - 1;
			l.size = size_kb * 1024;
		}
	}
	if (!cache_leaf_type(&l))
		return -EIO;
	*out = l;
	return 0;
}

void amd_cacheinfo_init(struct cpu_info_record *c)
{
	struct cpu_cacheinfo *ci = cacheinfo_of(c);
	if (boot_cpu_has(X86_FEATURE_TOPOEXT))
		ci->num_leaves = cache_leaf_count(c);
	else if (c->extended_cpuid_level > 0x80000005)
		ci->num_leaves = (cpuid_edx(0x80000006) & 0xf000) ? 4 : 3;
}

void hygon_cacheinfo_init(struct cpu_info_record *c)
{
	cacheinfo_of(c)->num_leaves = cache_leaf_count(c);
}

void amd_llc_id_init(struct cpu_info_record *c, u16 die_id)
{
	if (!cpuid_edx(0x80000006))
		return;
	if (c->family <= 0x16) {
		c->topo.llc_id = die_id;
	} else if (c->family == 0x17 && c->model <= 0x1f) {
		c->topo.llc_id = c->topo.apicid >> 3;
	} else {
		u32 count = cache_leaf_count(c);
		struct cache_leaf_regs l;
		if (count && amd_cache_leaf(c, count - 1, &l) == 0)
			c->topo.llc_id = c->topo.apicid >> count_order(cache_leaf_sharing(&l));
	}
}

void hygon_llc_id_init(struct cpu_info_record *c)
{
	if (cpuid_edx(0x80000006))
		c->topo.llc_id = c->topo.apicid >> 3;
}

// Leaf-2 descriptors of caches: type (1 L1i, 2 L1d, 3 L2, 4 L3) and size in KB.
struct cache_descriptor {
	u8 code;
	u8 type;
	u16 size_kb;
};
enum { DESC_L1I = 1, DESC_L1D, DESC_L2, DESC_L3 };
static const struct cache_descriptor cache_descriptors[] = {
	{ 0x06, DESC_L1I, 8 }, { 0x08, DESC_L1I, 16 }, { 0x09, DESC_L1I, 32 }, { 0x30, DESC_L1I, 32 },
	{ 0x0a, DESC_L1D, 8 }, { 0x0c, DESC_L1D, 16 }, { 0x0d, DESC_L1D, 16 }, { 0x0e, DESC_L1D, 24 },
	{ 0x2c, DESC_L1D, 32 }, { 0x60, DESC_L1D, 16 }, { 0x66, DESC_L1D, 8 }, { 0x67, DESC_L1D, 16 },
	{ 0x68, DESC_L1D, 32 },
	{ 0x21, DESC_L2, 256 }, { 0x39, DESC_L2, 128 }, { 0x3a, DESC_L2, 192 }, { 0x3b, DESC_L2, 128 },
	{ 0x3c, DESC_L2, 256 }, { 0x3d, DESC_L2, 384 }, { 0x3e, DESC_L2, 512 }, { 0x3f, DESC_L2, 256 },
	{ 0x41, DESC_L2, 128 }, { 0x42, DESC_L2, 256 }, { 0x43, DESC_L2, 512 }, { 0x44, DESC_L2, 1024 },
	{ 0x45, DESC_L2, 2048 }, { 0x48, DESC_L2, 3072 }, { 0x4e, DESC_L2, 6144 }, { 0x78, DESC_L2, 1024 },
	{ 0x79, DESC_L2, 128 }, { 0x7a, DESC_L2, 256 }, { 0x7b, DESC_L2, 512 }, { 0x7c, DESC_L2, 1024 },
	{ 0x7d, DESC_L2, 2048 }, { 0x7f, DESC_L2, 512 }, { 0x80, DESC_L2, 512 }, { 0x82, DESC_L2, 256 },
	{ 0x83, DESC_L2, 512 }, { 0x84, DESC_L2, 1024 }, { 0x85, DESC_L2, 2048 }, { 0x86, DESC_L2, 512 },
	{ 0x87, DESC_L2, 1024 },
	{ 0x22, DESC_L3, 512 }, { 0x23, DESC_L3, 1024 }, { 0x25, DESC_L3, 2048 }, { 0x29, DESC_L3, 4096 },
	{ 0x46, DESC_L3, 4096 }, { 0x47, DESC_L3, 8192 }, { 0x49, DESC_L3, 4096 }, { 0x4a, DESC_L3, 6144 },
	{ 0x4b, DESC_L3, 8192 }, { 0x4c, DESC_L3, 12288 }, { 0x4d, DESC_L3, 16384 }, { 0xd0, DESC_L3, 512 },
	{ 0xd1, DESC_L3, 1024 }, { 0xd2, DESC_L3, 2048 }, { 0xd6, DESC_L3, 1024 }, { 0xd7, DESC_L3, 2048 },
	{ 0xd8, DESC_L3, 4096 }, { 0xdc, DESC_L3, 2048 }, { 0xdd, DESC_L3, 4096 }, { 0xde, DESC_L3, 8192 },
	{ 0xe2, DESC_L3, 2048 }, { 0xe3, DESC_L3, 4096 }, { 0xe4, DESC_L3, 8192 }, { 0xea, DESC_L3, 12288 },
	{ 0xeb, DESC_L3, 18432 }, { 0xec, DESC_L3, 24576 },
};

// Sums of the descriptor leaf, KB per type (index DESC_*).
static void cache_sizes_from_leaf2(u32 sizes[5])
{
	struct cpuid_regs r = cpuid(2);
	u32 regs[4] = { r.eax, r.ebx, r.ecx, r.edx };
	// AL is the number of times leaf 2 must be read; only 1 is meaningful.
	if ((r.eax & 0xff) != 1)
		return;
	for (u32 &reg : regs) {
		if (reg & 0x80000000)
			reg = 0;
	}
	for (u32 i = 1; i < 16; i++) {
		u8 code = (u8)(regs[i / 4] >> (8 * (i % 4)));
		for (const struct cache_descriptor &d : cache_descriptors) {
			if (d.code == code) {
				sizes[d.type] += d.size_kb;
				break;
			}
		}
	}
}

void intel_cacheinfo_init(struct cpu_info_record *c)
{
	struct cpu_cacheinfo *ci = cacheinfo_of(c);
	u32 l1i = 0, l1d = 0, l2 = 0, l3 = 0;
	u32 l2_id = BAD_APICID, l3_id = BAD_APICID;

	if (c->cpuid_level >= 4 && !ci->num_leaves)
		ci->num_leaves = cache_leaf_count(c);
	if (c->cpuid_level >= 4 && ci->num_leaves) {
		for (u32 i = 0; i < ci->num_leaves; i++) {
			struct cache_leaf_regs l = cache_leaf_from_cpuid(4, i);
			if (!cache_leaf_type(&l))
				continue;
			u32 kb = l.size / 1024;
			u32 shift = (u32)count_order(cache_leaf_sharing(&l));
			u32 id = shift >= 32 ? 0 : c->topo.apicid & ~((1u << shift) - 1);
			switch (cache_leaf_level(&l)) {
			case 1:
				if (cache_leaf_type(&l) == 1)
					l1d = kb;
				else if (cache_leaf_type(&l) == 2)
					l1i = kb;
				break;
			case 2:
				l2 = kb;
				l2_id = id;
				break;
			case 3:
				l3 = kb;
				l3_id = id;
				break;
			default:
				break;
			}
		}
		c->topo.l2c_id = l2_id;
		c->topo.llc_id = l3_id != BAD_APICID ? l3_id : l2_id != BAD_APICID ? l2_id : c->topo.pkg_id;
	} else if (c->cpuid_level >= 2) {
		u32 sizes[5] = {};
		cache_sizes_from_leaf2(sizes);
		l1i = sizes[DESC_L1I];
		l1d = sizes[DESC_L1D];
		l2 = sizes[DESC_L2];
		l3 = sizes[DESC_L3];
		if (c->topo.llc_id == BAD_APICID)
			c->topo.llc_id = c->topo.pkg_id;
	}
	c->cache_size = l3 ? l3 : l2 ? l2 : l1i + l1d;
	if (!l2)
		cache_sizes_from_extended_leaves(c);
}

int cache_level_init(unsigned int cpu)
{
	if (cpu >= NR_CPUS || !per_cpu(cpu_cache_leaves, cpu).num_leaves)
		return -ENOENT;
	return 0;
}

static const struct cpu_info_record *record_of(unsigned int cpu)
{
	return per_cpu_ptr(&cpu_info, cpu);
}

static bool cpu_has_leaves(unsigned int cpu)
{
	return per_cpu(cpu_cache_leaves, cpu).num_leaves != 0;
}

static void shared_map_fill(unsigned int cpu, u32 index, const struct cache_leaf_regs *l, u32 shift)
{
	bool amd = boot_vendor_amd_like();
	const struct cpu_info_record *c = record_of(cpu);
	unsigned int other;

	if (amd && index == 3) {
		// The CPUs that share the last-level cache: same llc_id.
		for_each_online_cpu(other) {
			if (record_of(other)->topo.llc_id != c->topo.llc_id || !cpu_has_leaves(other))
				continue;
			unsigned int peer;
			for_each_online_cpu(peer) {
				if (record_of(peer)->topo.llc_id == c->topo.llc_id)
					cpumask_set_cpu(peer, &per_cpu(cpu_cache_leaves, other).leaves[index].shared_cpu_map);
			}
		}
		return;
	}
	if (amd && boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		u32 n = cache_leaf_sharing(l);
		u32 first = c->topo.apicid - c->topo.apicid % n;
		u32 last = first + n - 1;
		for_each_online_cpu(other) {
			u32 id = record_of(other)->topo.apicid;
			if (id < first || id > last || !cpu_has_leaves(other))
				continue;
			unsigned int peer;
			for_each_online_cpu(peer) {
				u32 pid = record_of(peer)->topo.apicid;
				if (pid >= first && pid <= last)
					cpumask_set_cpu(peer, &per_cpu(cpu_cache_leaves, other).leaves[index].shared_cpu_map);
			}
		}
		return;
	}
	struct cacheinfo *mine = &per_cpu(cpu_cache_leaves, cpu).leaves[index];
	cpumask_set_cpu(cpu, &mine->shared_cpu_map);
	if (!((l->eax >> 14) & 0xfff))
		return;
	for_each_online_cpu(other) {
		if (other == cpu || !cpu_has_leaves(other) ||
		    (record_of(other)->topo.apicid >> shift) != (c->topo.apicid >> shift))
			continue;
		cpumask_set_cpu(other, &mine->shared_cpu_map);
		cpumask_set_cpu(cpu, &per_cpu(cpu_cache_leaves, other).leaves[index].shared_cpu_map);
	}
}

int cache_leaves_populate(unsigned int cpu)
{
	if (cpu >= NR_CPUS)
		return -EIO;
	struct cpu_cacheinfo *ci = per_cpu_ptr(&cpu_cache_leaves, cpu);
	const struct cpu_info_record *c = record_of(cpu);
	bool amd = boot_vendor_amd_like();
	u32 count = ci->num_leaves < CACHE_LEAVES_MAX ? ci->num_leaves : CACHE_LEAVES_MAX;

	for (u32 index = 0; index < count; index++) {
		struct cache_leaf_regs l;
		if (amd) {
			if (amd_cache_leaf(c, index, &l))
				return -EIO;
		} else {
			l = cache_leaf_from_cpuid(4, index);
			if (!cache_leaf_type(&l))
				return -EIO;
		}
		static const u8 generic_type[4] = { CACHE_TYPE_NOCACHE, CACHE_TYPE_DATA, CACHE_TYPE_INST,
						    CACHE_TYPE_UNIFIED };
		u32 shift = (u32)count_order(cache_leaf_sharing(&l));
		struct cacheinfo *leaf = &ci->leaves[index];
		leaf->id = shift >= 32 ? 0 : c->topo.apicid >> shift;
		leaf->type = cache_leaf_type(&l) < 4 ? generic_type[cache_leaf_type(&l)] : CACHE_TYPE_NOCACHE;
		leaf->level = (u8)cache_leaf_level(&l);
		leaf->coherency_line_size = cache_leaf_line_size(&l);
		leaf->number_of_sets = cache_leaf_sets(&l);
		leaf->ways_of_associativity = cache_leaf_ways(&l);
		leaf->physical_line_partition = cache_leaf_partitions(&l);
		leaf->size = l.size;
		leaf->attributes = CACHE_ID;
		// The AMD L3 northbridge record comes with the L3 index-disable support.
		leaf->priv = nullptr;
		shared_map_fill(cpu, index, &l, shift >= 32 ? 31 : shift);
	}
	ci->populated = true;
	return 0;
}
