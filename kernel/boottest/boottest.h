// Start-up test cases of the test image: a case is a named function registered in a table;
// "boottest.run=" picks the cases that the runner (the last late initcall) runs.
#pragma once

#include <zantor/compiler.h>

struct boottest_case {
	const char *name;
	void (*run)(const char *name);
	// BOOTTEST_ANY (0): run by "all", by its group and by name. BOOTTEST_FATAL (1): ends the
	// boot (warnings with panic_on_warn, bugs, panics), run only by name. BOOTTEST_GROUP (2):
	// leaves state behind (tasks, counts, options it needs), run by its group or by name.
	int fatal;
};
constexpr int BOOTTEST_ANY = 0;
constexpr int BOOTTEST_FATAL = 1;
constexpr int BOOTTEST_GROUP = 2;
static_assert(sizeof(struct boottest_case) == 12);

// The section name is a C identifier, so the linker provides its bounds.
#define BOOTTEST_CASE(id, name, fn, fatal)                                        \
	static const struct boottest_case __boottest_##id __used                 \
		__section("boottest_cases") __aligned(4) = { name, fn, fatal }

extern "C" const struct boottest_case __start_boottest_cases[], __stop_boottest_cases[];

__printf(2, 3) void boottest_fail(const char *name, const char *fmt, ...);
void boottest_pass(const char *name);

// Set by boottest.level6= at initcall level 6.
extern int boottest_level6;
