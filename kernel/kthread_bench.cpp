// Kernel-thread benchmark (bench image): creating a kernel thread through kthreadd and
// stopping it once it runs.
#include <zantor/bench.h>
#include <zantor/err.h>
#include <zantor/kthread.h>
#include <zantor/sched.h>

static int bench_thread_fn(void *)
{
	while (!kthread_should_stop()) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(STATE_RUNNING);
			break;
		}
		schedule();
	}
	return 0;
}

static void kthread_create_stop_op(void *, u32)
{
	struct task_struct *task = kthread_run(bench_thread_fn, nullptr, "bench-kthread");
	if (!IS_ERR(task))
		(void)kthread_stop(task);
}

static void bench_kthread_create_stop(void)
{
	bench_report_1k("kthread_create_stop", bench_measure(kthread_create_stop_op, nullptr, 20),
		     "cycles");
}
ZANTOR_BENCH_LATE(bench_kthread_create_stop);
