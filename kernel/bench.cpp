// The bench image's start-up checks: the registered benchmarks, timed with the time-stamp
// counter against a 4 KiB memcpy measured in the same boot.
#include <zantor/bench.h>
#include <zantor/init.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>
#include <zantor/string.h>

namespace {

constexpr u32 ROUNDS = 5;
u32 baseline_cycles;
u32 baseline_1k_cycles;
u8 copy_src[4096], copy_dst[4096];

void memcpy_4k(void *, u32)
{
	memcpy(copy_dst, copy_src, sizeof copy_dst);
	barrier();
}

void memcpy_1k(void *, u32)
{
	memcpy(copy_dst, copy_src, 1024);
	barrier();
}

// value / baseline in thousandths, in 32-bit arithmetic: no 64-bit division in the kernel.
u32 bench_ratio(u32 value, u32 baseline)
{
	if (!baseline)
		return 0;
	return value < 0x418937 ? value * 1000 / baseline : value / baseline * 1000;
}

} // namespace

u32 bench_measure(bench_op op, void *arg, u32 iterations)
{
	u64 best = ~0ull;
	for (u32 round = 0; round < ROUNDS; round++) {
		u64 start = bench_cycles();
		for (u32 i = 0; i < iterations; i++)
			op(arg, i);
		u64 spent = bench_cycles() - start;
		if (spent < best)
			best = spent;
	}
	// Cycles per call without a 64-bit division: iterations are at most 2^16 and the best
	// round far below 2^48 cycles.
	u32 per_call = 0;
	if (iterations && best >> 32 < iterations) {
		u32 q, r;
		__asm__("divl %4" : "=a"(q), "=d"(r) : "a"((u32)best), "d"((u32)(best >> 32)), "rm"(iterations));
		per_call = q;
	}
	return per_call ? per_call : 1;
}

void bench_report(const char *name, u32 value, const char *unit)
{
	u32 ratio = bench_ratio(value, baseline_cycles);
	_printk(KERN_INFO "bench: %s %u %s (%u.%03ux memcpy-4k)\n", name, value, unit, ratio / 1000,
		ratio % 1000);
}

void bench_report_1k(const char *name, u32 value, const char *unit)
{
	u32 ratio = bench_ratio(value, baseline_1k_cycles);
	_printk(KERN_INFO "bench: %s %u %s (%u.%03ux memcpy-1k)\n", name, value, unit, ratio / 1000,
		ratio % 1000);
}

// In the bench image, the start-up checks are the benchmarks.
void selftests_run(void)
{
	baseline_cycles = bench_measure(memcpy_4k, nullptr, 256);
	bench_report("memcpy_4k", baseline_cycles, "cycles");
	baseline_1k_cycles = bench_measure(memcpy_1k, nullptr, 1024);
	bench_report_1k("memcpy_1k", baseline_1k_cycles, "cycles");
	for (const bench_fn *fn = __bench_start; fn < (const bench_fn *)__bench_end; fn++)
		(*fn)();
}

// The benchmarks that need kernel threads, once every initcall before them has run.
static int bench_late_run(void)
{
	for (const bench_fn *fn = __bench_late_start; fn < (const bench_fn *)__bench_late_end; fn++)
		(*fn)();
	_printk(KERN_INFO "bench: done\n");
	return 0;
}
late_initcall_sync(bench_late_run);
