// What the entry code hands the architecture set-up.
#pragma once

#include <zantor/boot_params.h>

extern "C" struct boot_params boot_params;
extern "C" char boot_cmdline_buffer[COMMAND_LINE_SIZE];

// The architecture set-up: returns the command line the kernel parses and runs the early
// options.
void arch_setup(char **cmdline);
