// CPU topology: decomposition of each CPU's APIC ID from CPUID (legacy leaves 1 and 4, or the
// extended leaves 0x1f, 0x80000026 and 0xb), the system-wide domain shifts taken from the boot
// CPU, and the start-up registration of the APIC IDs that firmware lists.
#define pr_fmt(fmt) "CPU topo: " fmt
#include <asm/msr.h>
#include <asm/topology.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/printk.h>

#include "cpu.h"

struct x86_topology_system x86_topo_system;
unsigned int __max_logical_packages = 1;
unsigned int __max_dies_per_package = 1;
unsigned int __max_threads_per_core = 1;
unsigned int __num_cores_per_package = 1;
unsigned int __num_threads_per_package = 1;
unsigned int __amd_nodes_per_pkg = 1;
DEFINE_EARLY_PER_CPU(u32, x86_cpu_to_apicid, BAD_APICID);
DEFINE_EARLY_PER_CPU(u32, x86_cpu_to_acpiid, BAD_APICID);
struct cpumask __cpu_primary_thread_mask;
struct topology_platform topology_platform;

constexpr u32 APIC_MAP_WORDS = (TOPO_MAX_APICID + 1) / 32;

// Registration state. Start-up and the hot-plug paths change it, serialized by hot-plug.
struct topology_registry {
	u32 assigned_cpus;      // CPU numbers handed out; CPU 0 is the boot CPU's
	u32 hotplug_cpus;
	u32 rejected_cpus;
	u32 boot_apic_id;
	u32 real_bsp_apic_id;   // BAD_APICID: not decided yet
	u32 cpu_to_apic_table[NR_CPUS];
	u32 present_apic_map[APIC_MAP_WORDS];
	u32 apic_maps[TOPO_MAX_DOMAIN][APIC_MAP_WORDS];
};

static constexpr topology_registry topology_registry_initial()
{
	topology_registry r{};
	r.assigned_cpus = 1;
	r.boot_apic_id = BAD_APICID;
	r.real_bsp_apic_id = BAD_APICID;
	for (u32 &id : r.cpu_to_apic_table)
		id = BAD_APICID;
	return r;
}

static constinit topology_registry topo_info = topology_registry_initial();
static unsigned int possible_cpus_cap = NR_CPUS;

static struct {
	bool unknown_type;
	bool apic_mismatch;
	bool smt_fixup;
	bool topoext;
	bool id_limit;
	bool cpu_limit;
} topo_once;

void topology_state_reset(void)
{
	topo_info = topology_registry_initial();
	__builtin_memset(&topo_once, 0, sizeof(topo_once));
	__builtin_memset(&x86_topo_system, 0, sizeof(x86_topo_system));
	__builtin_memset(&topology_platform, 0, sizeof(topology_platform));
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		early_per_cpu(x86_cpu_to_apicid, cpu) = BAD_APICID;
		early_per_cpu(x86_cpu_to_acpiid, cpu) = BAD_APICID;
	}
	cpumask_clear(&__cpu_primary_thread_mask);
	possible_cpus_cap = NR_CPUS;
	__max_logical_packages = __max_dies_per_package = __max_threads_per_core = 1;
	__num_cores_per_package = __num_threads_per_package = __amd_nodes_per_pkg = 1;
}

static int count_order(u32 n)
{
	if (!n)
		return -1;
	int order = fls(n) - 1;
	return (n & (n - 1)) ? order + 1 : order;
}

static bool apic_map_test(const u32 *map, u32 id)
{
	return id <= TOPO_MAX_APICID && ((map[id / 32] >> (id % 32)) & 1);
}
static void apic_map_set(u32 *map, u32 id) { map[id / 32] |= 1u << (id % 32); }
static void apic_map_clear(u32 *map, u32 id) { map[id / 32] &= ~(1u << (id % 32)); }

// Set IDs of map in [first, last).
static unsigned int apic_map_count(const u32 *map, u32 first, u32 last)
{
	unsigned int n = 0;
	for (u32 id = first; id < last && id <= TOPO_MAX_APICID; id++)
		n += apic_map_test(map, id);
	return n;
}

// The ID with the bits below level cleared (SMT: the ID itself).
static u32 apic_id_at_level(u32 apicid, unsigned int level)
{
	if (level == TOPO_SMT_DOMAIN)
		return apicid;
	u32 shift = x86_topo_system.domain_shift[level - 1];
	return shift >= 32 ? 0 : apicid & ~((1u << shift) - 1);
}

