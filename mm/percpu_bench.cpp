// Benchmark of the per-CPU allocator (bench image only): a 64-byte object allocated and freed.
#include <zantor/bench.h>
#include <zantor/percpu.h>

namespace {

void percpu_alloc_free_op(void *, u32)
{
	free_percpu(__alloc_percpu(64, 8));
}

void percpu_bench(void)
{
	bench_report("percpu_alloc_free", bench_measure(percpu_alloc_free_op, nullptr, 256), "cycles");
}

} // namespace

ZANTOR_BENCH(percpu_bench);
