// Processors the ACPI core adds or removes at run time, handed to the topology registry.
#include <asm/acpi.h>
#include <asm/topology.h>
#include <zantor/printk.h>

int acpi_map_cpu(void *, u32 apicid, u32 acpi_id, int *pcpu)
{
	int cpu = topology_add_apic_late(apicid, acpi_id);
	if (cpu < 0) {
		pr_info("ACPI: Unable to map lapic to logical cpu number\n");
		return cpu;
	}
	// The CPU's node comes from the ACPI namespace once it exists; until then every CPU is
	// on node 0, which needs no recording.
	*pcpu = cpu;
	return 0;
}

int acpi_unmap_cpu(int cpu)
{
	topology_remove_apic_late((unsigned int)cpu);
	return 0;
}