// Sets one domain and, until a later level says otherwise, every domain above it.
static void topology_update_dom(struct topo_scan *tscan, unsigned int dom, u32 shift, u32 ncpus)
{
	for (unsigned int d = dom; d < TOPO_MAX_DOMAIN; d++) {
		tscan->domain_shift[d] = shift;
		tscan->domain_cpus[d] = ncpus;
	}
}

static void topology_parse_legacy(struct topo_scan *tscan)
{
	struct cpu_info_record *c = tscan->c;
	u32 cores = 1;
	int core_shift = 0;
	if (c->cpuid_level >= 4) {
		u32 eax = cpuid_count(4, 0).eax;
		if (eax & 0x1f) {
			cores = (eax >> 26) + 1;
			core_shift = count_order(cores);
		}
	}
	if (!cpu_feature_test(c, X86_FEATURE_HT))
		return;
	if (WARN_ON_ONCE(tscan->leaf1_count_shift < core_shift))
		return;
	u32 smt_shift = (u32)(tscan->leaf1_count_shift - core_shift);
	topology_update_dom(tscan, TOPO_SMT_DOMAIN, smt_shift, 1u << smt_shift);
	topology_update_dom(tscan, TOPO_CORE_DOMAIN, (u32)tscan->leaf1_count_shift, cores << smt_shift);
}

// CPUID level type → domain, per extended leaf; -1: unknown type.
static int topology_leaf_domain(u32 leaf, u32 type)
{
	static const s8 leaf_b_1f[] = { -1, TOPO_SMT_DOMAIN, TOPO_CORE_DOMAIN, TOPO_MODULE_DOMAIN,
					TOPO_TILE_DOMAIN, TOPO_DIE_DOMAIN, TOPO_DIEGRP_DOMAIN };
	static const s8 leaf_amd[] = { -1, TOPO_SMT_DOMAIN, TOPO_CORE_DOMAIN, TOPO_TILE_DOMAIN,
				       TOPO_DIE_DOMAIN };
	if (leaf == 0xb)
		return type == 1 || type == 2 ? leaf_b_1f[type] : -1;
	if (leaf == 0x1f)
		return type < ARRAY_SIZE(leaf_b_1f) ? leaf_b_1f[type] : -1;
	return type < ARRAY_SIZE(leaf_amd) ? leaf_amd[type] : -1;
}

// Firmware that never ends the subleaf list must not hang the boot: far more subleaves than
// domains exist are never read.
static constexpr u32 TOPO_MAX_SUBLEAVES = 64;

static bool topology_parse_leaf(struct topo_scan *tscan, u32 leaf)
{
	struct cpu_info_record *c = tscan->c;
	int prev = -1;
	u32 sl;
	for (sl = 0; sl < TOPO_MAX_SUBLEAVES; sl++) {
		struct cpuid_regs r = cpuid_count(leaf, sl);
		u32 ncpus = r.ebx & 0xffff;
		u32 type = (r.ecx >> 8) & 0xff;
		if (!ncpus || !type)
			break;
		int dom = topology_leaf_domain(leaf, type);
		if (dom < 0) {
			if (!topo_once.unknown_type) {
				topo_once.unknown_type = true;
				_printk(KERN_ERR "Topology: leaf 0x%x:%d Unknown domain type %u\n", leaf, (int)sl, type);
			}
			dom = prev + 1;
		}
		// The package is the level above every level a leaf can describe.
		if (dom >= TOPO_PKG_DOMAIN)
			break;
		if (!sl) {
			c->topo.initial_apicid = r.edx;
		} else if (r.edx != c->topo.initial_apicid && !topo_once.apic_mismatch) {
			topo_once.apic_mismatch = true;
			_printk(KERN_WARNING "[Firmware Bug]: CPUID leaf 0x%x subleaf %d APIC ID mismatch %x != %x\n",
				leaf, (int)sl, c->topo.initial_apicid, r.edx);
		}
		topology_update_dom(tscan, (unsigned int)dom, r.eax & 0x1f, ncpus);
		prev = dom;
	}
	if (!sl)
		return false;
	if (!tscan->domain_shift[TOPO_SMT_DOMAIN] && tscan->domain_cpus[TOPO_SMT_DOMAIN] > 1) {
		if (!topo_once.smt_fixup) {
			topo_once.smt_fixup = true;
			_printk(KERN_WARNING "[Firmware Bug]: CPUID leaf 0x%x subleaf 0 has shift level 0 but %u CPUs. Fixing it up.\n",
				leaf, tscan->domain_cpus[TOPO_SMT_DOMAIN]);
		}
		tscan->domain_shift[TOPO_SMT_DOMAIN] = (u32)count_order(tscan->domain_cpus[TOPO_SMT_DOMAIN]);
	}
	feature_set(c, X86_FEATURE_XTOPOLOGY);
	return true;
}

