// Start-up cases of workqueues (test image, "boottest.run=wq"): queueing rules, limits and the
// inactive list, cancel/disable/enable, delayed and RCU items, concurrent flushes, concurrency
// management (sleeping and CPU-hog items), names, drain and destroy reports, and the workers
// that start-up made.
#include <zantor/atomic.h>
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/kthread.h>
#include <zantor/sched.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "boottest/boottest.h"
#include "workqueue_internal.h"

struct wq_probe {
	struct work_item work;
	int runs;
	int block;     // the function waits while set
	int requeue;   // requeues itself this many more times
	int nap;       // sleeps a jiffy before requeueing
	int order;     // its place among the probes that ran
	struct workqueue_record *wq;
	unsigned long ran_at;
};

static atomic_t wq_probe_order;

static void wq_probe_fn(struct work_item *work)
{
	struct wq_probe *probe = container_of(work, struct wq_probe, work);

	while (READ_ONCE(probe->block))
		schedule_timeout_uninterruptible(1);
	probe->runs++;
	probe->order = atomic_inc_return(&wq_probe_order);
	probe->ran_at = jiffies;
	if (probe->requeue > 0) {
		if (probe->nap)
			schedule_timeout_uninterruptible(1);
		probe->requeue--;
		(void)queue_work(probe->wq, work);
	}
}

static void wq_probe_init(struct wq_probe *probe, struct workqueue_record *wq)
{
	*probe = {};
	INIT_WORK(&probe->work, wq_probe_fn);
	probe->wq = wq;
}

static void case_pending_and_disabled(const char *name, struct workqueue_record *wq)
{
	struct wq_probe probe;

	wq_probe_init(&probe, wq);
	// No worker can take the item before the second queue: it is still pending then.
	preempt_disable();
	bool first = queue_work(wq, &probe.work);
	bool again = queue_work(wq, &probe.work);
	preempt_enable();
	(void)flush_work(&probe.work);
	if (!first)
		return boottest_fail(name, "first queue refused");
	if (again)
		return boottest_fail(name, "a pending item was queued again");

	(void)disable_work(&probe.work);
	if (work_pending(&probe.work))
		return boottest_fail(name, "disable left the item pending");
	unsigned long before = probe.work.data;
	bool queued = queue_work(wq, &probe.work);
	if (queued || probe.work.data != before || work_pending(&probe.work))
		return boottest_fail(name, "disabled item: queued %d, data %#lx -> %#lx", queued, before,
				     probe.work.data);
	if (!enable_work(&probe.work) || !queue_work(wq, &probe.work))
		return boottest_fail(name, "enable did not make the item queueable");
	(void)flush_work(&probe.work);
	if (probe.runs != 2)
		return boottest_fail(name, "item ran %d times", probe.runs);
	boottest_pass(name);
}

static void case_max_active_one(const char *name)
{
	struct workqueue_record *wq = alloc_workqueue("wq-test-one", WQ_CPU_BOUND, 1);
	struct wq_probe probe[3];

	if (!wq)
		return boottest_fail(name, "no workqueue");
	for (auto &p : probe)
		wq_probe_init(&p, wq);
	probe[0].block = 1;
	// Queued from one CPU so all three land on its pool workqueue.
	preempt_disable();
	for (auto &p : probe)
		(void)queue_work(wq, &p.work);
	unsigned long flags1 = probe[1].work.data & WORK_FLAG_MASK;
	unsigned long flags2 = probe[2].work.data & WORK_FLAG_MASK;
	preempt_enable();
	schedule_timeout_uninterruptible(2);
	int early = probe[1].runs + probe[2].runs;
	probe[0].block = 0;
	__flush_workqueue(wq);
	destroy_workqueue(wq);
	if (flags1 != 7 || flags2 != 7)
		return boottest_fail(name, "waiting items have flags %lu and %lu", flags1, flags2);
	if (early)
		return boottest_fail(name, "an item ran while the only slot was taken");
	if (!(probe[0].order < probe[1].order && probe[1].order < probe[2].order))
		return boottest_fail(name, "order %d %d %d", probe[0].order, probe[1].order, probe[2].order);
	boottest_pass(name);
}

