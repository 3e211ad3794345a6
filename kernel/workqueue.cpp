// Workqueue items: queueing (immediate, on a node, delayed, after a grace period), the choice of
// CPU and pool, active slots and inactive lists, the end of an item, limits and node shares,
// and the scheduler's concurrency-management hooks.
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/isolation.h>
#include <zantor/slab.h>
#include <zantor/softirq.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "workqueue_internal.h"

DEFINE_MUTEX(wq_pool_mutex);
DEFINE_MUTEX(wq_pool_attach_mutex);
LIST_HEAD(workqueues);
bool wq_online;
struct idr worker_pool_idr;
struct kmem_cache *pwq_cache;
struct cpumask wq_online_cpumask;
struct cpumask wq_unbound_cpumask;
struct kthread_worker_record *pwq_release_worker;
struct kworker_pool cpu_worker_pools[NR_CPUS][2];
struct kworker_pool bh_worker_pools[NR_CPUS][2];

struct workqueue_record *system_wq;
struct workqueue_record *system_percpu_wq;
struct workqueue_record *system_highpri_wq;
struct workqueue_record *system_long_wq;
struct workqueue_record *system_unbound_wq;
struct workqueue_record *system_dfl_wq;
struct workqueue_record *system_freezable_wq;
struct workqueue_record *system_power_efficient_wq;
struct workqueue_record *system_freezable_power_efficient_wq;
struct workqueue_record *system_bh_wq;
struct workqueue_record *system_bh_highpri_wq;

bool workqueue_online(void)
{
	return READ_ONCE(wq_online);
}

// The worker record of the calling task when it is a worker thread in task context.
struct kworker *current_wq_worker(void)
{
	if (in_task() && (current->task_flags & TF_WQ_WORKER))
		return (struct kworker *)kthread_data(current);
	return nullptr;
}

