// Benchmark of the CMPXCHG8B add against a plain locked 32-bit add (bench image only).
#include <asm/atomic64.h>
#include <zantor/bench.h>

namespace {

atomic64_t bench_counter64;
u32 bench_counter32;

void atomic64_add_return_op(void *, u32 i)
{
	(void)atomic64_add_return(i, &bench_counter64);
}

void locked_add32_op(void *, u32 i)
{
	__asm__ __volatile__("lock; addl %1, %0" : "+m"(bench_counter32) : "ir"(i) : "memory");
}

void atomic64_bench(void)
{
	bench_report("atomic64_add_return", bench_measure(atomic64_add_return_op, nullptr, 100000), "cycles");
	bench_report("locked_add32", bench_measure(locked_add32_op, nullptr, 100000), "cycles");
}

} // namespace

ZANTOR_BENCH(atomic64_bench);