// Unbound and ordered workqueues share unbound pools; an ordered one runs items one at a time
// in queueing order, and the node share of an unbound one is its whole limit on one node.
static void case_unbound_ordered(const char *name)
{
	struct workqueue_record *ordered = alloc_ordered_workqueue("wq-test-ordered", 0);
	struct workqueue_record *unbound = alloc_workqueue("wq-test-unbound", WQ_ANY_CPU, 16);
	struct wq_probe probe[4];

	if (!ordered || !unbound)
		return boottest_fail(name, "no workqueue");
	for (int i = 0; i < 3; i++)
		wq_probe_init(&probe[i], ordered);
	wq_probe_init(&probe[3], unbound);
	probe[0].block = 1;
	for (int i = 0; i < 3; i++)
		(void)queue_work(ordered, &probe[i].work);
	(void)queue_work(unbound, &probe[3].work);
	(void)flush_work(&probe[3].work);
	int early = probe[1].runs + probe[2].runs;
	probe[0].block = 0;
	__flush_workqueue(ordered);
	int share = unbound->node_nr_active[0]->max;
	// Ordering is not part of a pool's identity: all three use one unbound pool.
	bool shared_pool = ordered->dfl_pwq->pool == unbound->dfl_pwq->pool &&
			   unbound->dfl_pwq->pool == system_unbound_wq->dfl_pwq->pool;
	destroy_workqueue(ordered);
	destroy_workqueue(unbound);
	if (early || probe[3].runs != 1)
		return boottest_fail(name, "ordered items ran early (%d) or the unbound one did not", early);
	if (!(probe[0].order < probe[1].order && probe[1].order < probe[2].order))
		return boottest_fail(name, "ordered items ran as %d %d %d", probe[0].order, probe[1].order,
				     probe[2].order);
	if (share != 16 || !shared_pool)
		return boottest_fail(name, "node share %d, pools shared %d", share, shared_pool);
	boottest_pass(name);
}

static void case_cancel_self_requeue(const char *name, struct workqueue_record *wq)
{
	struct wq_probe probe;

	wq_probe_init(&probe, wq);
	probe.requeue = 1000000;
	(void)queue_work(wq, &probe.work);
	schedule_timeout_uninterruptible(2);
	(void)cancel_work_sync(&probe.work);
	int runs = probe.runs;
	schedule_timeout_uninterruptible(2);
	if (work_pending(&probe.work) || probe.runs != runs || work_busy(&probe.work))
		return boottest_fail(name, "item still active after cancel_work_sync");
	if (work_data_disable(probe.work.data))
		return boottest_fail(name, "disable count %lu left", work_data_disable(probe.work.data));
	boottest_pass(name);
}

static void case_disable_counts(const char *name)
{
	struct work_item work;

	INIT_WORK(&work, nullptr);
	(void)disable_work(&work);
	(void)disable_work(&work);
	bool first = enable_work(&work);
	unsigned long left = work_data_disable(work.data);
	bool second = enable_work(&work);
	if (first || left != 1 || !second || work_data_disable(work.data))
		return boottest_fail(name, "enable returned %d then %d, count %lu between", first, second, left);
	boottest_pass(name);
}

struct wq_dprobe {
	struct delayed_work_item dwork;
	unsigned long ran_at;
	int runs;
};

static void wq_dprobe_fn(struct work_item *work)
{
	struct wq_dprobe *probe = container_of(to_delayed_work(work), struct wq_dprobe, dwork);

	probe->ran_at = jiffies;
	probe->runs++;
}

static void case_delayed(const char *name)
{
	struct wq_dprobe probe = {};

	INIT_DELAYED_WORK(&probe.dwork, wq_dprobe_fn);
	// Delay 0 queues at once without the timer.
	(void)queue_delayed_work(system_wq, &probe.dwork, 0);
	bool armed = timer_pending(&probe.dwork.timer);
	(void)flush_delayed_work(&probe.dwork);
	if (armed || probe.runs != 1)
		return boottest_fail(name, "delay 0: timer armed %d, runs %d", armed, probe.runs);

	static const unsigned long delays[] = { 1, 5, 20 };
	for (unsigned long delay : delays) {
		unsigned long start = jiffies;
		(void)queue_delayed_work(system_wq, &probe.dwork, delay);
		for (int i = 0; i < 1000 && probe.runs < 2; i++)
			schedule_timeout_uninterruptible(1);
		if (probe.runs != 2 || (long)(probe.ran_at - start) < (long)delay)
			return boottest_fail(name, "delay %lu ran after %ld jiffies", delay,
					     (long)(probe.ran_at - start));
		probe.runs = 1;
	}
	// A cancelled delayed item never runs.
	(void)queue_delayed_work(system_wq, &probe.dwork, 10);
	if (!cancel_delayed_work_sync(&probe.dwork))
		return boottest_fail(name, "cancel did not find the timer pending");
	schedule_timeout_uninterruptible(15);
	if (probe.runs != 1)
		return boottest_fail(name, "a cancelled delayed item ran");
	boottest_pass(name);
}

struct wq_rprobe {
	struct rcu_work_item rwork;
	int runs;
};

static void wq_rprobe_fn(struct work_item *work)
{
	struct wq_rprobe *probe = container_of(to_rcu_work(work), struct wq_rprobe, rwork);

	probe->runs++;
}

