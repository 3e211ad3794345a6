// The start-up sequence and the state it shares with the rest of the kernel.
#pragma once

#include <zantor/compiler.h>
#include <zantor/init.h>
#include <zantor/types.h>

// Called once by the entry code on the boot CPU with interrupts off; never returns.
extern "C" __noreturn void kernel_start_sequence(void);

// Parses the early boot options once; later calls do nothing.
void early_options_parse(void);

enum system_states {
	SYSTEM_BOOTING = 0,
	SYSTEM_SCHEDULING = 1,
	SYSTEM_FREEING_INITMEM = 2,
	SYSTEM_RUNNING = 3,
};
extern enum system_states system_state;

// True from early start-up until just before interrupts are first enabled.
extern bool early_boot_irqs_off;
extern int reset_devices;
// Console log level, default message level, lowest console level, default console level.
extern int console_printk[4];
// Write-protect text and read-only data after start-up ("rodata=off" clears it).
extern bool kernel_rodata_protect;

// The boot loader's command line, kept for the per-level parses and the readers of it.
extern char *saved_cmdline;
extern unsigned int saved_cmdline_len;

// The node name that "hostname=" sets (64 characters and a terminator).
constexpr unsigned int NODE_NAME_LEN = 64;
extern char init_node_name[NODE_NAME_LEN + 1];

// The last start-up step: starts the first kernel threads and becomes the idle task.
__noreturn void boot_threads_start(void);
// The first kernel thread: the second half of start-up.
int first_thread_main(void *unused);

// Runs one initcall and repairs what it left behind; -EPERM when black-listed.
int initcall_run_one(initcall_t fn);
