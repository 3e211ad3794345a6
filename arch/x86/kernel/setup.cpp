// Architecture set-up: the boot CPU's identification record and the command line.
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/topology.h>
#include <asm/traps.h>
#include <zantor/jump_label.h>
#include <zantor/start.h>

struct cpu_info_record boot_cpu_data;

// The command line as this architecture hands it on (at most 2,047 characters).
static char arch_command_line[COMMAND_LINE_SIZE];

void arch_setup(char **cmdline)
{
	__builtin_memcpy(arch_command_line, boot_cmdline_buffer, COMMAND_LINE_SIZE);
	arch_command_line[COMMAND_LINE_SIZE - 1] = '\0';
	// Warning sites, safe MSR reads and faults are survivable from here on.
	idt_setup_early_traps();
	cpu_identify_early(arch_command_line);
	// Early option handlers may switch static keys.
	static_key_initialized = true;
	early_options_parse();
	// No firmware processor tables are read yet: the boot CPU is the one possible CPU.
	topology_limit_possible_early();
	topology_finish_possible_cpus();
	*cmdline = arch_command_line;
}