static void case_rcu_work(const char *name)
{
	struct wq_rprobe probe = {};

	INIT_RCU_WORK(&probe.rwork, wq_rprobe_fn);
	// Queued inside a read section: nothing may run before it ends.
	rcu_read_lock();
	bool queued = queue_rcu_work(system_wq, &probe.rwork);
	bool again = queue_rcu_work(system_wq, &probe.rwork);
	int inside = probe.runs;
	rcu_read_unlock();
	(void)flush_rcu_work(&probe.rwork);
	if (!queued || again || inside || probe.runs != 1)
		return boottest_fail(name, "queued %d again %d, ran %d inside, %d in all", queued, again,
				     inside, probe.runs);
	boottest_pass(name);
}

struct wq_flusher {
	struct workqueue_record *wq;
	struct completion_event *done;
	atomic_t *returned;
};

static int wq_flusher_fn(void *arg)
{
	struct wq_flusher *f = (struct wq_flusher *)arg;

	__flush_workqueue(f->wq);
	atomic_inc(f->returned);
	complete(f->done);
	return 0;
}

static void case_concurrent_flushes(const char *name)
{
	struct workqueue_record *wq = alloc_workqueue("wq-test-flush", WQ_CPU_BOUND, 0);
	struct wq_probe probe;
	DECLARE_COMPLETION(done);
	atomic_t returned = ATOMIC_INIT(0);
	struct wq_flusher f = { wq, &done, &returned };
	struct task_struct *tasks[16];

	if (!wq)
		return boottest_fail(name, "no workqueue");
	wq_probe_init(&probe, wq);
	probe.block = 1;
	(void)queue_work(wq, &probe.work);
	int started = 0;
	for (auto &t : tasks) {
		t = kthread_run(wq_flusher_fn, &f, "wq-flusher");
		if (!IS_ERR(t))
			started++;
		// Each flusher takes its colour (or the overflow list) before the next one starts.
		schedule_timeout_uninterruptible(1);
	}
	int early = atomic_read(&returned);
	bool overflowed = !list_empty(&wq->flusher_overflow);
	probe.block = 0;
	for (int i = 0; i < started; i++)
		wait_for_completion(&done);
	destroy_workqueue(wq);
	if (started != 16 || early)
		return boottest_fail(name, "%d flushers started, %d returned early", started, early);
	if (!overflowed)
		return boottest_fail(name, "the sixteenth flusher found a free colour");
	boottest_pass(name);
}

// Concurrency management: the first item sleeps (or spins) while the second waits on the same
// per-CPU pool; the second must start on another worker before the first ends.
struct wq_cm_probe {
	struct work_item first;
	struct work_item second;
	int first_done;
	int second_started_before;
	int spin;
};

static void wq_cm_first_fn(struct work_item *work)
{
	struct wq_cm_probe *p = container_of(work, struct wq_cm_probe, first);
	unsigned long end = jiffies + 200;

	while (time_after(end, jiffies) && !READ_ONCE(p->second_started_before)) {
		if (p->spin)
			cpu_relax();
		else
			schedule_timeout_uninterruptible(1);
	}
	p->first_done = 1;
}

static void wq_cm_second_fn(struct work_item *work)
{
	struct wq_cm_probe *p = container_of(work, struct wq_cm_probe, second);

	if (!READ_ONCE(p->first_done))
		p->second_started_before = 1;
}

static void case_concurrency(const char *name, bool spin)
{
	struct wq_cm_probe p = {};
	unsigned long saved = wq_cpu_intensive_thresh_us;

	p.spin = spin;
	INIT_WORK(&p.first, wq_cm_first_fn);
	INIT_WORK(&p.second, wq_cm_second_fn);
	if (spin)
		WRITE_ONCE(wq_cpu_intensive_thresh_us, 3000);
	preempt_disable();
	(void)queue_work_on((int)smp_processor_id(), system_wq, &p.first);
	(void)queue_work_on((int)smp_processor_id(), system_wq, &p.second);
	preempt_enable();
	(void)flush_work(&p.first);
	(void)flush_work(&p.second);
	WRITE_ONCE(wq_cpu_intensive_thresh_us, saved);
	if (!p.second_started_before)
		return boottest_fail(name, "the second item waited for the %s one", spin ? "spinning" : "sleeping");
	boottest_pass(name);
}

static void case_long_name(const char *name)
{
	struct workqueue_record *wq =
		alloc_workqueue("%s", WQ_CPU_BOUND, 0, "wq-name-0123456789-0123456789-0123456789");

	if (!wq)
		return boottest_fail(name, "no workqueue");
	size_t len = strlen(wq->name);
	bool prefix = !strncmp(wq->name, "wq-name-0123456789-0123456789-0123456789", 31);
	destroy_workqueue(wq);
	if (len != 31 || !prefix)
		return boottest_fail(name, "name kept %zu characters", len);
	boottest_pass(name);
}