static bool topology_parse_extended(struct topo_scan *tscan)
{
	struct cpu_info_record *c = tscan->c;
	if (c->cpuid_level >= 0x1f && topology_parse_leaf(tscan, 0x1f))
		return true;
	if (c->extended_cpuid_level >= 0x80000026 && topology_parse_leaf(tscan, 0x80000026))
		return true;
	return c->cpuid_level >= 0xb && topology_parse_leaf(tscan, 0xb);
}

// Family 0x15 firmware may hide the topology extensions; they are re-enabled where the
// enable bit (54 of the extended-features MSR) sticks.
static void topology_amd_topoext_reenable(struct cpu_info_record *c)
{
	if (c->family != 0x15 || c->model < 0x10 || c->model > 0x6f ||
	    cpu_feature_test(c, X86_FEATURE_TOPOEXT))
		return;
	u64 v;
	if (rdmsr_safe(MSR_AMD64_CPUID_EXT_FEATURES, &v))
		return;
	if (!(v & (1ull << 54)) &&
	    (wrmsr_safe(MSR_AMD64_CPUID_EXT_FEATURES, v | (1ull << 54)) ||
	     rdmsr_safe(MSR_AMD64_CPUID_EXT_FEATURES, &v)))
		return;
	if (!(v & (1ull << 54)))
		return;
	feature_set(c, X86_FEATURE_TOPOEXT);
	if (!topo_once.topoext) {
		topo_once.topoext = true;
		_printk(KERN_INFO "[Firmware Info]: CPU: Re-enabling disabled Topology Extensions Support.\n");
	}
}

// The vendor topology leaves come with the AMD support; until then the legacy leaves serve.
static void topology_parse_amd(struct topo_scan *tscan)
{
	struct cpu_info_record *c = tscan->c;
	topology_amd_topoext_reenable(c);
	topology_parse_legacy(tscan);
	if (c->topo.llc_id == BAD_APICID)
		c->topo.llc_id = c->topo.initial_apicid >> tscan->domain_shift[TOPO_CORE_DOMAIN];
	if (tscan->amd_nodes_per_pkg > 1)
		feature_set(c, X86_FEATURE_AMD_DCM);
}

void topology_probe(struct topo_scan *tscan, bool early)
{
	struct cpu_info_record *c = tscan->c;
	__builtin_memset(&c->topo, 0, sizeof(c->topo));
	c->topo.cu_id = BAD_APICID;
	c->topo.llc_id = BAD_APICID;
	c->topo.l2c_id = BAD_APICID;
	c->topo.cpu_type = 2;
	for (unsigned int d = 0; d < TOPO_MAX_DOMAIN; d++) {
		tscan->domain_shift[d] = 0;
		tscan->domain_cpus[d] = 1;
	}
	tscan->leaf1_count_shift = -1;
	tscan->amd_nodes_per_pkg = 1;
	tscan->amd_node_id = 0;

	if (c->cpuid_level < 1)
		return;
	u32 ebx = cpuid_ebx(1);
	c->topo.initial_apicid = ebx >> 24;
	// The local APIC driver reads the live ID; until it exists, CPUID's is the one we have.
	c->topo.apicid = c->topo.initial_apicid;
	(void)early;
	tscan->leaf1_count_shift = count_order((ebx >> 16) & 0xff);

	switch (c->vendor) {
	case X86_VENDOR_AMD:
	case X86_VENDOR_HYGON:
		topology_parse_amd(tscan);
		break;
	case X86_VENDOR_INTEL:
		if (!topology_parse_extended(tscan))
			topology_parse_legacy(tscan);
		if (c->cpuid_level >= 0x1a)
			c->topo.cpu_type = cpuid_eax(0x1a);
		break;
	default:
		topology_parse_legacy(tscan);
		break;
	}
}

