// Start-up cases of the fair class (test image, "boottest.run=fair"): the CPU shares of
// spinners of different weights, the deferred dequeue of an ineligible sleeper and its wake-up,
// wake-up preemption by policy and by a shorter slice, the lazy preemption model's tick, and a
// yield with nothing else runnable. The queue-level cases work under the run-queue lock with
// interrupts off on fixture tasks that are queued but never run.
#include <zantor/err.h>
#include <zantor/hrtimer.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/math64.h>
#include <zantor/printk.h>
#include <zantor/sched/prio.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "../boottest/boottest.h"
#include "fair.h"

static struct task_struct *fair_spawn(int (*fn)(void *), void *arg, const char *name)
{
	struct task_struct *p = task_spawn_ref(fn, arg, name, 0, true);
	return IS_ERR(p) ? nullptr : p;
}

// Drops the spawn reference once the task has switched away for the last time.
static void fair_reap(struct task_struct *p)
{
	while (READ_ONCE(p->state) != STATE_DEAD || READ_ONCE(p->running_flag))
		schedule();
	task_ref_put(p);
}

static void fair_set_nice(struct task_struct *p, int nice)
{
	unsigned long flags;
	struct run_queue *rq = task_run_queue_lock_pi(p, &flags);

	run_queue_clock_update(rq);
	p->nice_prio = p->prio = p->policy_prio = DEFAULT_PRIO + nice;
	task_weight_set(p, true);
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

// Fairness: three spinners at nice 0, 0 and 5 over 600 ms of run-queue clock.
struct spin_ctl {
	volatile int stop;
};

static int spinner_fn(void *data)
{
	struct spin_ctl *ctl = (struct spin_ctl *)data;

	while (!ctl->stop)
		cpu_relax();
	task_dead_schedule();
}

static void case_fairness(const char *name)
{
	static struct spin_ctl ctl;
	static const int nices[3] = { 0, 0, 5 };
	static const u32 weights[3] = { 1024, 1024, 335 };
	struct task_struct *t[3];
	u64 start[3], ran[3], total = 0;

	ctl = {};
	for (int i = 0; i < 3; i++) {
		t[i] = fair_spawn(spinner_fn, &ctl, "fair-spin");
		if (!t[i])
			return boottest_fail(name, "spawn failed");
		// Queued but not yet run: the weight is in place before the first pick.
		fair_set_nice(t[i], nices[i]);
	}
	struct run_queue *rq = this_rq();
	unsigned long flags = run_queue_lock_irqsave(rq);
	run_queue_clock_update(rq);
	u64 clock_start = rq->clock_task;
	for (int i = 0; i < 3; i++)
		start[i] = t[i]->se.sum_exec_runtime;
	run_queue_unlock_irqrestore(rq, flags);

	// 600 ms of run-queue clock (jiffies may run at another pace under emulation).
	u64 span;
	for (;;) {
		(void)schedule_timeout_uninterruptible(10);
		flags = run_queue_lock_irqsave(rq);
		run_queue_clock_update(rq);
		span = rq->clock_task - clock_start;
		if (span >= 600000000ULL)
			break;
		run_queue_unlock_irqrestore(rq, flags);
	}
	for (int i = 0; i < 3; i++) {
		ran[i] = t[i]->se.sum_exec_runtime - start[i];
		total += ran[i];
	}
	u64 slice = t[0]->se.slice;
	u32 weight2 = (u32)t[2]->se.load.weight;
	run_queue_unlock_irqrestore(rq, flags);

	ctl.stop = 1;
	for (int i = 0; i < 3; i++)
		fair_reap(t[i]);

	if (slice != 700000 || sysctl_sched_base_slice != 700000)
		return boottest_fail(name, "slice %llu, base slice %u", slice, sysctl_sched_base_slice);
	if (weight2 != 335)
		return boottest_fail(name, "nice 5 weighs %u", weight2);
	if (span < 600000000ULL || !total)
		return boottest_fail(name, "measured over %llu ns of clock, %llu ns run", span, total);
	// Each share within 10% of weight / 2383 (per mille).
	for (int i = 0; i < 3; i++) {
		u32 share = (u32)div64_u64(ran[i] * 1000, total);
		u32 want = weights[i] * 1000 / 2383;
		if (share * 10 < want * 9 || share * 10 > want * 11)
			return boottest_fail(name, "task %d got %u per mille, wants %u (ran %llu %llu %llu)", i,
					     share, want, ran[0], ran[1], ran[2]);
	}
	boottest_pass(name);
}

// A task record that is queued on this CPU's run queue but never runs.
static void fixture_init(struct task_struct *p, int policy)
{
	memset(p, 0, sizeof(*p));
	raw_spin_lock_init(&p->pi_lock);
	p->state = STATE_RUNNING;
	p->class_ops = &fair_sched_class;
	p->policy = policy;
	p->nice_prio = p->prio = p->policy_prio = DEFAULT_PRIO;
	p->cpu = raw_smp_processor_id();
	INIT_LIST_HEAD(&p->se.task_list_node);
	task_weight_set(p, false);
	refcount_set(&p->ref_count, 1);
	strcpy(p->comm, "fair-fixture");
}

// Moves a queued, not current entity to vruntime v (the tree and its sums follow).
static void fixture_move(struct cfs_rq *cfs, struct fair_entity *se, u64 v)
{
	fair_tree_remove(cfs, se);
	se->deadline += v - se->vruntime;
	se->vruntime = v;
	fair_tree_insert(cfs, se);
}

static void fixture_remove(struct run_queue *rq, struct task_struct *p)
{
	if (p->se.delayed)
		task_dequeue(rq, p, QUEUE_NOCLOCK | QUEUE_WAKEUP | QUEUE_DELAYED);
	else
		task_dequeue(rq, p, QUEUE_NOCLOCK | QUEUE_NO_DELAY);
	p->queue_state = 0;
}

static void case_delayed_dequeue(const char *name)
{
	static struct task_struct x;
	struct run_queue *rq = this_rq();
	struct cfs_rq *cfs = &rq->cfs;
	char why[96] = "";

	fixture_init(&x, SCHED_NORMAL);
	unsigned long flags = run_queue_lock_irqsave(rq);
	run_queue_clock_update(rq);
	task_activate(rq, &x, QUEUE_NOCLOCK);

	// Far ahead of the average: a sleep now is deferred.
	fixture_move(cfs, &x.se, fair_avg_vruntime(cfs) + 5000000);
	unsigned int running = rq->nr_running, runnable = cfs->h_nr_runnable, queued = cfs->h_nr_queued;
	bool done = fair_dequeue_task(rq, &x, QUEUE_WAKEUP | QUEUE_NOCLOCK);
	if (done || !x.se.delayed || !x.se.queued)
		snprintf(why, sizeof(why), "sleep returned %d, delayed %d", done, x.se.delayed);
	else if (rq->nr_running != running || cfs->h_nr_runnable != runnable - 1 || cfs->h_nr_queued != queued)
		snprintf(why, sizeof(why), "nr_running %u->%u, h_nr_runnable %u->%u", running, rq->nr_running,
			 runnable, cfs->h_nr_runnable);

	// Woken with its lag still negative: back in place, no new placement.
	u64 v = x.se.vruntime;
	if (!why[0]) {
		task_enqueue(rq, &x, QUEUE_NOCLOCK | QUEUE_DELAYED);
		if (x.se.delayed || x.se.vruntime != v || cfs->h_nr_runnable != runnable)
			snprintf(why, sizeof(why), "requeue: delayed %d, vruntime moved by %lld", x.se.delayed,
				 (long long)(x.se.vruntime - v));
	}
	// Delayed again; by the wake-up its lag turned positive: placed at the average, lag 0.
	if (!why[0] && fair_dequeue_task(rq, &x, QUEUE_WAKEUP | QUEUE_NOCLOCK))
		snprintf(why, sizeof(why), "second sleep was not deferred");
	if (!why[0]) {
		fixture_move(cfs, &x.se, fair_avg_vruntime(cfs) - 5000000);
		task_enqueue(rq, &x, QUEUE_NOCLOCK | QUEUE_DELAYED);
		s64 lag = fair_entity_lag(cfs, &x.se, fair_avg_vruntime(cfs));
		if (x.se.delayed || x.se.lag != 0 || lag < -1 || lag > 1)
			snprintf(why, sizeof(why), "positive lag kept: saved %lld, now %lld", (long long)x.se.lag,
				 (long long)lag);
	}
	fixture_remove(rq, &x);
	run_queue_unlock_irqrestore(rq, flags);
	if (why[0])
		return boottest_fail(name, "%s", why);
	boottest_pass(name);
}

// Runs the fair wake-up preemption check for p against the running task with its reschedule
// flags cleared first; true when it asked the running task to give way.
static bool fixture_preempts(struct run_queue *rq, struct task_struct *p)
{
	struct task_struct *curr = rq->curr;
	unsigned long mask = THREAD_NEED_RESCHED | THREAD_NEED_RESCHED_LAZY;
	unsigned long old = __atomic_fetch_and(&curr->thread_flags, ~mask, __ATOMIC_SEQ_CST);

	fair_wakeup_preempt(rq, p, WAKE_TTWU);
	bool asked = READ_ONCE(curr->thread_flags) & mask;
	__atomic_fetch_or(&curr->thread_flags, old & mask, __ATOMIC_SEQ_CST);
	return asked;
}

static void case_wakeup_preempt(const char *name)
{
	static struct task_struct idle_one, normal, shorter;
	struct run_queue *rq = this_rq();
	struct fair_entity *se = &current->se;
	const char *why = nullptr;

	fixture_init(&idle_one, SCHED_IDLE);
	fixture_init(&normal, SCHED_NORMAL);
	fixture_init(&shorter, SCHED_NORMAL);
	shorter.se.slice_is_custom = 1;
	shorter.se.slice = 100000;

	// The rows judge the running task against each fixture alone: wait (bounded) until no other
	// fair task, such as a kworker or the RCU thread, is queued beside it.
	unsigned long flags = run_queue_lock_irqsave(rq);
	for (int tries = 0; rq->cfs.h_nr_queued > 1 && tries < 1000; tries++) {
		run_queue_unlock_irqrestore(rq, flags);
		schedule_timeout_uninterruptible(1);
		flags = run_queue_lock_irqsave(rq);
	}
	run_queue_clock_update(rq);
	fair_class_update_curr(rq);
	// The running task starts a fresh, fully protected slice.
	se->deadline = se->vruntime + se->slice;
	se->protected_vruntime = se->deadline;

	task_activate(rq, &idle_one, QUEUE_NOCLOCK);
	if (fixture_preempts(rq, &idle_one))
		why = "an idle-policy wake-up preempted a normal task";
	fixture_remove(rq, &idle_one);

	task_activate(rq, &normal, QUEUE_NOCLOCK);
	if (!why && fixture_preempts(rq, &normal))
		why = "a same-slice wake-up preempted inside the protected window";
	int policy = current->policy;
	current->policy = SCHED_IDLE;
	if (!why && !fixture_preempts(rq, &normal))
		why = "a normal wake-up did not preempt an idle-policy task";
	current->policy = policy;
	fixture_remove(rq, &normal);

	task_activate(rq, &shorter, QUEUE_NOCLOCK);
	if (!why && !fixture_preempts(rq, &shorter))
		why = "a shorter slice did not preempt inside the protected window";
	if (!why && se->protected_vruntime != se->vruntime)
		why = "the short preemption left the protection in place";
	fixture_remove(rq, &shorter);
	run_queue_unlock_irqrestore(rq, flags);
	if (why)
		return boottest_fail(name, "%s", why);
	boottest_pass(name);
}

// Lazy model: the spinner sees its lazy flag, and the next tick preempts it.
struct lazy_ctl {
	volatile int stop;
	volatile int seen;
	unsigned long flagged_at;
	unsigned long preempted_at;
};

static int lazy_spinner_fn(void *data)
{
	struct lazy_ctl *ctl = (struct lazy_ctl *)data;

	while (!ctl->stop) {
		if (ctl->seen || !(READ_ONCE(current->thread_flags) & THREAD_NEED_RESCHED_LAZY))
			continue;
		// Every pass through the schedule core clears the flag; this task never calls it
		// itself, so the flag goes when the tick preempts it.
		ctl->flagged_at = jiffies;
		while (READ_ONCE(current->thread_flags) & THREAD_NEED_RESCHED_LAZY)
			cpu_relax();
		ctl->preempted_at = jiffies;
		ctl->seen = 1;
	}
	task_dead_schedule();
}

static void case_lazy_tick(const char *name)
{
	static struct lazy_ctl ctl;
	int model = preempt_model_current;

	ctl = {};
	preempt_model_set(PREEMPT_MODEL_LAZY);
	struct task_struct *p = fair_spawn(lazy_spinner_fn, &ctl, "fair-lazy");
	if (!p) {
		preempt_model_set(model);
		return boottest_fail(name, "spawn failed");
	}
	for (int i = 0; i < 50 && !ctl.seen; i++)
		(void)schedule_timeout_uninterruptible(10);
	ctl.stop = 1;
	fair_reap(p);
	preempt_model_set(model);
	if (!ctl.seen)
		return boottest_fail(name, "the spinner never saw a lazy request");
	if (ctl.preempted_at - ctl.flagged_at > 2)
		return boottest_fail(name, "flagged at %lu, preempted at %lu", ctl.flagged_at, ctl.preempted_at);
	boottest_pass(name);
}

static void case_yield_alone(const char *name)
{
	struct run_queue *rq = this_rq();
	struct fair_entity *se = &current->se;

	// Let whatever else is runnable (or only deferred in its dequeue) run or leave first.
	for (int pass = 0; pass < 1000; pass++) {
		unsigned long flags = run_queue_lock_irqsave(rq);
		if (rq->nr_running == 1) {
			u64 vruntime = se->vruntime, deadline = se->deadline;
			unsigned int clock_flags = rq->clock_flags;
			current->class_ops->yield(rq);
			bool same = se->vruntime == vruntime && se->deadline == deadline &&
				    rq->clock_flags == clock_flags;
			run_queue_unlock_irqrestore(rq, flags);
			if (!same)
				return boottest_fail(name, "yield with one task changed the task or the clock flags");
			return boottest_pass(name);
		}
		run_queue_unlock_irqrestore(rq, flags);
		(void)schedule_timeout_uninterruptible(1);
	}
	boottest_fail(name, "never alone on the run queue");
}

static void boottest_fair(const char *)
{
	case_fairness("fair/fairness");
	case_delayed_dequeue("fair/delayed-dequeue");
	case_wakeup_preempt("fair/wakeup-preempt");
	case_lazy_tick("fair/lazy-tick");
	case_yield_alone("fair/yield-alone");
}
BOOTTEST_CASE(fair, "fair", boottest_fair, 0);