static void case_drain_tries(const char *name)
{
	struct workqueue_record *wq = alloc_workqueue("wq-test-drain", WQ_CPU_BOUND, 0);
	struct wq_probe probe;

	if (!wq)
		return boottest_fail(name, "no workqueue");
	wq_probe_init(&probe, wq);
	probe.requeue = 150;
	// One run per flush of the drain: the item naps before requeueing itself.
	probe.nap = 1;
	(void)queue_work(wq, &probe.work);
	drain_workqueue(wq);
	int runs = probe.runs;
	destroy_workqueue(wq);
	if (runs != 151)
		return boottest_fail(name, "the drained item ran %d times", runs);
	boottest_pass(name);
}

static void case_destroy_busy(const char *name)
{
	struct workqueue_record *wq = alloc_workqueue("wq-test-busy", WQ_CPU_BOUND, 0);
	struct wq_probe probe;

	if (!wq)
		return boottest_fail(name, "no workqueue");
	// A reference held elsewhere (as a queued item would) makes the pool workqueue busy.
	struct pool_workqueue *pwq = wq->cpu_pwq[0];
	raw_spin_lock_irq(&pwq->pool->lock);
	pwq_get(pwq);
	raw_spin_unlock_irq(&pwq->pool->lock);
	destroy_workqueue(wq);
	bool kept = wq->cpu_pwq[0] == pwq && (wq->flags & WQ_STATE_DESTROYING);

	// Queueing on a destroying workqueue is refused and leaves the item idle.
	wq_probe_init(&probe, wq);
	(void)queue_work(wq, &probe.work);
	bool idle = !work_pending(&probe.work) && list_empty(&probe.work.entry);

	raw_spin_lock_irq(&pwq->pool->lock);
	pwq_put(pwq);
	raw_spin_unlock_irq(&pwq->pool->lock);
	destroy_workqueue(wq);
	if (!kept)
		return boottest_fail(name, "a busy workqueue was taken apart");
	if (!idle)
		return boottest_fail(name, "an item refused by a destroying workqueue stayed pending");
	boottest_pass(name);
}

static bool worker_named(struct kworker_pool *pool, const char *prefix)
{
	struct kworker *worker;
	bool found = false;

	mutex_lock(&wq_pool_attach_mutex);
	list_for_each_entry(worker, &pool->workers, node) {
		if (worker->task && !strncmp(worker->task->comm, prefix, strlen(prefix)))
			found = true;
	}
	mutex_unlock(&wq_pool_attach_mutex);
	return found;
}

static void case_threads(const char *name)
{
	char unbound[24];
	struct kworker_pool *upool = system_unbound_wq->dfl_pwq->pool;

	snprintf(unbound, sizeof(unbound), "kworker/u%d:", upool->id);
	if (!thread_creator_task || strcmp(thread_creator_task->comm, "kthreadd"))
		return boottest_fail(name, "no kthreadd");
	char full[32] = "";
	if (pwq_release_worker)
		kthread_full_name_get(full, sizeof(full), pwq_release_worker->task);
	if (strcmp(full, "pool_workqueue_release"))
		return boottest_fail(name, "no pool_workqueue_release worker ('%s')", full);
	if (!worker_named(&cpu_worker_pools[0][0], "kworker/0:") ||
	    !worker_named(&cpu_worker_pools[0][1], "kworker/0:"))
		return boottest_fail(name, "no kworker/0:<n> workers");
	struct kworker *w = list_first_entry(&cpu_worker_pools[0][1].workers, struct kworker, node);
	size_t len = strlen(w->task->comm);
	if (!len || w->task->comm[len - 1] != 'H')
		return boottest_fail(name, "high-priority worker named %s", w->task->comm);
	if (!worker_named(upool, unbound))
		return boottest_fail(name, "no %s<n> worker", unbound);
	boottest_pass(name);
}

static void boottest_wq(const char *)
{
	struct workqueue_record *wq = alloc_workqueue("wq-test", WQ_CPU_BOUND, 0);

	case_threads("wq/threads");
	case_pending_and_disabled("wq/pending-disabled", wq);
	case_max_active_one("wq/max-active-one");
	case_unbound_ordered("wq/unbound-ordered");
	case_cancel_self_requeue("wq/cancel-self-requeue", wq);
	case_disable_counts("wq/disable-counts");
	case_delayed("wq/delayed");
	case_rcu_work("wq/rcu-work");
	case_concurrent_flushes("wq/concurrent-flushes");
	case_concurrency("wq/sleeping-item", false);
	case_concurrency("wq/cpu-hog", true);
	case_long_name("wq/long-name");
	case_drain_tries("wq/drain-tries");
	case_destroy_busy("wq/destroy-busy");
	destroy_workqueue(wq);
}
// Runs only when named: its busy-destroy and refused-queueing rows warn on purpose.
BOOTTEST_CASE(wq, "wq", boottest_wq, 1);
