// Sleeping-lock benchmarks (bench image): a completion round trip between two tasks on one
// CPU, and uncontended mutex and rw-semaphore read lock/unlock pairs, each also as a ratio to
// a 1 KiB memcpy timed in the same boot.
#include <zantor/bench.h>
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/mutex.h>
#include <zantor/rwsem.h>
#include <zantor/sched.h>

namespace {

// Cycles of one operation, with its ratio to the boot's 1 KiB memcpy.
void report(const char *name, u32 cycles)
{
	bench_report_1k(name, cycles, "cycles");
}

struct completion_pair {
	struct completion_event ping;
	struct completion_event pong;
	volatile int stop;
	volatile int done;
};

int completion_partner(void *data)
{
	struct completion_pair *cp = (struct completion_pair *)data;

	for (;;) {
		wait_for_completion(&cp->ping);
		if (cp->stop)
			break;
		complete(&cp->pong);
	}
	cp->done = 1;
	task_dead_schedule();
}

void completion_roundtrip_op(void *arg, u32)
{
	struct completion_pair *cp = (struct completion_pair *)arg;

	complete(&cp->ping);
	wait_for_completion(&cp->pong);
}

DEFINE_MUTEX(bench_mutex);
DECLARE_RWSEM(bench_rwsem);

void mutex_op(void *, u32)
{
	mutex_lock(&bench_mutex);
	mutex_unlock(&bench_mutex);
}

void rwsem_read_op(void *, u32)
{
	down_read(&bench_rwsem);
	up_read(&bench_rwsem);
}

void bench_locks(void)
{
	static struct completion_pair cp;

	cp = {};
	init_completion(&cp.ping);
	init_completion(&cp.pong);
	struct task_struct *p = task_spawn_ref(completion_partner, &cp, "bench-completion", 0, true);
	if (!IS_ERR(p)) {
		report("completion_roundtrip", bench_measure(completion_roundtrip_op, &cp, 2000));
		cp.stop = 1;
		complete(&cp.ping);
		while (!cp.done)
			schedule();
		task_ref_put(p);
	}
	report("mutex_lock_unlock", bench_measure(mutex_op, nullptr, 50000));
	report("rwsem_read_lock_unlock", bench_measure(rwsem_read_op, nullptr, 50000));
}

} // namespace

ZANTOR_BENCH(bench_locks);
