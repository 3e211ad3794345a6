// Benchmarks of the string-instruction copies (bench image only): an overlapping 4 KiB memmove
// and a plain byte loop beside the boot's memcpy_4k baseline, and the raw user copy.
#include <asm/uaccess.h>
#include <zantor/bench.h>
#include <zantor/string.h>

namespace {

u8 bench_src[4096 + 64] __aligned(64);
u8 bench_dst[4096 + 64] __aligned(64);

void memmove_4k_overlap_op(void *, u32)
{
	memmove(bench_src + 16, bench_src, 4096);
}

// The reference the string instructions are measured against.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void byte_loop_4k_op(void *, u32)
{
	volatile u8 *d = bench_dst;
	for (unsigned int i = 0; i < 4096; i++)
		d[i] = bench_src[i];
}

// The user copy's own path on kernel buffers: only the range check of copy_from_user is left
// out (two compares).
void copy_from_user_4k_op(void *, u32)
{
	(void)__copy_user_ll(bench_dst, bench_src, 4096);
}

void string_bench(void)
{
	bench_report("memmove_4k_overlap", bench_measure(memmove_4k_overlap_op, nullptr, 256), "cycles");
	bench_report("byte_loop_4k", bench_measure(byte_loop_4k_op, nullptr, 256), "cycles");
	bench_report("copy_from_user_4k", bench_measure(copy_from_user_4k_op, nullptr, 256), "cycles");
}

} // namespace

ZANTOR_BENCH(string_bench);
