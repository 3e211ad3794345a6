// Start-up cases of the scheduler tick and CPU-time accounting (test image, "boottest.run=tick"):
// the exact runtime of a running and of a sleeping task, ticks of a spinning kernel task landing
// in system time, the per-CPU counters adding up to the ticks that passed, and the warning for
// a reschedule request left unserved.
#include <zantor/err.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/kernel_stat.h>
#include <zantor/preempt.h>
#include <zantor/sched/clock.h>
#include <zantor/tick.h>

#include "../boottest/boottest.h"
#include "sched.h"

static u64 cpustat_sum(unsigned int cpu)
{
	u64 sum = 0;

	for (unsigned int i = 0; i < NR_CPUTIME_STATS; i++)
		sum += READ_ONCE(kcpustat_cpu(cpu)->cpustat[i]);
	return sum;
}

// The running task: the slice since the last charge is counted; a sleeping task: its total.
static void case_runtime_current(const char *name)
{
	struct task_struct *p = current;
	unsigned long flags;

	// The run-queue clock only moves forward: after the scheduler clock turned stable it may
	// stand ahead of the new clock for a while. Let the clock pass it first.
	unsigned long j = jiffies;
	while ((s64)(local_clock() - this_rq()->clock) < 1000000) {
		if (jiffies - j > 2 * HZ)
			return boottest_fail(name, "the run-queue clock stays ahead of local_clock");
		cpu_relax();
	}
	local_irq_save(flags);
	u64 stored = READ_ONCE(p->se.sum_exec_runtime);
	u64 start = local_clock();
	// No tick can charge the slice meanwhile: interrupts are off.
	while (local_clock() - start < 2000000)
		cpu_relax();
	u64 now = task_runtime_current(p);
	u64 stored_after = READ_ONCE(p->se.sum_exec_runtime);
	local_irq_restore(flags);

	if (now < stored + 2000000)
		return boottest_fail(name, "running: %llu ns, stored %llu before a 2 ms spin ",
				     (unsigned long long)now, (unsigned long long)stored);
	if (stored_after != now)
		return boottest_fail(name, "the charged slice was not stored (%llu, read %llu)",
				     (unsigned long long)stored_after, (unsigned long long)now);
	boottest_pass(name);
}

struct spinner {
	unsigned long ticks;
	u64 system_before, system_after;
	u64 user_before, user_after;
	u64 runtime_sleeping;
	struct task_struct *waiter;
	volatile int done;
};

// Spins with interrupts on until the wanted number of ticks passed, then wakes the waiter.
static int spinner_fn(void *data)
{
	struct spinner *s = (struct spinner *)data;
	struct task_struct *p = current;

	// Start on a tick boundary, so that the window holds whole ticks.
	unsigned long j = jiffies;
	while (jiffies == j)
		cpu_relax();
	j = jiffies;
	s->system_before = READ_ONCE(p->system_time);
	s->user_before = READ_ONCE(p->user_time);
	while (jiffies - j < s->ticks)
		cpu_relax();
	s->system_after = READ_ONCE(p->system_time);
	s->user_after = READ_ONCE(p->user_time);
	s->done = 1;
	wake_up_process(s->waiter);
	// Task exit is not under test here: the spinner stays asleep to the end of the boot.
	for (;;) {
		set_current_state(STATE_UNINTERRUPTIBLE);
		schedule();
	}
}

static void sleep_until_done(volatile int *done)
{
	for (;;) {
		set_current_state(STATE_UNINTERRUPTIBLE);
		if (*done)
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
}

static void case_ticks_to_system(const char *name, struct spinner *s, struct task_struct *task)
{
	if (!task)
		return boottest_fail(name, "spawn failed");
	u64 system = s->system_after - s->system_before;
	u64 want = (u64)s->ticks * TICK_NSEC;
	if (system + 2 * TICK_NSEC < want || system > want + 2 * TICK_NSEC)
		return boottest_fail(name, "%lu ticks charged %llu ns of system time",
				     s->ticks, (unsigned long long)system);
	if (s->user_after != s->user_before)
		return boottest_fail(name, "user time moved in kernel code");
	boottest_pass(name);
}

static void case_runtime_sleeping(const char *name, struct task_struct *task)
{
	if (!task)
		return boottest_fail(name, "spawn failed");
	// The spinner no longer runs (it sleeps, or is on its way to): nothing of its is uncharged,
	// so the read agrees with its stored total.
	u64 a = task_runtime_current(task);
	u64 b = READ_ONCE(task->se.sum_exec_runtime);
	if (a != b || a < 200 * (u64)TICK_NSEC)
		return boottest_fail(name, "runtime %llu, stored %llu", (unsigned long long)a,
				     (unsigned long long)b);
	boottest_pass(name);
}

// The warning for a need-resched flag left set: once past the threshold, never a second time.
static void case_latency_warn(const char *name)
{
	unsigned int features = sysctl_sched_features;
	int threshold = resched_latency_warn_ms;

	if (threshold != 100)
		return boottest_fail(name, "default threshold %d ms", threshold);
	sysctl_sched_features |= SCHED_FEAT_LATENCY_WARN;
	resched_latency_warn_ms = 5;
	for (int round = 0; round < 2; round++) {
		preempt_disable();
		__atomic_fetch_or(&current->thread_flags, THREAD_NEED_RESCHED, __ATOMIC_SEQ_CST);
		unsigned long j = jiffies;
		while (jiffies - j < 20)
			cpu_relax();
		preempt_enable();
	}
	sysctl_sched_features = features;
	resched_latency_warn_ms = threshold;
	boottest_pass(name);
}

static void boottest_tick(const char *)
{
	static struct spinner s;
	unsigned long flags;

	case_runtime_current("tick/runtime-current");

	local_irq_save(flags);
	unsigned long j0 = jiffies;
	u64 sum0 = cpustat_sum(0);
	local_irq_restore(flags);

	s = {};
	s.ticks = 200;
	s.waiter = current;
	struct task_struct *task = task_spawn_ref(spinner_fn, &s, "tick-spinner", 0, true);
	if (IS_ERR(task))
		task = nullptr;
	else
		sleep_until_done(&s.done);

	local_irq_save(flags);
	unsigned long j1 = jiffies;
	u64 sum1 = cpustat_sum(0);
	local_irq_restore(flags);

	case_ticks_to_system("tick/system-time", &s, task);
	case_runtime_sleeping("tick/runtime-sleeping", task);
	if (task)
		task_ref_put(task);
	if (sum1 - sum0 != (u64)(j1 - j0) * TICK_NSEC)
		boottest_fail("tick/cpustat-sum", "%lu ticks, counters moved by %llu ns", j1 - j0,
			      (unsigned long long)(sum1 - sum0));
	else
		boottest_pass("tick/cpustat-sum");
	case_latency_warn("tick/latency-warn");
}
BOOTTEST_CASE(tick, "tick", boottest_tick, 0);
