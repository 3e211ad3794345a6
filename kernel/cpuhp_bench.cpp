// CPU hot-plug benchmark (bench image): an uncontended read-side pair of the CPU-hotplug lock,
// which every subsystem that walks the online CPUs pays.
#include <zantor/bench.h>
#include <zantor/cpuhotplug.h>

static void cpus_read_pair_op(void *, u32)
{
	cpus_read_lock();
	cpus_read_unlock();
}

static void bench_cpus_read_pair(void)
{
	bench_report_1k("cpus_read_pair", bench_measure(cpus_read_pair_op, nullptr, 100000), "cycles");
}
ZANTOR_BENCH(bench_cpus_read_pair);