void pwq_get(struct pool_workqueue *pwq)
{
	lockdep_assert_held(&pwq->pool->lock);
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

// Pool lock held. The release runs on the "pool_workqueue_release" worker.
void pwq_put(struct pool_workqueue *pwq)
{
	lockdep_assert_held(&pwq->pool->lock);
	if (--pwq->refcnt)
		return;
	if (WARN_ON_ONCE(!pwq_release_worker))
		return;
	(void)kthread_queue_work(pwq_release_worker, &pwq->release_work);
}

// The item's last pool: from the pool workqueue while queued, else from the pool id.
struct kworker_pool *get_work_pool(struct work_item *work)
{
	unsigned long data = work_data_read(work);
	struct pool_workqueue *pwq = work_pwq(data);

	if (pwq)
		return pwq->pool;
	int id = work_data_pool_id(data);
	if (id == WORK_POOL_NONE)
		return nullptr;
	return (struct kworker_pool *)idr_find(&worker_pool_idr, (u32)id);
}

static unsigned int busy_hash_index(const struct work_item *work)
{
	return ((uintptr_t)work * 0x61C88647u) >> 26;
}

struct kworker *find_worker_executing_work(struct kworker_pool *pool, struct work_item *work)
{
	struct kworker *worker;

	hlist_for_each_entry(worker, &pool->busy_hash[busy_hash_index(work)], hentry) {
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	}
	return nullptr;
}

// Moves work and every item linked behind it to head; *nextp (if given) is the item after the
// chain, so that a caller walking a list can go on.
void move_linked_works(struct work_item *work, struct list_head *head, struct work_item **nextp)
{
	for (;;) {
		struct work_item *n = list_next_entry(work, entry);
		bool linked = work_data_read(work) & WORK_BIT_LINKED;

		list_move_tail(&work->entry, head);
		if (!linked) {
			if (nextp)
				*nextp = n;
			return;
		}
		work = n;
	}
}

static bool kworker_pool_need_more(struct kworker_pool *pool)
{
	return !list_empty(&pool->worklist) && !pool->nr_running;
}

bool kworker_pool_kick(struct kworker_pool *pool)
{
	lockdep_assert_held(&pool->lock);
	if (!kworker_pool_need_more(pool))
		return false;
	if (pool->flags & POOL_SOFTIRQ)
		return false;  // bottom-half pools have no runner yet
	struct kworker *worker = list_first_entry_or_null(&pool->idle_list, struct kworker, entry);
	if (!worker)
		return false;
	wake_up_process(worker->task);
	return true;
}

static void pwq_activate_item(struct pool_workqueue *pwq, struct work_item *work)
{
	unsigned long data = work_data_read(work);

	WARN_ON_ONCE(!(data & WORK_BIT_INACTIVE));
	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	work_data_write(work, work_data_read(work) & ~WORK_BIT_INACTIVE);
}

static struct wq_node_active_count *wq_node_nr_active(struct workqueue_record *wq, int node)
{
	if (!wq_is_unbound(wq))
		return nullptr;
	if (node < 0 || node >= WQ_NR_NODES)
		node = WQ_NR_NODES;
	return wq->node_nr_active[node];
}

// Takes one of the node's active slots unless all are in use.
static bool wq_node_active_take(struct wq_node_active_count *nna)
{
	for (;;) {
		int old = atomic_read(&nna->nr);
		if (old >= READ_ONCE(nna->max))
			return false;
		if (atomic_cmpxchg(&nna->nr, old, old + 1) == old)
			return true;
	}
}

static bool pwq_tryinc_nr_active(struct pool_workqueue *pwq, bool fill)
{
	struct workqueue_record *wq = pwq->wq;
	struct wq_node_active_count *nna = wq_node_nr_active(wq, pwq->pool->node);
	bool obtained = false;

	lockdep_assert_held(&pwq->pool->lock);
	if (!nna) {
		obtained = pwq->nr_active < READ_ONCE(wq->max_active);
		goto out;
	}
	if (unlikely(pwq->plugged))
		return false;
	if (!list_empty(&pwq->pending_node) && !fill)
		goto out;
	if (wq_node_active_take(nna)) {
		obtained = true;
		goto out;
	}
	raw_spin_lock(&nna->lock);
	if (list_empty(&pwq->pending_node))
		list_add_tail(&pwq->pending_node, &nna->pending_pwqs);
	else if (likely(!fill))
		goto out_unlock;
	smp_mb();
	obtained = wq_node_active_take(nna);
	if (obtained && !fill)
		list_del_init(&pwq->pending_node);
out_unlock:
	raw_spin_unlock(&nna->lock);
out:
	if (obtained)
		pwq->nr_active++;
	return obtained;
}

bool pwq_activate_first_inactive(struct pool_workqueue *pwq, bool fill)
{
	struct work_item *work = list_first_entry_or_null(&pwq->inactive_works, struct work_item, entry);

	if (work && pwq_tryinc_nr_active(pwq, fill)) {
		pwq_activate_item(pwq, work);
		return true;
	}
	return false;
}

// Passes a freed node slot on to the first waiting pool workqueue. Called with the caller's
// pool lock held; pool locks are switched with the node lock held only by try-lock.
static void node_activate_pending_pwq(struct wq_node_active_count *nna, struct kworker_pool *caller_pool)
{
	struct kworker_pool *locked_pool = caller_pool;
	struct pool_workqueue *pwq;

	raw_spin_lock(&nna->lock);
retry:
	pwq = list_first_entry_or_null(&nna->pending_pwqs, struct pool_workqueue, pending_node);
	if (!pwq)
		goto out_unlock;
	if (pwq->pool != locked_pool) {
		raw_spin_unlock(&locked_pool->lock);
		locked_pool = pwq->pool;
		if (!raw_spin_trylock(&locked_pool->lock)) {
			raw_spin_unlock(&nna->lock);
			raw_spin_lock(&locked_pool->lock);
			raw_spin_lock(&nna->lock);
			goto retry;
		}
	}
	{
		struct work_item *work = list_first_entry_or_null(&pwq->inactive_works, struct work_item, entry);
		if (!work) {
			list_del_init(&pwq->pending_node);
			goto retry;
		}
		int old;
		do {
			old = atomic_read(&nna->nr);
			if (old >= READ_ONCE(nna->max))
				goto out_unlock;
		} while (atomic_cmpxchg(&nna->nr, old, old + 1) != old);
		pwq->nr_active++;
		pwq_activate_item(pwq, work);
		if (list_empty(&pwq->inactive_works))
			list_del_init(&pwq->pending_node);
		else
			list_move_tail(&pwq->pending_node, &nna->pending_pwqs);
		if (pwq->pool != caller_pool)
			(void)kworker_pool_kick(pwq->pool);
	}
out_unlock:
	raw_spin_unlock(&nna->lock);
	if (locked_pool != caller_pool) {
		raw_spin_unlock(&locked_pool->lock);
		raw_spin_lock(&caller_pool->lock);
	}
}

static void pwq_dec_nr_active(struct pool_workqueue *pwq)
{
	struct wq_node_active_count *nna = wq_node_nr_active(pwq->wq, pwq->pool->node);

	pwq->nr_active--;
	if (!nna) {
		(void)pwq_activate_first_inactive(pwq, false);
		return;
	}
	if (atomic_dec_return(&nna->nr) >= READ_ONCE(nna->max))
		return;
	if (!list_empty(&nna->pending_pwqs))
		node_activate_pending_pwq(nna, pwq->pool);
}

void pwq_item_done(struct pool_workqueue *pwq, unsigned long work_data)
{
	int colour = (int)work_data_colour(work_data);

	if (!(work_data & WORK_BIT_INACTIVE))
		pwq_dec_nr_active(pwq);
	pwq->nr_in_flight[colour]--;
	if (likely(pwq->flush_colour == colour) && !pwq->nr_in_flight[colour]) {
		pwq->flush_colour = -1;
		if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
			complete(&pwq->wq->first_flusher->done);
	}
	pwq_put(pwq);
}

static void insert_work(struct pool_workqueue *pwq, struct work_item *work, struct list_head *head,
			unsigned long extra_flags)
{
	work_data_write(work, work_data_queued((uintptr_t)pwq, (unsigned int)pwq->work_colour,
					       WORK_BIT_PWQ | WORK_BIT_PENDING | extra_flags));
	list_add_tail(&work->entry, head);
	pwq_get(pwq);
}

// Whether a draining or destroying workqueue may still take this item: only from one of its
// own items (chained work).
static bool is_chained_work(struct workqueue_record *wq)
{
	struct kworker *worker = current_wq_worker();

	return worker && worker->current_pwq && worker->current_pwq->wq == wq;
}

bool wq_debug_force_rr_cpu;
static DEFINE_PER_CPU(int, wq_rr_cpu_last) = -1;

// A CPU for any-CPU work: the given one while it may run unbound work, else (or always, when
// round robin is forced) the next online CPU of the unbound mask after this CPU's last pick.
static int wq_pick_any_cpu(int cpu)
{
	if (!READ_ONCE(wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu((unsigned int)cpu, &wq_unbound_cpumask))
			return cpu;
	} else {
		wq_log_once(pr_warn, "workqueue: round-robin CPU selection forced, expect performance impact\n");
	}
	int last = this_cpu_read(wq_rr_cpu_last);
	unsigned int next = cpumask_next_and(last, &wq_unbound_cpumask, cpu_online_mask);
	if (next >= nr_cpu_ids)
		next = cpumask_first_and(&wq_unbound_cpumask, cpu_online_mask);
	if (next >= nr_cpu_ids)
		return cpu;
	this_cpu_write(wq_rr_cpu_last, (int)next);
	return (int)next;
}

void wq_enqueue_item(int req_cpu, struct workqueue_record *wq, struct work_item *work)
{
	struct pool_workqueue *pwq;
	struct kworker_pool *last_pool, *pool;
	int cpu = req_cpu;

	WARN_ON_ONCE(!irqs_disabled());
	if (unlikely(wq->flags & (WQ_STATE_DESTROYING | WQ_STATE_DRAINING)) && !is_chained_work(wq)) {
		WARN_ONCE(1, "workqueue: cannot queue %ps on wq %s\n", work->func, wq->name);
		// Dropped: the item goes back to idle rather than staying pending for ever, which
		// would leave every later cancel spinning on it.
		work_data_write(work, work_data_read(work) & ~WORK_BIT_PENDING);
		return;
	}
	if ((wq->flags & WQ_BOTTOM_HALF)) {
		static bool bh_warned;
		if (!bh_warned) {
			bh_warned = true;
			pr_warn("workqueue: %s: bottom-half items are queued but not run yet\n", wq->name);
		}
	}
	rcu_read_lock();
retry:
	if (req_cpu == WORK_CPU_UNBOUND)
		cpu = wq_is_unbound(wq) ? wq_pick_any_cpu((int)raw_smp_processor_id())
					: (int)raw_smp_processor_id();
	pwq = rcu_dereference(wq->cpu_pwq[cpu]);
	pool = pwq->pool;

	// An item still running on another pool is queued there, so it never runs concurrently.
	last_pool = (wq->flags & WQ_STRICT_ORDER) ? nullptr : get_work_pool(work);
	if (last_pool && last_pool != pool) {
		raw_spin_lock(&last_pool->lock);
		struct kworker *worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq) {
			pwq = worker->current_pwq;
			pool = pwq->pool;
		} else {
			raw_spin_unlock(&last_pool->lock);
			raw_spin_lock(&pool->lock);
		}
	} else {
		raw_spin_lock(&pool->lock);
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq_is_unbound(wq)) {
			raw_spin_unlock(&pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(1, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	if (WARN_ON(!list_empty(&work->entry)))
		goto out;

	pwq->nr_in_flight[pwq->work_colour]++;
	if (list_empty(&pwq->inactive_works) && pwq_tryinc_nr_active(pwq, false)) {
		if (list_empty(&pool->worklist))
			pool->watchdog_ts = jiffies;
		insert_work(pwq, work, &pool->worklist, 0);
		(void)kworker_pool_kick(pool);
	} else {
		insert_work(pwq, work, &pwq->inactive_works, WORK_BIT_INACTIVE);
	}
out:
	raw_spin_unlock(&pool->lock);
	rcu_read_unlock();
}

// Disabled items are never queued: pending is dropped again and the word kept otherwise.
static bool clear_pending_if_disabled(struct work_item *work)
{
	unsigned long data = work_data_read(work);

	if (likely((data & WORK_BIT_PWQ) || !work_data_disable(data)))
		return false;
	work_data_write(work, data & ~WORK_BIT_PENDING);
	return true;
}

bool queue_work_on(int cpu, struct workqueue_record *wq, struct work_item *work)
{
	unsigned long flags;
	bool ret = false;

	local_irq_save(flags);
	if (!work_pending_test_and_set(work) && !clear_pending_if_disabled(work)) {
		wq_enqueue_item(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

bool queue_work_node(int node, struct workqueue_record *wq, struct work_item *work)
{
	unsigned long flags;
	bool ret = false;

	WARN_ON_ONCE(!wq_is_unbound(wq));
	local_irq_save(flags);
	if (!work_pending_test_and_set(work) && !clear_pending_if_disabled(work)) {
		int cpu = node == 0 ? (int)raw_smp_processor_id() : WORK_CPU_UNBOUND;
		wq_enqueue_item(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

void delayed_work_timer_fn(struct timer_entry *timer)
{
	struct delayed_work_item *dwork = container_of(timer, struct delayed_work_item, timer);

	wq_enqueue_item(dwork->cpu, dwork->wq, &dwork->work);
}

static void wq_enqueue_delayed(int cpu, struct workqueue_record *wq, struct delayed_work_item *dwork,
			       unsigned long delay)
{
	struct timer_entry *timer = &dwork->timer;
	struct work_item *work = &dwork->work;

	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->function != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));

	if (!delay) {
		wq_enqueue_item(cpu, wq, work);
		return;
	}
	WARN_ON_ONCE(cpu != WORK_CPU_UNBOUND && !cpu_online((unsigned int)cpu));
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (housekeeping_enabled(HK_TYPE_KERNEL_NOISE)) {
		unsigned int here = raw_smp_processor_id();
		if (!housekeeping_test_cpu(here, HK_TYPE_KERNEL_NOISE))
			here = housekeeping_any_cpu(HK_TYPE_KERNEL_NOISE);
		add_timer_on(timer, here);
	} else if (cpu == WORK_CPU_UNBOUND) {
		add_timer_global(timer);
	} else {
		add_timer_on(timer, (unsigned int)cpu);
	}
}

bool queue_delayed_work_on(int cpu, struct workqueue_record *wq, struct delayed_work_item *dwork,
			   unsigned long delay)
{
	unsigned long flags;
	bool ret = false;

	local_irq_save(flags);
	if (!work_pending_test_and_set(&dwork->work) && !clear_pending_if_disabled(&dwork->work)) {
		wq_enqueue_delayed(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

int work_item_grab(struct work_item *work, unsigned int cflags, unsigned long *irq_flags);

bool mod_delayed_work_on(int cpu, struct workqueue_record *wq, struct delayed_work_item *dwork,
			 unsigned long delay)
{
	unsigned long flags;
	int ret;

	do {
		ret = work_item_grab(&dwork->work, 0x1 /* CANCEL_TIMER */, &flags);
	} while (unlikely(ret == -EAGAIN));

	if (likely(ret >= 0)) {
		if (!clear_pending_if_disabled(&dwork->work))
			wq_enqueue_delayed(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	return ret > 0;
}

static void rcu_work_rcufn(struct rcu_head *rcu)
{
	struct rcu_work_item *rwork = container_of(rcu, struct rcu_work_item, rcu);
	unsigned long flags;

	local_irq_save(flags);
	wq_enqueue_item(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_restore(flags);
}

bool queue_rcu_work(struct workqueue_record *wq, struct rcu_work_item *rwork)
{
	struct work_item *work = &rwork->work;

	if (work_pending_test_and_set(work))
		return false;
	if (WARN_ON_ONCE(clear_pending_if_disabled(work)))
		return false;
	rwork->wq = wq;
	call_rcu(&rwork->rcu, rcu_work_rcufn);
	return true;
}

int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	(void)queue_work(system_percpu_wq, &ew->work);
	return 1;
}

struct work_for_cpu {
	struct work_item work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

static void work_for_cpu_fn(struct work_item *work)
{
	struct work_for_cpu *wfc = container_of(work, struct work_for_cpu, work);

	wfc->ret = wfc->fn(wfc->arg);
}

long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, void *key)
{
	struct work_for_cpu wfc = {};

	(void)key;
	wfc.fn = fn;
	wfc.arg = arg;
	INIT_WORK(&wfc.work, work_for_cpu_fn);
	(void)queue_work_on(cpu, system_percpu_wq, &wfc.work);
	(void)flush_work(&wfc.work);
	return wfc.ret;
}

bool workqueue_congested(int cpu, struct workqueue_record *wq)
{
	preempt_disable();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = (int)smp_processor_id();
	struct pool_workqueue *pwq = READ_ONCE(wq->cpu_pwq[cpu]);
	bool ret = !list_empty(&pwq->inactive_works);
	preempt_enable();
	return ret;
}

unsigned int work_busy(struct work_item *work)
{
	unsigned int ret = 0;
	unsigned long flags;

	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	rcu_read_lock();
	struct kworker_pool *pool = get_work_pool(work);
	if (pool) {
		raw_spin_lock_irqsave(&pool->lock, flags);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		raw_spin_unlock_irqrestore(&pool->lock, flags);
	}
	rcu_read_unlock();
	return ret;
}

struct work_item *current_work(void)
{
	struct kworker *worker = current_wq_worker();

	return worker ? worker->current_work : nullptr;
}

bool current_is_workqueue_rescuer(void)
{
	struct kworker *worker = current_wq_worker();

	return worker && worker->rescue_wq;
}

// Node shares of an unbound workqueue's max_active, from the default pool workqueue's CPUs.
void wq_update_node_max_active(struct workqueue_record *wq, int off_cpu)
{
	if (!wq_is_unbound(wq) || !wq->dfl_pwq)
		return;
	const struct cpumask *effective = &wq->dfl_pwq->pool->attrs.cpumask;
	struct cpumask online;
	cpumask_and(&online, effective, &wq_online_cpumask);
	if (off_cpu >= 0)
		cpumask_clear_cpu((unsigned int)off_cpu, &online);
	int total = (int)cpumask_weight(&online);
	for (int node = 0; node < WQ_NR_NODES; node++) {
		// One node holds every CPU.
		int share = total ? wq_node_share(total, total, wq->max_active, wq->min_active)
				  : wq->min_active;
		WRITE_ONCE(wq->node_nr_active[node]->max, share);
	}
	WRITE_ONCE(wq->node_nr_active[WQ_NR_NODES]->max, wq->max_active);
}

static bool wq_freezing;

// Workqueue mutex held.
void wq_apply_limits(struct workqueue_record *wq)
{
	int new_max, new_min;

	if ((wq->flags & WQ_FREEZE) && wq_freezing) {
		new_max = 0;
		new_min = 0;
	} else {
		new_max = wq->saved_max_active;
		new_min = wq->saved_min_active;
	}
	if (wq->max_active == new_max && wq->min_active == new_min)
		return;
	WRITE_ONCE(wq->max_active, new_max);
	WRITE_ONCE(wq->min_active, new_min);
	if (wq_is_unbound(wq))
		wq_update_node_max_active(wq, -1);
	if (!new_max)
		return;
	bool activated;
	do {
		struct pool_workqueue *pwq;
		activated = false;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
			unsigned long flags;
			raw_spin_lock_irqsave(&pwq->pool->lock, flags);
			if (pwq_activate_first_inactive(pwq, true)) {
				activated = true;
				(void)kworker_pool_kick(pwq->pool);
			}
			raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
		}
	} while (activated);
}

void workqueue_set_max_active(struct workqueue_record *wq, int max_active)
{
	if (WARN_ON(wq->flags & (WQ_BOTTOM_HALF | WQ_STRICT_ORDER)))
		return;
	max_active = wq_clamp_max_active(max_active, wq->name);
	mutex_lock(&wq->mutex);
	wq->saved_max_active = max_active;
	if (wq_is_unbound(wq))
		wq->saved_min_active = min(wq->saved_min_active, max_active);
	wq_apply_limits(wq);
	mutex_unlock(&wq->mutex);
}

void wq_set_min_active(struct workqueue_record *wq, int min_active)
{
	if (WARN_ON((wq->flags & (WQ_ANY_CPU | WQ_STRICT_ORDER)) != WQ_ANY_CPU))
		return;
	mutex_lock(&wq->mutex);
	wq->saved_min_active = clamp(min_active, 0, wq->saved_max_active);
	wq_apply_limits(wq);
	mutex_unlock(&wq->mutex);
}

// Every queue takes its limits again after the freezing state changed; wq_pool_mutex held.
static void wq_apply_limits_all(void)
{
	struct workqueue_record *wq;

	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		wq_apply_limits(wq);
		mutex_unlock(&wq->mutex);
	}
}

void wq_freeze_begin(void)
{
	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(wq_freezing);
	wq_freezing = true;
	wq_apply_limits_all();
	mutex_unlock(&wq_pool_mutex);
}

bool wq_freeze_busy(void)
{
	struct workqueue_record *wq;
	bool busy = false;

	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(!wq_freezing);
	list_for_each_entry(wq, &workqueues, list) {
		struct pool_workqueue *pwq;
		if (!(wq->flags & WQ_FREEZE))
			continue;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				busy = true;
				break;
			}
		}
		if (busy)
			break;
	}
	mutex_unlock(&wq_pool_mutex);
	return busy;
}

void wq_thaw(void)
{
	mutex_lock(&wq_pool_mutex);
	if (wq_freezing) {
		wq_freezing = false;
		wq_apply_limits_all();
	}
	mutex_unlock(&wq_pool_mutex);
}

// Scheduler hooks: a worker blocking inside an item hands the pool to another worker; one
// spinning past the threshold stops counting.
void kworker_sched_sleeping(struct task_struct *task)
{
	struct kworker *worker = (struct kworker *)kthread_data(task);

	if (!worker || (worker->flags & KWORKER_NOT_RUNNING) || worker->sleeping)
		return;
	struct kworker_pool *pool = worker->pool;
	if (!pool)
		return;
	worker->sleeping = 1;
	unsigned long flags;
	raw_spin_lock_irqsave(&pool->lock, flags);
	if (worker->flags & KWORKER_NOT_RUNNING) {
		raw_spin_unlock_irqrestore(&pool->lock, flags);
		return;
	}
	pool->nr_running--;
	if (kworker_pool_kick(pool) && worker->current_pwq)
		worker->current_pwq->stats[PWQ_STAT_CM_WAKEUP]++;
	raw_spin_unlock_irqrestore(&pool->lock, flags);
}

void kworker_sched_running(struct task_struct *task)
{
	struct kworker *worker = (struct kworker *)kthread_data(task);

	if (!worker || !worker->sleeping)
		return;
	preempt_disable();
	if (!(worker->flags & KWORKER_NOT_RUNNING)) {
		unsigned long flags;
		raw_spin_lock_irqsave(&worker->pool->lock, flags);
		worker->pool->nr_running++;
		raw_spin_unlock_irqrestore(&worker->pool->lock, flags);
	}
	worker->current_at = task->se.sum_exec_runtime;
	worker->sleeping = 0;
	preempt_enable();
}

unsigned long wq_cpu_intensive_thresh_us = ~0UL;

void kworker_sched_tick(struct task_struct *task)
{
	struct kworker *worker = (struct kworker *)kthread_data(task);

	if (!worker || !worker->current_pwq)
		return;
	struct pool_workqueue *pwq = worker->current_pwq;
	struct kworker_pool *pool = worker->pool;
	pwq->stats[PWQ_STAT_CPU_TIME] += 1000;
	unsigned long thresh = READ_ONCE(wq_cpu_intensive_thresh_us);
	if (!thresh || thresh == ~0UL)
		return;
	if ((worker->flags & KWORKER_NOT_RUNNING) || worker->sleeping)
		return;
	u64 ran = task->se.sum_exec_runtime - worker->current_at;
	if (ran < (u64)thresh * 1000)
		return;
	raw_spin_lock(&pool->lock);
	if (!(worker->flags & KWORKER_NOT_RUNNING)) {
		worker->flags |= KWORKER_CPU_HOG;
		pool->nr_running--;
		pwq->stats[PWQ_STAT_CPU_INTENSIVE]++;
		if (kworker_pool_kick(pool))
			pwq->stats[PWQ_STAT_CM_WAKEUP]++;
	}
	raw_spin_unlock(&pool->lock);
}

work_func_t kworker_last_function(struct task_struct *task)
{
	struct kworker *worker = (struct kworker *)kthread_data(task);

	return worker ? worker->last_func : nullptr;
}

void set_worker_desc(const char *fmt, ...)
{
	struct kworker *worker = current_wq_worker();
	va_list args;

	if (!worker)
		return;
	va_start(args, fmt);
	vsnprintf(worker->desc, sizeof(worker->desc), fmt, args);
	va_end(args);
}

void kworker_task_name(char *buf, size_t size, struct task_struct *task)
{
	strscpy(buf, task->comm, size);
	if (!(task->task_flags & TF_WQ_WORKER))
		return;
	struct kworker *worker = (struct kworker *)kthread_data(task);
	if (!worker)
		return;
	mutex_lock(&wq_pool_attach_mutex);
	if (worker->pool && worker->desc[0]) {
		raw_spin_lock_irq(&worker->pool->lock);
		size_t len = strlen(buf);
		if (len < size)
			snprintf(buf + len, size - len, "%c%s", worker->current_work ? '+' : '-', worker->desc);
		raw_spin_unlock_irq(&worker->pool->lock);
	}
	mutex_unlock(&wq_pool_attach_mutex);
}