static u32 low_bits_mask(u32 shift)
{
	return shift >= 32 ? ~0u : (1u << shift) - 1;
}

void topology_set_ids(struct topo_scan *tscan, bool early)
{
	struct cpu_info_record *c = tscan->c;
	u32 apicid = c->topo.apicid;
	c->topo.pkg_id = tscan->domain_shift[TOPO_DIEGRP_DOMAIN] >= 32 ? 0 : apicid >> tscan->domain_shift[TOPO_DIEGRP_DOMAIN];
	c->topo.die_id = tscan->domain_shift[TOPO_TILE_DOMAIN] >= 32 ? 0 : apicid >> tscan->domain_shift[TOPO_TILE_DOMAIN];
	if (!early) {
		c->topo.logical_pkg_id = (u32)topology_get_logical_id(apicid, TOPO_PKG_DOMAIN);
		c->topo.logical_die_id = (u32)topology_get_logical_id(apicid, TOPO_DIE_DOMAIN);
		c->topo.logical_core_id = (u32)topology_get_logical_id(apicid, TOPO_CORE_DOMAIN);
	}
	u32 smt = tscan->domain_shift[TOPO_SMT_DOMAIN];
	c->topo.core_id = smt >= 32 ? 0 : (apicid & low_bits_mask(tscan->domain_shift[TOPO_PKG_DOMAIN])) >> smt;
	c->topo.amd_node_id = tscan->amd_node_id;
}

void topology_check_cpu(struct cpu_info_record *c)
{
	struct topo_scan tscan = { .c = c };
	topology_probe(&tscan, false);
	unsigned int cpu = c->cpu_index;
	if (c->topo.initial_apicid != c->topo.apicid)
		_printk(KERN_ERR "[Firmware Bug]: CPU%4u: APIC ID mismatch. CPUID: 0x%04x APIC: 0x%04x\n",
			cpu, c->topo.initial_apicid, c->topo.apicid);
	if (cpu < NR_CPUS && c->topo.apicid != topo_info.cpu_to_apic_table[cpu])
		_printk(KERN_ERR "[Firmware Bug]: CPU%4u: APIC ID mismatch. Firmware: 0x%04x APIC: 0x%04x\n",
			cpu, topo_info.cpu_to_apic_table[cpu], c->topo.apicid);
	for (unsigned int d = 0; d < TOPO_MAX_DOMAIN; d++) {
		if (tscan.domain_shift[d] != x86_topo_system.domain_shift[d])
			_printk(KERN_ERR "[Firmware Bug]: CPU%d: Topology domain %u shift %u != %u\n",
				(int)cpu, d, tscan.domain_shift[d], x86_topo_system.domain_shift[d]);
	}
	topology_set_ids(&tscan, false);
}

void topology_init_boot_cpu(struct cpu_info_record *c)
{
	struct topo_scan tscan = { .c = c };
	topology_probe(&tscan, true);
	for (unsigned int d = 0; d < TOPO_MAX_DOMAIN; d++) {
		x86_topo_system.domain_shift[d] = tscan.domain_shift[d];
		u32 below = d ? tscan.domain_shift[d - 1] : 0;
		u32 diff = tscan.domain_shift[d] >= below ? tscan.domain_shift[d] - below : 0;
		x86_topo_system.domain_size[d] = diff >= 32 ? 0 : 1u << diff;
	}
	topology_set_ids(&tscan, true);
	__amd_nodes_per_pkg = tscan.amd_nodes_per_pkg;
}

int topology_get_logical_id(u32 apicid, enum x86_topology_domain level)
{
	if (apicid > TOPO_MAX_APICID)
		return -ERANGE;
	u32 id = apic_id_at_level(apicid, level);
	if (!apic_map_test(topo_info.apic_maps[level], id))
		return -ENODEV;
	return (int)apic_map_count(topo_info.apic_maps[level], 0, id);
}

