// Workqueue benchmark (bench image): cycles from queueing an item on the system workqueue to
// the start of its function in a worker, the item's lifetime ending with a flush each time.
#include <zantor/bench.h>
#include <zantor/workqueue.h>

constexpr u32 BENCH_QUEUE_WORK_N = 200;

static u64 bench_work_started;

static void bench_work_fn(struct work_item *)
{
	bench_work_started = bench_cycles();
}

static void bench_queue_work_latency(void)
{
	struct work_item item;
	u64 best = ~0ull;

	INIT_WORK(&item, bench_work_fn);
	for (u32 i = 0; i < BENCH_QUEUE_WORK_N; i++) {
		u64 t0 = bench_cycles();
		(void)queue_work(system_wq, &item);
		(void)flush_work(&item);
		u64 spent = bench_work_started - t0;
		if (spent < best)
			best = spent;
	}
	bench_report_1k("queue_work_latency", (u32)best, "cycles");
}
ZANTOR_BENCH_LATE(bench_queue_work_latency);
