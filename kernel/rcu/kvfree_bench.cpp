// Deferred-freeing benchmark (bench image): a head-less kfree_rcu of a fresh 32-byte kmalloc
// object (the allocation is part of each operation). Benchmarks run before the grace-period
// thread starts, so nothing waits for the frees here: the monitor frees them later.
#include <zantor/bench.h>
#include <zantor/kmem_cache.h>
#include <zantor/rcupdate.h>
#include <zantor/slab.h>

static void kfree_rcu_op(void *, u32)
{
	void *p = kmalloc(32, GFP_KERNEL);

	if (p)
		kvfree_call_rcu(nullptr, p);
}

static void bench_kfree_rcu(void)
{
	bench_report_1k("kfree_rcu", bench_measure(kfree_rcu_op, nullptr, 2000), "cycles");
}
ZANTOR_BENCH(bench_kfree_rcu);