unsigned int topology_count_units(u32 apicid, enum x86_topology_domain unit,
				  enum x86_topology_domain containing)
{
	if (apicid > TOPO_MAX_APICID || !apic_map_test(topo_info.apic_maps[TOPO_SMT_DOMAIN], apicid))
		return 0;
	if (unit >= containing)
		return unit == containing ? 1 : 0;
	u32 first = apic_id_at_level(apicid, containing);
	u32 shift = x86_topo_system.domain_shift[containing - 1];
	u32 last = shift > 8 ? TOPO_MAX_APICID + 1 : first + (1u << shift);
	return apic_map_count(topo_info.apic_maps[unit], first, last);
}

static void topology_record_apic(u32 apicid, u32 acpi_id, bool present)
{
	if (present) {
		apic_map_set(topo_info.present_apic_map, apicid);
		unsigned int cpu;
		if (apicid == topo_info.boot_apic_id) {
			cpu = 0;
		} else {
			for (cpu = 0; cpu < topo_info.assigned_cpus; cpu++) {
				if (topo_info.cpu_to_apic_table[cpu] == apicid)
					break;
			}
			if (cpu == topo_info.assigned_cpus)
				cpu = topo_info.assigned_cpus++;
		}
		topo_info.cpu_to_apic_table[cpu] = apicid;
		early_per_cpu(x86_cpu_to_apicid, cpu) = apicid;
		early_per_cpu(x86_cpu_to_acpiid, cpu) = acpi_id;
		cpumask_set_cpu(cpu, &__cpu_present_mask);
	} else {
		topo_info.hotplug_cpus++;
	}
	for (unsigned int level = 0; level < TOPO_MAX_DOMAIN; level++)
		apic_map_set(topo_info.apic_maps[level], apic_id_at_level(apicid, level));
}

void topology_enumerate_boot_apic(u32 apicid)
{
	WARN_ON_ONCE(topo_info.boot_apic_id != BAD_APICID);
	if (apicid > TOPO_MAX_APICID)
		return;
	topo_info.boot_apic_id = apicid;
	topology_record_apic(apicid, 0xffffffff, true);
}

// The APICBASE BSP flag exists from family 6 on; 1: set, 0: clear, -1: no such register.
static int apicbase_bsp_flag(void)
{
	if (boot_cpu_data.family < 6)
		return -1;
	u64 v;
	if (rdmsr_safe(MSR_IA32_APICBASE, &v))
		return -1;
	return (v >> 8) & 1;
}

static void firmware_order_warn(void)
{
	pr_warn("[Firmware Bug]: APIC enumeration order not specification compliant\n");
}

// The first firmware entry tells whether this kernel was started on the real boot processor.
// Returns false when the entry must not be registered.
static bool topology_check_real_bsp(u32 apicid)
{
	int bsp = apicbase_bsp_flag();
	if (apicid == topo_info.boot_apic_id) {
		if (bsp != 0) {
			topo_info.real_bsp_apic_id = apicid;
			return true;
		}
		pr_warn("Enumerated BSP APIC %x is not marked in APICBASE MSR\n", apicid);
		pr_warn("Assuming crash kernel. Limiting to one CPU to prevent machine INIT\n");
		nr_cpu_ids = 1;
		firmware_order_warn();
		return true;
	}
	pr_warn("Boot CPU APIC ID not the first enumerated APIC ID: %x != %x\n",
		topo_info.boot_apic_id, apicid);
	if (bsp == 1) {
		topo_info.real_bsp_apic_id = topo_info.boot_apic_id;
		firmware_order_warn();
		return true;
	}
	// A crash kernel: the processor listed first is the real boot CPU, which must never
	// receive INIT.
	pr_warn("Crash kernel detected. Disabling real BSP to prevent machine INIT\n");
	topo_info.rejected_cpus++;
	topo_info.real_bsp_apic_id = apicid;
	return false;
}

void topology_enumerate_apic(u32 apicid, u32 acpi_id, bool present)
{
	if (apicid > TOPO_MAX_APICID) {
		if (!topo_once.id_limit) {
			topo_once.id_limit = true;
			pr_err("APIC ID %x exceeds kernel limit of: %x\n", apicid, TOPO_MAX_APICID);
		}
		topo_info.rejected_cpus++;
		return;
	}
	if (topo_info.real_bsp_apic_id == BAD_APICID && !topology_check_real_bsp(apicid))
		return;
	if (apicid != topo_info.boot_apic_id && topo_info.assigned_cpus >= nr_cpu_ids) {
		if (!topo_once.cpu_limit) {
			topo_once.cpu_limit = true;
			pr_warn("CPU limit of %d reached. Ignoring further CPUs\n", (int)nr_cpu_ids);
		}
		topo_info.rejected_cpus++;
		return;
	}
	topology_record_apic(apicid, acpi_id, present);
}

