// Tree RCU benchmarks (bench image): a read-side pair, call_rcu with its invocation, and the
// synchronous normal and expedited waits. Those that need the grace-period thread run late.
#include <zantor/bench.h>
#include <zantor/jiffies.h>
#include <zantor/rcupdate.h>
#include <zantor/rcutree.h>
#include <zantor/vmalloc.h>

static void rcu_read_pair_op(void *, u32)
{
	rcu_read_lock();
	rcu_read_unlock();
}

static void bench_rcu_read_pair(void)
{
	bench_report_1k("rcu_read_pair", bench_measure(rcu_read_pair_op, nullptr, 100000), "cycles");
}
ZANTOR_BENCH(bench_rcu_read_pair);

static void bench_rcu_nop_cb(struct rcu_head *)
{
}

constexpr u32 BENCH_CALL_RCU_N = 2000;

// Queues N callbacks and waits until all were invoked: the cost per callback of queueing and
// invocation together.
static void bench_call_rcu(void)
{
	if (!rcu_get_gp_kthread())
		return;
	struct rcu_head *heads = (struct rcu_head *)vzalloc(sizeof(struct rcu_head) * BENCH_CALL_RCU_N);
	if (!heads)
		return;
	rcu_barrier();
	u64 t0 = bench_cycles();
	for (u32 i = 0; i < BENCH_CALL_RCU_N; i++)
		call_rcu(&heads[i], bench_rcu_nop_cb);
	rcu_barrier();
	u64 t1 = bench_cycles();
	vfree(heads);
	bench_report_1k("call_rcu", (u32)((u32)(t1 - t0) / BENCH_CALL_RCU_N), "cycles");
}
ZANTOR_BENCH_LATE(bench_call_rcu);

static void synchronize_rcu_op(void *, u32)
{
	synchronize_rcu();
}

static void bench_synchronize_rcu(void)
{
	if (!rcu_get_gp_kthread())
		return;
	// Boot expediting is lifted for the normal wait.
	rcu_unexpedite_gp();
	bench_report_1k("synchronize_rcu", bench_measure(synchronize_rcu_op, nullptr, 20), "cycles");
	rcu_expedite_gp();
}
ZANTOR_BENCH_LATE(bench_synchronize_rcu);

static void synchronize_rcu_expedited_op(void *, u32)
{
	synchronize_rcu_expedited();
}

static void bench_synchronize_rcu_expedited(void)
{
	bench_report_1k("synchronize_rcu_expedited", bench_measure(synchronize_rcu_expedited_op, nullptr, 200),
		     "cycles");
}
ZANTOR_BENCH(bench_synchronize_rcu_expedited);
