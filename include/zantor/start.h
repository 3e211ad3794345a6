// The start-up sequence and what it shares with the architecture set-up.
#pragma once

#include <zantor/compiler.h>

// Called once by the entry code on the boot CPU with interrupts off; never returns.
extern "C" __noreturn void kernel_start_sequence(void);

// Parses the early boot options once; later calls do nothing.
void early_options_parse(void);

// Names equal over their whole length, '-' and '_' matching each other.
bool param_name_equal(const char *a, const char *b);