void topology_limit_possible_early(void)
{
	unsigned int possible = nr_cpu_ids;
	if (topology_platform.smp_disabled || topology_platform.lapic_disabled)
		possible = 1;
	if (possible > possible_cpus_cap)
		possible = possible_cpus_cap;
	if (possible < nr_cpu_ids) {
		pr_info("Limiting to %u possible CPUs\n", possible);
		nr_cpu_ids = possible;
	}
}

void topology_finish_possible_cpus(void)
{
	unsigned int assigned = topo_info.assigned_cpus;
	unsigned int total = assigned + topo_info.hotplug_cpus;
	unsigned int allowed = 1;

	if (topo_info.boot_apic_id == BAD_APICID)
		topology_enumerate_boot_apic(0);
	if (topology_platform.smp_config_found && !topology_platform.lapic_disabled) {
		if (WARN_ON_ONCE(assigned > nr_cpu_ids))
			assigned = nr_cpu_ids;
		allowed = total < nr_cpu_ids ? total : nr_cpu_ids;
	}
	if (total > allowed)
		pr_warn("%u possible CPUs exceed the limit of %u\n", total, allowed);

	assigned = assigned < allowed ? assigned : allowed;
	unsigned int slots = allowed - assigned;
	topo_info.assigned_cpus = assigned;
	topo_info.hotplug_cpus = slots;
	nr_cpu_ids = allowed;

	__max_logical_packages = apic_map_count(topo_info.apic_maps[TOPO_PKG_DOMAIN], 0, TOPO_MAX_APICID + 1);
	unsigned int dies = apic_map_count(topo_info.apic_maps[TOPO_DIE_DOMAIN], 0, TOPO_MAX_APICID + 1);
	int order = count_order(dies) - count_order(__max_logical_packages);
	__max_dies_per_package = 1u << (order > 0 ? order : 0);
	pr_info("Max. logical packages: %3u\n", __max_logical_packages);
	pr_info("Max. logical dies:     %3u\n", dies);
	pr_info("Max. dies per package: %3u\n", __max_dies_per_package);

	unsigned int threads = apic_map_count(topo_info.apic_maps[TOPO_SMT_DOMAIN], 0, TOPO_MAX_APICID + 1);
	unsigned int cores = apic_map_count(topo_info.apic_maps[TOPO_CORE_DOMAIN], 0, TOPO_MAX_APICID + 1);
	__max_threads_per_core = cores ? (threads + cores - 1) / cores : 1;
	pr_info("Max. threads per core: %3u\n", __max_threads_per_core);

	u32 first = 0;
	while (first < TOPO_MAX_APICID && !apic_map_test(topo_info.apic_maps[TOPO_SMT_DOMAIN], first))
		first++;
	__num_cores_per_package = topology_count_units(first, TOPO_CORE_DOMAIN, TOPO_PKG_DOMAIN);
	__num_threads_per_package = topology_count_units(first, TOPO_SMT_DOMAIN, TOPO_PKG_DOMAIN);
	pr_info("Num. cores per package:   %3u\n", __num_cores_per_package);
	pr_info("Num. threads per package: %3u\n", __num_threads_per_package);

	pr_info("Allowing %u present CPUs plus %u hotplug CPUs\n", assigned, slots);
	if (topo_info.rejected_cpus)
		pr_info("Rejected CPUs %u\n", topo_info.rejected_cpus);

	cpumask_copy(&__cpu_present_mask, cpumask_of(0));
	cpumask_copy(&__cpu_possible_mask, cpumask_of(0));

	for (u32 id = 0; id <= TOPO_MAX_APICID && slots; id++) {
		if (!apic_map_test(topo_info.apic_maps[TOPO_SMT_DOMAIN], id) ||
		    apic_map_test(topo_info.present_apic_map, id))
			continue;
		topo_info.cpu_to_apic_table[topo_info.assigned_cpus++] = id;
		slots--;
	}

	for (unsigned int cpu = 0; cpu < allowed && cpu < NR_CPUS; cpu++) {
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
		u32 apicid = topo_info.cpu_to_apic_table[cpu];
		if (apicid == BAD_APICID)
			continue;
		if (!(apicid & (__max_threads_per_core - 1)))
			cpumask_set_cpu(cpu, &__cpu_primary_thread_mask);
		if (apic_map_test(topo_info.present_apic_map, apicid))
			cpumask_set_cpu(cpu, &__cpu_present_mask);
		else
			cpumask_clear_cpu(cpu, &__cpu_present_mask);
	}
}

