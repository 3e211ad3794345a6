// Start-up tables that the linker collects: boot options, initcalls, self-checks.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// Code and data used only during start-up; the first kernel thread frees the region.
#define __init        __section(".init.text") __cold
#define __initdata    __section(".init.data")
#define __initconst   __section(".init.rodata")

// One record of the boot-option table (12 bytes, link order).
struct boot_option_entry {
	const char *name;
	int (*handler)(char *value);
	int early;
};
static_assert(sizeof(struct boot_option_entry) == 12);

extern "C" const struct boot_option_entry __setup_start[], __setup_end[];

#define __boot_option(str, fn, is_early, id)                                      \
	static const char __setup_str_##id[] __initconst = str;               \
	static const struct boot_option_entry __setup_##id __used              \
		__section(".init.setup") __aligned(4) = { __setup_str_##id, fn, is_early }

// A late option: handler returns non-zero when it consumed the word.
#define __setup(str, fn)       __boot_option(str, fn, 0, fn)
// An early option: parsed during the architecture set-up; non-zero means malformed.
#define early_param(str, fn)   __boot_option(str, fn, 1, fn)

// Initcalls: place-relative entries (".long fn - .") in one section per level, which the
// start-up code runs level by level.
typedef int (*initcall_t)(void);
typedef int initcall_entry_t;

// The entry is emitted from inside a never-called start-up stub because only asm statements in
// functions may take operands (and so name a C++ function).
#define __define_initcall(fn, level)                                              \
	static void __used __section(".init.text") __initcall_stub_##fn(void)   \
	{                                                                        \
		__asm__ __volatile__(".pushsection .initcall" #level ".init, \"a\"\n\t" \
				     ".balign 4\n\t"                              \
				     ".long %c0 - .\n\t"                          \
				     ".popsection" :: "i"(fn));                     \
	}

// Early initcalls run in the first kernel thread before the secondary CPUs come up.
#define early_initcall(fn)       __define_initcall(fn, early)
#define pure_initcall(fn)        __define_initcall(fn, 0)
#define core_initcall(fn)        __define_initcall(fn, 1)
#define postcore_initcall(fn)    __define_initcall(fn, 2)
#define arch_initcall(fn)        __define_initcall(fn, 3)
#define subsys_initcall(fn)      __define_initcall(fn, 4)
#define fs_initcall(fn)          __define_initcall(fn, 5)
#define device_initcall(fn)      __define_initcall(fn, 6)
#define late_initcall(fn)        __define_initcall(fn, 7)
// Runs after every other late initcall (same level, placed at its end).
#define late_initcall_sync(fn)   __define_initcall(fn, 7s)
