// Start-up self-checks: linked only into the test image. Each check prints its own
// "ok - <case>" / "not ok - <case>: <why>" lines; the boot harness judges them.
#pragma once

#include <zantor/compiler.h>

typedef void (*selftest_fn)(void);

#define ZANTOR_SELFTEST(fn)                                                       \
	static const selftest_fn __selftest_##fn __used                          \
		__section(".selftest") __aligned(4) = fn

extern "C" const selftest_fn __selftest_start[], __selftest_end[];

// Runs every registered check (none in the release image).
void selftests_run(void);