void topology_reset_to_boot_cpu(void)
{
	cpumask_copy(&__cpu_present_mask, cpumask_of(0));
	cpumask_copy(&__cpu_possible_mask, cpumask_of(0));
	__builtin_memset(topo_info.present_apic_map, 0, sizeof(topo_info.present_apic_map));
	if (topo_info.boot_apic_id != BAD_APICID)
		apic_map_set(topo_info.present_apic_map, topo_info.boot_apic_id);
}

int topology_add_apic_late(u32 apicid, u32 acpi_id)
{
	if (apicid > TOPO_MAX_APICID)
		return -EINVAL;
	if (!apic_map_test(topo_info.apic_maps[TOPO_SMT_DOMAIN], apicid))
		return -ENODEV;
	unsigned int cpu;
	for (cpu = 0; cpu < topo_info.assigned_cpus && cpu < NR_CPUS; cpu++) {
		if (topo_info.cpu_to_apic_table[cpu] == apicid)
			break;
	}
	if (cpu == topo_info.assigned_cpus || cpu >= NR_CPUS)
		return -ENOSPC;
	apic_map_set(topo_info.present_apic_map, apicid);
	early_per_cpu(x86_cpu_to_apicid, cpu) = apicid;
	early_per_cpu(x86_cpu_to_acpiid, cpu) = acpi_id;
	cpumask_set_cpu(cpu, &__cpu_present_mask);
	if (!(apicid & (__max_threads_per_core - 1)))
		cpumask_set_cpu(cpu, &__cpu_primary_thread_mask);
	return (int)cpu;
}

void topology_remove_apic_late(unsigned int cpu)
{
	if (cpu >= NR_CPUS || topo_info.cpu_to_apic_table[cpu] == BAD_APICID)
		return;
	early_per_cpu(x86_cpu_to_apicid, cpu) = BAD_APICID;
	apic_map_clear(topo_info.present_apic_map, topo_info.cpu_to_apic_table[cpu]);
	cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

int topology_primary_thread_cpu(unsigned int cpu)
{
	if (cpu >= NR_CPUS)
		return -ENODEV;
	u32 shift = x86_topo_system.domain_shift[TOPO_SMT_DOMAIN];
	u32 primary = early_per_cpu(x86_cpu_to_apicid, cpu) & ~low_bits_mask(shift);
	for (unsigned int i = 0; i < topo_info.assigned_cpus && i < NR_CPUS; i++) {
		if (topo_info.cpu_to_apic_table[i] == primary)
			return (int)i;
	}
	return -ENODEV;
}

enum cpu_core_kind cpu_core_type(const struct cpu_info_record *c)
{
	u32 type = c->topo.cpu_type;
	if (c->vendor == X86_VENDOR_INTEL) {
		switch (type >> 24) {
		case 0x20: return CPU_CORE_EFFICIENCY;
		case 0x40: return CPU_CORE_PERFORMANCE;
		default:   return CPU_CORE_UNKNOWN;
		}
	}
	if (c->vendor == X86_VENDOR_AMD) {
		switch (type >> 28) {
		case 0:  return CPU_CORE_PERFORMANCE;
		case 1:  return CPU_CORE_EFFICIENCY;
		default: return CPU_CORE_UNKNOWN;
		}
	}
	return CPU_CORE_UNKNOWN;
}

const char *cpu_core_type_name(enum cpu_core_kind kind)
{
	switch (kind) {
	case CPU_CORE_PERFORMANCE: return "performance";
	case CPU_CORE_EFFICIENCY:  return "efficiency";
	default:                   return "unknown";
	}
}

int __init possible_cpus_setup(char *arg)
{
	unsigned int n;
	if (!arg || kstrtouint(arg, 0, &n))
		return -EINVAL;
	possible_cpus_cap = n;
	return 0;
}
early_param("possible_cpus", possible_cpus_setup);
