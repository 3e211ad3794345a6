// Architecture set-up: the boot CPU's identification record, the command line, the firmware
// memory map, the boot-time block allocator and the direct map of low memory.
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/e820.h>
#include <asm/io.h>
#include <asm/mpspec.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/topology.h>
#include <asm/traps.h>
#include <asm/tsc.h>
#include <zantor/jump_label.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/printk.h>
#include <zantor/start.h>

extern "C" char _text[], _end[];

struct cpu_info_record boot_cpu_data;

// The command line as this architecture hands it on (at most 2,047 characters).
static char arch_command_line[COMMAND_LINE_SIZE];

// End of RAM as a page frame number; the page tables and zones are sized from it.
static unsigned long max_pfn;

struct ramdisk_range {
	phys_addr_t start;
	phys_addr_t size;
};

// The RAM disk the boot loader placed, or size 0 when there is none or it does not lie wholly
// below 4 GiB (the block allocator cannot describe it then).
static struct ramdisk_range ramdisk_range_get(void)
{
	u64 start = (u64)boot_params.ramdisk_address_high << 32 | boot_params.hdr.ramdisk_address;
	u64 size = (u64)boot_params.ramdisk_length_high << 32 | boot_params.hdr.ramdisk_length;
	if (!start || !size || size > (u64)~(phys_addr_t)0 || start > (u64)~(phys_addr_t)0 - size + 1)
		return {0, 0};
	return {(phys_addr_t)start, (phys_addr_t)size};
}

// What start-up already occupies: "mem=" may not cut below its end.
static void memory_in_use_note(void)
{
	u64 end = virt_to_phys(_end);
	struct ramdisk_range rd = ramdisk_range_get();
	if (rd.size && (u64)rd.start + rd.size > end)
		end = (u64)rd.start + rd.size;
	e820_in_use_end_set(end);
}

static void memory_reserve_in_use(void)
{
	phys_addr_t text = virt_to_phys(_text), end = virt_to_phys(_end);
	struct ramdisk_range rd = ramdisk_range_get();
	// Page 0 holds the firmware's interrupt vectors and data area.
	if (memblock_reserve(0, PAGE_SIZE) || memblock_reserve(text, end - text) ||
	    (rd.size && memblock_reserve(rd.start, rd.size)))
		pr_err("memblock: cannot reserve the memory start-up uses\n");
}

void arch_setup(char **cmdline)
{
	__builtin_memcpy(arch_command_line, boot_cmdline_buffer, COMMAND_LINE_SIZE);
	arch_command_line[COMMAND_LINE_SIZE - 1] = '\0';
	// Warning sites, safe MSR reads and faults are survivable from here on.
	idt_setup_early_traps();
	cpu_identify_early(arch_command_line);
	lapic_x2apic_check();
	apic_static_calls_init();
	e820_memory_setup();
	memory_in_use_note();
	// Early option handlers may switch static keys.
	static_key_initialized = true;
	early_options_parse();
	e820_finish_parsing();
	max_pfn = e820_end_of_ram_pfn();
	e820_memblock_setup();
	memory_reserve_in_use();
	reserve_mem_apply();
	direct_map_init((u64)max_pfn << PAGE_SHIFT);
	// The MP table is the firmware's processor and interrupt description read until the ACPI
	// tables are; the possible CPUs follow from the processors it registered.
	mp_table_scan();
	mp_table_alloc_new();
	acpi_boot_table_init();
	(void)acpi_boot_early_init();
	mp_table_read(true);
	(void)acpi_boot_full_init();
	mp_table_read(false);
	lapic_map_registers();
	topology_limit_possible_early();
	topology_finish_possible_cpus();
	e820_setup_pci_gap();
	tsc_setup_early();
	*cmdline = arch_command_line;
}
