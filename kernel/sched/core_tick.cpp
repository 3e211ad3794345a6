// The scheduler tick of each CPU and the reads it serves: charging the running task's class,
// serving lazy reschedule requests, the watch on reschedule requests left unserved, the
// load-average sample; a task's exact runtime; the CPU choice and idle kick of the timer code.
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/sched/isolation.h>
#include <zantor/sched/loadavg.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>
#include <zantor/start.h>
#include <zantor/tick.h>
#include <zantor/time_conv.h>
#include <zantor/workqueue.h>
#include <asm/apic.h>

#include "sched.h"

extern bool preempt_lazy_enabled;

// Threshold of the unserved-reschedule warning in ms (0: off); "resched_latency_warn_ms=".
int resched_latency_warn_ms = 100;
// Warn only the first time since boot.
int resched_latency_warn_once = 1;
static bool resched_latency_warned;
// One message an hour.
static DEFINE_RATELIMIT_STATE(resched_latency_warn, 60 * 60 * HZ, 1);

static int __init resched_latency_warn_ms_setup(char *value)
{
	int ms;

	if (kstrtoint(value, 10, &ms)) {
		pr_warn("Unable to set resched_latency_warn_ms\n");
		return 1;
	}
	resched_latency_warn_ms = ms;
	return 1;
}
__setup("resched_latency_warn_ms=", resched_latency_warn_ms_setup);

// Run-queue lock held, clock updated. Returns the latency to report, or 0.
static u64 resched_latency_check(struct run_queue *rq)
{
	u64 now = run_queue_clock(rq);

	if (resched_latency_warn_once && resched_latency_warned)
		return 0;
	if (!test_tsk_need_resched(rq->curr) || !resched_latency_warn_ms)
		return 0;
	if (system_state == SYSTEM_BOOTING)
		return 0;
	// The schedule core clears the stamp at every pick.
	if (!rq->resched_latency_stamp) {
		rq->resched_latency_stamp = now;
		rq->resched_latency_ticks = 0;
		return 0;
	}
	rq->resched_latency_ticks++;
	u64 latency = now - rq->resched_latency_stamp;
	// A negative threshold reads as a huge one: never reached.
	if (latency <= (u64)(s64)resched_latency_warn_ms * NSEC_PER_MSEC)
		return 0;
	resched_latency_warned = true;
	return latency;
}

// Folds this run queue's active count into the load average when its sample is due.
static void load_tick_sample_rq(struct run_queue *rq)
{
	struct load_rq_sample s = { rq->calc_load_update, rq->calc_load_active };

	load_tick_sample(&s, (long)rq->nr_running + rq->nr_uninterruptible);
	rq->calc_load_update = s.next_sample;
	rq->calc_load_active = s.active_reported;
}

void sched_periodic_tick(void)
{
	unsigned int cpu = smp_processor_id();
	struct run_queue *rq = cpu_rq(cpu);
	u64 latency = 0;
	unsigned int latency_ticks = 0;

	// The frequency sample for capacity scaling waits for its x86 code: every capacity is 1024.
	sched_clock_tick_sample();

	run_queue_lock(rq);
	rq->clock_flags &= CLOCK_REQ_SKIP | CLOCK_ACT_SKIP;
	struct task_struct *curr = rq->curr;
	run_queue_clock_update(rq);
	(void)run_queue_clock(rq);

	// A lazy request is served at the latest at the next tick.
	if (preempt_lazy_enabled && (READ_ONCE(curr->thread_flags) & THREAD_NEED_RESCHED_LAZY))
		resched_current(rq);
	if (curr->class_ops->tick)
		curr->class_ops->tick(rq, curr, 0);
	if (sysctl_sched_features & SCHED_FEAT_LATENCY_WARN) {
		latency = resched_latency_check(rq);
		latency_ticks = rq->resched_latency_ticks;
	}
	load_tick_sample_rq(rq);
	// Concurrency IDs of address spaces come with user address spaces.
	run_queue_unlock(rq);

	if (latency && __ratelimit(&resched_latency_warn)) {
		pr_err("sched: CPU %d need_resched set for > %llu ns (%d ticks) without schedule\n",
		       (int)cpu, (unsigned long long)latency, (int)latency_ticks);
		dump_stack();
	}
	// A workqueue worker spinning in one item stops holding its pool's concurrency slot.
	if (curr->task_flags & TF_WQ_WORKER)
		kworker_sched_tick(curr);
	// Performance events join with that subsystem; periodic load balancing with the fair
	// balancer.
	rq->idle_balance = cpu_is_idle((int)cpu);
}

u64 task_runtime_current(struct task_struct *p)
{
	unsigned long flags;
	struct run_queue *rq = task_run_queue_lock_pi(p, &flags);

	// The running task's current slice is not charged yet: charge it now.
	if (task_is_cpu_current(p) && task_on_queue(p)) {
		run_queue_clock_update(rq);
		if (p->class_ops->update_curr)
			p->class_ops->update_curr(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return ns;
}

// Cross-CPU call of the tickless-idle balance kick (nothing sends it until fair balancing
// lands).
void idle_balance_kick_handler(struct run_queue *rq)
{
	unsigned int old = __atomic_fetch_and(&rq->nohz_flags, ~NOHZ_FLAGS_LOW, __ATOMIC_SEQ_CST);

	WARN_ON_ONCE(!(old & NOHZ_KICK_MASK));
	rq->idle_balance = cpu_is_idle((int)rq->cpu);
	if (rq->idle_balance) {
		rq->nohz_idle_balance = old;
		softirq_raise_irqs_off(SCHED_SOFTIRQ);
	}
}

int timer_target_cpu(void)
{
	int cpu = (int)smp_processor_id();
	int fallback = -1;

	if (!housekeeping_enabled(HK_TYPE_KERNEL_NOISE) ||
	    housekeeping_test_cpu((unsigned int)cpu, HK_TYPE_KERNEL_NOISE)) {
		if (!cpu_is_idle(cpu))
			return cpu;
		fallback = cpu;
	}
	// The walk over the scheduling domains for a busy housekeeping CPU comes with the domains.
	if (fallback >= 0)
		return fallback;
	return (int)housekeeping_any_cpu(HK_TYPE_KERNEL_NOISE);
}

void wake_idle_cpu_for_timer(int cpu)
{
	if (!cpu_online((unsigned int)cpu) || cpu == (int)smp_processor_id())
		return;
	struct task_struct *idle = cpu_rq(cpu)->idle_task;
	unsigned long old = READ_ONCE(idle->thread_flags);

	while (!__atomic_compare_exchange_n(&idle->thread_flags, &old, old | THREAD_NEED_RESCHED,
					    false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		;
	// A polling idle loop sees the flag by itself.
	if (old & THREAD_POLLING)
		return;
	native_smp_send_reschedule((unsigned int)cpu);
}

void resched_cpu_by_number(int cpu)
{
	struct run_queue *rq = cpu_rq(cpu);
	unsigned long flags = run_queue_lock_irqsave(rq);

	if (cpu_online((unsigned int)cpu) || cpu == (int)smp_processor_id())
		resched_current(rq);
	run_queue_unlock_irqrestore(rq, flags);
}
