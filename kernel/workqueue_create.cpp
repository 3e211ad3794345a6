// Workqueue creation and destruction: pool workqueues and their release, unbound attributes,
// the system workqueues, the unbound CPU mask and its boot option, and the start-up steps.
#include <zantor/bitmap_str.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kmem_cache.h>
#include <zantor/moduleparam.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/sched/isolation.h>
#include <zantor/slab.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "../init/start_calls.h"
#include "workqueue_internal.h"

static struct wq_attr_set *unbound_std_wq_attrs[2];
static struct wq_attr_set *ordered_wq_attrs[2];
static struct cpumask wq_requested_unbound_cpumask;
static struct cpumask wq_isolated_cpumask;
static struct cpumask wq_cmdline_cpumask;
bool wq_power_efficient;
static bool wq_topo_initialized;

static struct wq_attr_set *wq_attrs_alloc(void)
{
	struct wq_attr_set *attrs = (struct wq_attr_set *)kzalloc(sizeof(*attrs), GFP_KERNEL);

	if (!attrs)
		return nullptr;
	cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	cpumask_copy(&attrs->pod_cpumask, cpu_possible_mask);
	attrs->affn_scope = WQ_SCOPE_DEFAULT;
	return attrs;
}

static void rcu_free_pwq(struct rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

static void rcu_free_wq(struct rcu_head *rcu)
{
	struct workqueue_record *wq = container_of(rcu, struct workqueue_record, rcu);

	for (int i = 0; i <= WQ_NR_NODES; i++)
		kfree(wq->node_nr_active[i]);
	kfree(wq->unbound_attrs);
	kfree(wq);
}

// Runs on the "pool_workqueue_release" worker once a pool workqueue's count reached zero.
void pwq_release_workfn(struct kthread_work_item *work)
{
	struct pool_workqueue *pwq = container_of(work, struct pool_workqueue, release_work);
	struct workqueue_record *wq = pwq->wq;
	struct kworker_pool *pool = pwq->pool;
	bool is_last = false;

	if (!list_empty(&pwq->pwqs_node)) {
		mutex_lock(&wq->mutex);
		list_del(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		// An ordered workqueue's next pool workqueue starts once the older ones are gone.
		if (!is_last && (wq->flags & WQ_STRICT_ORDER)) {
			struct pool_workqueue *next =
				list_first_entry(&wq->pwqs, struct pool_workqueue, pwqs_node);
			raw_spin_lock_irq(&next->pool->lock);
			if (next->plugged) {
				next->plugged = false;
				if (pwq_activate_first_inactive(next, true))
					(void)pwq_activate_first_inactive(next, false);
				(void)kworker_pool_kick(next->pool);
			}
			raw_spin_unlock_irq(&next->pool->lock);
		}
		mutex_unlock(&wq->mutex);
	}
	if (wq_is_unbound(wq)) {
		struct wq_node_active_count *nna = wq->node_nr_active[pool->node < 0 ? WQ_NR_NODES : pool->node];
		raw_spin_lock_irq(&nna->lock);
		list_del_init(&pwq->pending_node);
		raw_spin_unlock_irq(&nna->lock);
		mutex_lock(&wq_pool_mutex);
		kworker_pool_put_unbound(pool);
		mutex_unlock(&wq_pool_mutex);
	}
	call_rcu(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

static struct pool_workqueue *pwq_alloc(struct workqueue_record *wq, struct kworker_pool *pool)
{
	struct pool_workqueue *pwq = (struct pool_workqueue *)kmem_cache_zalloc(pwq_cache, GFP_KERNEL);

	if (!pwq)
		return nullptr;
	static_assert(WORK_PWQ_ALIGN == 256);
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_colour = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pending_node);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->mayday_cursor, nullptr);
	work_data_write(&pwq->mayday_cursor, work_data_queued((uintptr_t)pwq, 0,
				   WORK_BIT_PWQ | WORK_BIT_PENDING | WORK_BIT_INACTIVE));
	kthread_init_work(&pwq->release_work, pwq_release_workfn);
	return pwq;
}

// Workqueue mutex held: a newly linked pool workqueue takes the current work colour.
static void pwq_link(struct pool_workqueue *pwq)
{
	struct workqueue_record *wq = pwq->wq;

	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_colour = wq->work_colour;
	list_add_tail(&pwq->pwqs_node, &wq->pwqs);
}

static int alloc_unbound_pwqs(struct workqueue_record *wq, bool highpri);

static int alloc_and_link_pwqs(struct workqueue_record *wq)
{
	bool highpri = wq->flags & WQ_HIGH_PRIORITY;
	unsigned int cpu;

	if (!wq_is_unbound(wq)) {
		for_each_possible_cpu(cpu) {
			struct kworker_pool *pool = (wq->flags & WQ_BOTTOM_HALF) ? &bh_worker_pools[cpu][highpri]
										: &cpu_worker_pools[cpu][highpri];
			struct pool_workqueue *pwq = pwq_alloc(wq, pool);
			if (!pwq)
				goto enomem;
			wq->cpu_pwq[cpu] = pwq;
			mutex_lock(&wq->mutex);
			pwq_link(pwq);
			mutex_unlock(&wq->mutex);
		}
		return 0;
	}

	return alloc_unbound_pwqs(wq, highpri);

enomem:
	for_each_possible_cpu(cpu) {
		if (wq->cpu_pwq[cpu]) {
			kmem_cache_free(pwq_cache, wq->cpu_pwq[cpu]);
			wq->cpu_pwq[cpu] = nullptr;
		}
	}
	INIT_LIST_HEAD(&wq->pwqs);
	return -ENOMEM;
}

// Unbound: one pod (the system pod) serves every CPU until the topology is known, and an
// ordered workqueue has exactly one pool workqueue in any case.
static int alloc_unbound_pwqs(struct workqueue_record *wq, bool highpri)
{
	unsigned int cpu;
	const struct wq_attr_set *std = (wq->flags & WQ_STRICT_ORDER) ? ordered_wq_attrs[highpri]
								    : unbound_std_wq_attrs[highpri];
	struct wq_attr_set attrs;
	wq_attrs_copy(&attrs, std);
	cpumask_and(&attrs.cpumask, &attrs.cpumask, &wq_unbound_cpumask);
	if (cpumask_empty(&attrs.cpumask))
		cpumask_copy(&attrs.cpumask, &wq_unbound_cpumask);
	cpumask_copy(&attrs.pod_cpumask, &attrs.cpumask);
	wq_attrs_copy(wq->unbound_attrs, &attrs);

	struct kworker_pool *pool = kworker_pool_get_unbound(&attrs);
	if (!pool)
		return -ENOMEM;
	struct pool_workqueue *pwq = pwq_alloc(wq, pool);
	if (!pwq) {
		kworker_pool_put_unbound(pool);
		return -ENOMEM;
	}
	mutex_lock(&wq->mutex);
	wq->dfl_pwq = pwq;
	pwq_link(pwq);
	for_each_possible_cpu(cpu) {
		unsigned long flags;
		// Early start-up runs with interrupts off: keep them as they are.
		raw_spin_lock_irqsave(&pool->lock, flags);
		pwq_get(pwq);
		raw_spin_unlock_irqrestore(&pool->lock, flags);
		wq->cpu_pwq[cpu] = pwq;
	}
	mutex_unlock(&wq->mutex);
	if ((wq->flags & WQ_STRICT_ORDER) && WARN(wq->pwqs.next != &pwq->pwqs_node || wq->pwqs.prev != &pwq->pwqs_node,
						  "ordering guarantee broken for workqueue %s\n", wq->name))
		return -EINVAL;
	return 0;
}

static struct workqueue_record *wq_create(unsigned int flags, int max_active, const char *fmt, va_list args)
{
	if (flags & WQ_BOTTOM_HALF) {
		if (WARN_ON_ONCE((flags & ~(WQ_BOTTOM_HALF | WQ_HIGH_PRIORITY | WQ_CPU_BOUND)) || max_active))
			return nullptr;
	}
	if ((flags & WQ_POWER_SAVING) && wq_power_efficient)
		flags |= WQ_ANY_CPU;

	struct workqueue_record *wq = (struct workqueue_record *)kzalloc(sizeof(*wq), GFP_KERNEL);
	if (!wq)
		return nullptr;
	if (flags & WQ_ANY_CPU) {
		wq->unbound_attrs = wq_attrs_alloc();
		if (!wq->unbound_attrs)
			goto err_free_wq;
	}
	{
		int len = vsnprintf(wq->name, sizeof(wq->name), fmt, args);
		if (len >= (int)WQ_NAME_LEN)
			wq_log_once(pr_warn, "workqueue: name exceeds WQ_NAME_LEN. Truncating to: %s\n", wq->name);
	}
	if (flags & WQ_BOTTOM_HALF) {
		wq->max_active = 0x7fffffff;
		wq->min_active = WQ_DFL_MIN_ACTIVE;
	} else {
		max_active = max_active ?: WQ_DFL_ACTIVE;
		max_active = wq_clamp_max_active(max_active, wq->name);
		wq->max_active = max_active;
		wq->min_active = min(max_active, WQ_DFL_MIN_ACTIVE);
	}
	wq->saved_max_active = wq->max_active;
	wq->saved_min_active = wq->min_active;
	wq->flags = flags;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (flags & WQ_ANY_CPU) {
		for (int i = 0; i <= WQ_NR_NODES; i++) {
			struct wq_node_active_count *nna =
				(struct wq_node_active_count *)kzalloc(sizeof(*nna), GFP_KERNEL);
			if (!nna)
				goto err_free_nna;
			nna->max = WQ_DFL_MIN_ACTIVE;
			atomic_set(&nna->nr, 0);
			raw_spin_lock_init(&nna->lock);
			INIT_LIST_HEAD(&nna->pending_pwqs);
			wq->node_nr_active[i] = nna;
		}
	}

	mutex_lock(&wq_pool_mutex);
	if (alloc_and_link_pwqs(wq) < 0) {
		mutex_unlock(&wq_pool_mutex);
		goto err_free_nna;
	}
	mutex_lock(&wq->mutex);
	// Force the limits to be applied: nothing is queued yet.
	wq->max_active = -1;
	wq_apply_limits(wq);
	mutex_unlock(&wq->mutex);
	list_add_tail(&wq->list, &workqueues);
	mutex_unlock(&wq_pool_mutex);
	return wq;

err_free_nna:
	for (int i = 0; i <= WQ_NR_NODES; i++)
		kfree(wq->node_nr_active[i]);
	kfree(wq->unbound_attrs);
err_free_wq:
	kfree(wq);
	return nullptr;
}

struct workqueue_record *alloc_workqueue_noprof(const char *fmt, unsigned int flags, int max_active, ...)
{
	va_list args;

	va_start(args, max_active);
	struct workqueue_record *wq = wq_create(flags, max_active, fmt, args);
	va_end(args);
	return wq;
}

static bool pwq_busy(struct pool_workqueue *pwq)
{
	for (unsigned int i = 0; i < WORK_NR_COLOURS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if (pwq != pwq->wq->dfl_pwq && pwq->refcnt > 1)
		return true;
	return pwq->nr_active || !list_empty(&pwq->inactive_works);
}

void destroy_workqueue(struct workqueue_record *wq)
{
	struct pool_workqueue *pwq;
	unsigned int cpu;

	mutex_lock(&wq->mutex);
	wq->flags |= WQ_STATE_DESTROYING;
	mutex_unlock(&wq->mutex);
	drain_workqueue(wq);

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		raw_spin_lock_irq(&pwq->pool->lock);
		if (WARN_ON(pwq_busy(pwq))) {
			pr_warn("%s: %s has the following busy pwq\n", "destroy_workqueue", wq->name);
			raw_spin_unlock_irq(&pwq->pool->lock);
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			return;
		}
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	mutex_unlock(&wq->mutex);
	list_del(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	// Every reference goes; the last release frees the record.
	rcu_read_lock();
	for_each_possible_cpu(cpu) {
		pwq = wq->cpu_pwq[cpu];
		RCU_INIT_POINTER(wq->cpu_pwq[cpu], nullptr);
		if (!pwq)
			continue;
		raw_spin_lock_irq(&pwq->pool->lock);
		pwq_put(pwq);
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	pwq = wq->dfl_pwq;
	wq->dfl_pwq = nullptr;
	if (pwq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		pwq_put(pwq);
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	rcu_read_unlock();
}

// "workqueue.unbound_cpus=": a CPU list; a bad one leaves the default.
static int __init workqueue_unbound_cpus_setup(char *str)
{
	if (bitmap_parselist(str, wq_cmdline_cpumask.bits, (int)NR_CPUS) < 0) {
		cpumask_clear(&wq_cmdline_cpumask);
		pr_warn("workqueue.unbound_cpus: incorrect CPU range, using default\n");
	}
	return 1;
}
__setup("workqueue.unbound_cpus=", workqueue_unbound_cpus_setup);

static void restrict_unbound_cpumask(const char *name, const struct cpumask *mask)
{
	if (!cpumask_intersects(&wq_unbound_cpumask, mask)) {
		pr_warn("workqueue: Restricting unbound_cpumask (%*pb) with %s (%*pb) leaves no CPU, ignoring\n",
			(int)nr_cpu_ids, &wq_unbound_cpumask, name, (int)nr_cpu_ids, mask);
		return;
	}
	cpumask_and(&wq_unbound_cpumask, &wq_unbound_cpumask, mask);
}

static struct workqueue_record *system_wq_create(const char *name, unsigned int flags, int max_active)
{
	struct workqueue_record *wq = alloc_workqueue("%s", flags, max_active, name);

	if (!wq)
		panic("workqueue: cannot create the system workqueue %s", name);
	return wq;
}

void workqueue_early_init(void)
{
	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	restrict_unbound_cpumask("HK_TYPE_WQ", housekeeping_cpumask(HK_TYPE_KERNEL_NOISE));
	restrict_unbound_cpumask("HK_TYPE_DOMAIN", housekeeping_cpumask(HK_TYPE_DOMAIN));
	if (!cpumask_empty(&wq_cmdline_cpumask))
		restrict_unbound_cpumask("workqueue.unbound_cpus", &wq_cmdline_cpumask);
	cpumask_copy(&wq_requested_unbound_cpumask, &wq_unbound_cpumask);
	cpumask_andnot(&wq_isolated_cpumask, cpu_possible_mask, housekeeping_cpumask(HK_TYPE_DOMAIN));

	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue), WORK_PWQ_ALIGN,
				      SLAB_PANIC, nullptr);
	if (!pwq_cache)
		panic("workqueue: no pool_workqueue cache");
	if (housekeeping_enabled(HK_TYPE_KERNEL_NOISE))
		wq_power_efficient = true;

	kworker_pools_early_init();
	for (int i = 0; i < 2; i++) {
		unbound_std_wq_attrs[i] = wq_attrs_alloc();
		ordered_wq_attrs[i] = wq_attrs_alloc();
		if (!unbound_std_wq_attrs[i] || !ordered_wq_attrs[i])
			panic("workqueue: cannot allocate the standard attributes");
		unbound_std_wq_attrs[i]->nice = i ? -20 : 0;
		ordered_wq_attrs[i]->nice = i ? -20 : 0;
		ordered_wq_attrs[i]->ordered = true;
	}

	system_wq = system_wq_create("events", WQ_CPU_BOUND, 0);
	system_percpu_wq = system_wq_create("events", WQ_CPU_BOUND, 0);
	system_highpri_wq = system_wq_create("events_highpri", WQ_HIGH_PRIORITY | WQ_CPU_BOUND, 0);
	system_long_wq = system_wq_create("events_long", WQ_CPU_BOUND, 0);
	system_unbound_wq = system_wq_create("events_unbound", WQ_ANY_CPU, WQ_MAX_ACTIVE);
	system_dfl_wq = system_wq_create("events_unbound", WQ_ANY_CPU, WQ_MAX_ACTIVE);
	system_freezable_wq = system_wq_create("events_freezable", WQ_FREEZE | WQ_CPU_BOUND, 0);
	system_power_efficient_wq = system_wq_create("events_power_efficient",
						     WQ_POWER_SAVING | WQ_CPU_BOUND, 0);
	system_freezable_power_efficient_wq = system_wq_create("events_freezable_pwr_efficient",
							       WQ_FREEZE | WQ_POWER_SAVING | WQ_CPU_BOUND, 0);
	system_bh_wq = system_wq_create("events_bh", WQ_BOTTOM_HALF | WQ_CPU_BOUND, 0);
	system_bh_highpri_wq = system_wq_create("events_bh_highpri",
						WQ_BOTTOM_HALF | WQ_HIGH_PRIORITY | WQ_CPU_BOUND, 0);
}

void workqueue_full_init(void)
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		cpumask_set_cpu(cpu, &wq_online_cpumask);
	kworker_pools_full_init();
	WRITE_ONCE(wq_online, true);
}

// With one memory node and the CPUs known, every pod type has one pod on this machine's single
// package; the unbound workqueues keep their pool workqueues and get their node shares.
void workqueue_topology_init(void)
{
	struct workqueue_record *wq;

	mutex_lock(&wq_pool_mutex);
	wq_topo_initialized = true;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		wq_update_node_max_active(wq, -1);
		mutex_unlock(&wq->mutex);
	}
	mutex_unlock(&wq_pool_mutex);
}
