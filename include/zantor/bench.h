// Kernel-side benchmarks: linked only into the bench image, run once during start-up.
// Each prints "bench: <name> <value> <unit> (<ratio>x memcpy-4k)", the ratio being the value
// over the cycles of a 4 KiB memcpy measured in the same boot.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

typedef void (*bench_fn)(void);

#define ZANTOR_BENCH(fn)                                                          \
	static const bench_fn __bench_##fn __used                                \
		__section(".bench") __aligned(4) = fn

// The same for benchmarks that need kernel threads (RCU's grace-period thread, workers):
// they run at the end of the initcalls instead of before them.
#define ZANTOR_BENCH_LATE(fn)                                                     \
	static const bench_fn __bench_late_##fn __used                           \
		__section(".bench_late") __aligned(4) = fn

extern "C" const bench_fn __bench_start[], __bench_end[];
extern "C" const bench_fn __bench_late_start[], __bench_late_end[];

static inline u64 bench_cycles(void)
{
	u32 lo, hi;
	__asm__ __volatile__("lfence; rdtsc" : "=a"(lo), "=d"(hi) :: "memory");
	return ((u64)hi << 32) | lo;
}

// One operation of a benchmark: called with the round's argument and the iteration index.
typedef void (*bench_op)(void *arg, u32 i);

// Cycles per call of op over iterations calls, the best of a few rounds.
u32 bench_measure(bench_op op, void *arg, u32 iterations);

// Prints one result line against the boot's baseline.
void bench_report(const char *name, u32 value, const char *unit);
// The same against a 1 KiB memcpy of the same boot: "(<ratio>x memcpy-1k)".
void bench_report_1k(const char *name, u32 value, const char *unit);
