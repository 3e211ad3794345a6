// CPU topology: the decomposition of each CPU's APIC ID into thread, core, module, tile, die,
// die group and package, the system-wide domain sizes, and the start-up registration of the
// APIC IDs that firmware lists, which decides the present and possible CPUs.
#pragma once

#include <asm/processor.h>
#include <zantor/cpumask.h>
#include <zantor/percpu.h>
#include <zantor/types.h>

enum x86_topology_domain {
	TOPO_SMT_DOMAIN,
	TOPO_CORE_DOMAIN,
	TOPO_MODULE_DOMAIN,
	TOPO_TILE_DOMAIN,
	TOPO_DIE_DOMAIN,
	TOPO_DIEGRP_DOMAIN,
	TOPO_PKG_DOMAIN,
	TOPO_MAX_DOMAIN,
};

// APIC IDs above this are refused; this value also means "no APIC ID".
constexpr u32 TOPO_MAX_APICID = 255;
constexpr u32 BAD_APICID = 0xff;

struct x86_topology_system {
	u32 domain_shift[TOPO_MAX_DOMAIN];  // APIC ID bits below the next domain level
	u32 domain_size[TOPO_MAX_DOMAIN];    // instances of a domain in the next level up
};
extern struct x86_topology_system x86_topo_system;

// One scan of one CPU (on the stack).
struct topo_scan {
	struct cpu_info_record *c;
	u32 domain_shift[TOPO_MAX_DOMAIN];
	u32 domain_cpus[TOPO_MAX_DOMAIN];
	int leaf1_count_shift;            // count order of CPUID 1 EBX[23:16], -1 when 0
	u16 amd_nodes_per_pkg;
	u16 amd_node_id;
};

extern unsigned int __max_logical_packages;
extern unsigned int __max_dies_per_package;
extern unsigned int __max_threads_per_core;
extern unsigned int __num_cores_per_package;
extern unsigned int __num_threads_per_package;
extern unsigned int __amd_nodes_per_pkg;
DECLARE_EARLY_PER_CPU(u32, x86_cpu_to_apicid);
DECLARE_EARLY_PER_CPU(u32, x86_cpu_to_acpiid);
extern struct cpumask __cpu_primary_thread_mask;

// What start-up tells the registration about the platform (set by the SMP configuration
// readers, the local APIC set-up and the "maxcpus"/"nosmp" handling).
struct topology_platform {
	bool smp_config_found;
	bool lapic_disabled;
	bool smp_disabled;      // "maxcpus=0" or "nosmp"
};
extern struct topology_platform topology_platform;

void topology_probe(struct topo_scan *tscan, bool early);
void topology_set_ids(struct topo_scan *tscan, bool early);
void topology_check_cpu(struct cpu_info_record *c);
void topology_init_boot_cpu(struct cpu_info_record *c);

// Logical ID of apicid at a domain level, -ERANGE (ID above 255) or -ENODEV (not registered).
[[nodiscard]] int topology_get_logical_id(u32 apicid, enum x86_topology_domain level);
unsigned int topology_count_units(u32 apicid, enum x86_topology_domain unit,
				  enum x86_topology_domain containing);
[[nodiscard]] int topology_add_apic_late(u32 apicid, u32 acpi_id);
void topology_remove_apic_late(unsigned int cpu);
[[nodiscard]] int topology_primary_thread_cpu(unsigned int cpu);

// Start-up registration, in this order: the boot CPU's APIC, the early limit, the firmware's
// processor entries, then the possible CPUs.
void topology_enumerate_boot_apic(u32 apicid);
void topology_enumerate_apic(u32 apicid, u32 acpi_id, bool present);
void topology_limit_possible_early(void);
void topology_finish_possible_cpus(void);
void topology_reset_to_boot_cpu(void);

enum cpu_core_kind { CPU_CORE_PERFORMANCE, CPU_CORE_EFFICIENCY, CPU_CORE_UNKNOWN };
enum cpu_core_kind cpu_core_type(const struct cpu_info_record *c);
const char *cpu_core_type_name(enum cpu_core_kind kind);
