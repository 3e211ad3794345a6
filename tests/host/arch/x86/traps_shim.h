// Control of the traps shim: reads below this address fail as unreadable (default: the first
// 64 KiB, which no test process maps).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct extable_record;

// The table exception_entry_lookup searches (sorted); none by default.
extern const struct extable_record *shim_extable;
extern size_t shim_extable_count;

extern uintptr_t shim_nofault_limit;

// Maps the boot task's 8 KiB stack (init_stack, at 0xE0000000); false when that failed.
bool shim_init_stack_map(void);
