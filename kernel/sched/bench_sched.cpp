// Scheduler benchmarks (bench image): a wake/sleep round trip between two tasks on one CPU
// (two context switches) and an uncontended spin lock/unlock pair.
#include <zantor/bench.h>
#include <zantor/err.h>
#include <zantor/spinlock.h>

#include "sched.h"

struct roundtrip {
	struct task_struct *partner;
	struct task_struct *caller;
	volatile int turn;   // 1: the partner's turn
	volatile int stop;
	volatile int done;
};

static int roundtrip_partner(void *data)
{
	struct roundtrip *rt = (struct roundtrip *)data;

	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (rt->stop)
			break;
		if (rt->turn == 1) {
			__set_current_state(STATE_RUNNING);
			rt->turn = 0;
			wake_up_process(rt->caller);
			continue;
		}
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	rt->done = 1;
	task_dead_schedule();
}

static void roundtrip_op(void *arg, u32)
{
	struct roundtrip *rt = (struct roundtrip *)arg;

	rt->turn = 1;
	wake_up_process(rt->partner);
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (rt->turn == 0)
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
}

static void bench_sched_switch_roundtrip(void)
{
	static struct roundtrip rt;

	rt = {};
	rt.caller = current;
	struct task_struct *p = task_spawn_ref(roundtrip_partner, &rt, "bench-partner", 0, true);
	if (IS_ERR(p))
		return;
	rt.partner = p;
	u32 cycles = bench_measure(roundtrip_op, &rt, 2000);
	rt.stop = 1;
	wake_up_process(p);
	while (!rt.done)
		schedule();
	task_ref_put(p);
	bench_report("sched_switch_roundtrip", cycles, "cycles");
}
ZANTOR_BENCH(bench_sched_switch_roundtrip);

static DEFINE_RAW_SPINLOCK(bench_lock);

static void spin_lock_unlock_op(void *, u32)
{
	raw_spin_lock(&bench_lock);
	raw_spin_unlock(&bench_lock);
}

static void bench_spin_lock_unlock(void)
{
	bench_report("spin_lock_unlock", bench_measure(spin_lock_unlock_op, nullptr, 100000), "cycles");
}
ZANTOR_BENCH(bench_spin_lock_unlock);
