// Worker pools and their worker threads: creation and attachment of workers, the main loop with
// concurrency management, running one item, growing a pool, reaping surplus idle workers,
// unbound pools, CPU hot-plug, and the pools' start-up.
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include <asm/delay.h>

#include "workqueue_internal.h"

static struct hlist_head unbound_pool_hash[64];

static void idle_worker_timeout(struct timer_entry *t);
static void idle_cull_fn(struct work_item *work);

int kworker_pool_init(struct kworker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = -1;
	pool->flags |= POOL_DETACHED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	INIT_LIST_HEAD(&pool->workers);
	timer_init_key(&pool->idle_timer, idle_worker_timeout, TIMER_DEFERRABLE, "idle_timer", nullptr);
	INIT_WORK(&pool->idle_cull_work, idle_cull_fn);
	for (unsigned int i = 0; i < BUSY_HASH_SIZE; i++)
		INIT_HLIST_HEAD(&pool->busy_hash[i]);
	ida_init(&pool->worker_ida);
	INIT_HLIST_NODE(&pool->hash_node);
	pool->refcnt = 1;
	pool->attrs.nice = 0;
	cpumask_copy(&pool->attrs.cpumask, cpu_possible_mask);
	cpumask_copy(&pool->attrs.pod_cpumask, cpu_possible_mask);
	pool->attrs.affn_scope = WQ_SCOPE_POOL;
	return 0;
}

static int kworker_pool_assign_id(struct kworker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, WORK_POOL_NONE, GFP_KERNEL);

	if (ret >= 0)
		pool->id = ret;
	return ret < 0 ? ret : 0;
}

static bool too_many_workers(struct kworker_pool *pool)
{
	return kworker_too_many_idle(pool->nr_idle, pool->nr_workers, pool->flags & POOL_MANAGING);
}

// Pool lock held.
static void kworker_enter_idle(struct kworker *worker)
{
	struct kworker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(worker->flags & KWORKER_IDLE))
		return;
	worker->flags |= KWORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;
	list_add(&worker->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		(void)mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
}

static void kworker_leave_idle(struct kworker *worker)
{
	struct kworker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(!(worker->flags & KWORKER_IDLE)))
		return;
	worker->flags &= ~KWORKER_IDLE;
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

// Flags that take a worker out of nr_running or put it back (pool lock held).
static void worker_set_flags(struct kworker *worker, unsigned int flags)
{
	if ((flags & KWORKER_NOT_RUNNING) && !(worker->flags & KWORKER_NOT_RUNNING))
		worker->pool->nr_running--;
	worker->flags |= flags;
}

static void worker_clr_flags(struct kworker *worker, unsigned int flags)
{
	unsigned int oflags = worker->flags;

	worker->flags &= ~flags;
	if ((flags & KWORKER_NOT_RUNNING) && (oflags & KWORKER_NOT_RUNNING) &&
	    !(worker->flags & KWORKER_NOT_RUNNING))
		worker->pool->nr_running++;
}

static void kworker_attach(struct kworker *worker, struct kworker_pool *pool)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (pool->flags & POOL_DETACHED)
		worker->flags |= KWORKER_UNBOUND;
	list_add_tail(&worker->node, &pool->workers);
	worker->pool = pool;
	mutex_unlock(&wq_pool_attach_mutex);
}

static int kworker_main(void *arg);

struct kworker *kworker_create(struct kworker_pool *pool)
{
	int id = ida_alloc(&pool->worker_ida, GFP_KERNEL);

	if (id < 0) {
		wq_log_once(pr_err, "workqueue: Failed to allocate a worker ID: %pe\n", ERR_PTR(id));
		return nullptr;
	}
	struct kworker *worker = (struct kworker *)kzalloc(sizeof(*worker), GFP_KERNEL);
	if (!worker) {
		wq_log_once(pr_err, "workqueue: Failed to allocate a worker\n");
		goto fail_id;
	}
	INIT_LIST_HEAD(&worker->entry);
	INIT_LIST_HEAD(&worker->scheduled);
	INIT_LIST_HEAD(&worker->node);
	worker->flags = KWORKER_PREP;
	worker->current_colour = 0x7fffffff;
	worker->id = id;

	if (!(pool->flags & POOL_SOFTIRQ)) {
		char name[42];
		if (pool->cpu >= 0)
			snprintf(name, sizeof(name), "kworker/%d:%d%s", pool->cpu, id,
				 pool->attrs.nice < 0 ? "H" : "");
		else
			snprintf(name, sizeof(name), "kworker/u%d:%d", pool->id, id);
		worker->task = kthread_create_on_node(kworker_main, worker, pool->node, "%s", name);
		if (IS_ERR(worker->task)) {
			if (PTR_ERR(worker->task) == -EINTR)
				pr_err("workqueue: Interrupted when creating a worker thread \"%s\"\n", name);
			else
				wq_log_once(pr_err, "workqueue: Failed to create a worker thread: %pe\n", worker->task);
			goto fail_worker;
		}
		kthread_set_nice(worker->task, pool->attrs.nice);
		kthread_bind_mask(worker->task, pool->attrs.strict && pool->cpu < 0 ?
					&pool->attrs.pod_cpumask : &pool->attrs.cpumask);
		if (pool->cpu >= 0)
			kthread_set_per_cpu(worker->task, pool->cpu);
	}

	kworker_attach(worker, pool);
	raw_spin_lock_irq(&pool->lock);
	worker->pool->nr_workers++;
	kworker_enter_idle(worker);
	if (worker->task)
		wake_up_process(worker->task);
	raw_spin_unlock_irq(&pool->lock);
	return worker;

fail_worker:
	kfree(worker);
fail_id:
	ida_free(&pool->worker_ida, id);
	return nullptr;
}

// Pool lock held: the worker leaves the counts and lists and will end itself.
static void set_worker_dying(struct kworker *worker, struct list_head *list)
{
	struct kworker_pool *pool = worker->pool;

	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & KWORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	worker->flags |= KWORKER_DIE;
	list_move(&worker->entry, list);
	task_ref_get(worker->task);
}

// Detaches the dying workers (attach mutex held by the caller).
static void detach_dying_workers(struct list_head *cull_list)
{
	struct kworker *worker;

	list_for_each_entry(worker, cull_list, entry) {
		kthread_set_per_cpu(worker->task, -1);
		list_del_init(&worker->node);
		worker->pool = nullptr;
	}
}

static void reap_dying_workers(struct list_head *cull_list)
{
	struct kworker *worker, *tmp;

	list_for_each_entry_safe(worker, tmp, cull_list, entry) {
		list_del_init(&worker->entry);
		(void)kthread_stop_put(worker->task);
		kfree(worker);
	}
}

static void idle_worker_timeout(struct timer_entry *t)
{
	struct kworker_pool *pool = container_of(t, struct kworker_pool, idle_timer);
	bool do_cull = false;

	if (work_pending(&pool->idle_cull_work))
		return;
	raw_spin_lock_irq(&pool->lock);
	if (too_many_workers(pool)) {
		struct kworker *worker = list_last_entry(&pool->idle_list, struct kworker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;
		do_cull = !time_after(expires, jiffies);
		if (!do_cull)
			(void)mod_timer(&pool->idle_timer, expires);
	}
	raw_spin_unlock_irq(&pool->lock);
	if (do_cull)
		(void)queue_work(system_dfl_wq, &pool->idle_cull_work);
}

static void idle_cull_fn(struct work_item *work)
{
	struct kworker_pool *pool = container_of(work, struct kworker_pool, idle_cull_work);
	LIST_HEAD(cull_list);

	mutex_lock(&wq_pool_attach_mutex);
	raw_spin_lock_irq(&pool->lock);
	while (too_many_workers(pool)) {
		struct kworker *worker = list_last_entry(&pool->idle_list, struct kworker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;
		if (time_after(expires, jiffies)) {
			(void)mod_timer(&pool->idle_timer, expires);
			break;
		}
		set_worker_dying(worker, &cull_list);
	}
	raw_spin_unlock_irq(&pool->lock);
	detach_dying_workers(&cull_list);
	mutex_unlock(&wq_pool_attach_mutex);
	reap_dying_workers(&cull_list);
}

static bool may_start_working(struct kworker_pool *pool)
{
	return pool->nr_idle;
}

static bool keep_working(struct kworker_pool *pool)
{
	return !list_empty(&pool->worklist) && pool->nr_running <= 1;
}

static bool need_more_worker(struct kworker_pool *pool)
{
	return !list_empty(&pool->worklist) && !pool->nr_running;
}

static bool need_to_create_worker(struct kworker_pool *pool)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

// Pool lock held on entry and exit; dropped while workers are created.
static void kworker_pool_grow(struct kworker *worker)
{
	struct kworker_pool *pool = worker->pool;

	pool->flags |= POOL_MANAGING;
	pool->manager = worker;
	do {
		raw_spin_unlock_irq(&pool->lock);
		for (;;) {
			if (kworker_create(pool) || !need_to_create_worker(pool))
				break;
			schedule_timeout_interruptible((long)CREATE_COOLDOWN);
			if (!need_to_create_worker(pool))
				break;
		}
		raw_spin_lock_irq(&pool->lock);
	} while (need_to_create_worker(pool));
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGING;
}

// Runs one item with the pool lock held on entry and exit.
static void kworker_run_item(struct kworker *worker, struct work_item *work)
{
	struct pool_workqueue *pwq = work_pwq(work_data_read(work));
	struct kworker_pool *pool = worker->pool;
	unsigned long work_data;

	WARN_ON_ONCE(!(pool->flags & POOL_DETACHED) && pool->cpu >= 0 &&
		     raw_smp_processor_id() != (unsigned int)pool->cpu);
	hlist_add_head(&worker->hentry, &pool->busy_hash[((uintptr_t)work * 0x61C88647u) >> 26]);
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	if (worker->task)
		worker->current_at = worker->task->se.sum_exec_runtime;
	work_data = work_data_read(work);
	worker->current_colour = work_data_colour(work_data);
	strscpy(worker->desc, pwq->wq->name, sizeof(worker->desc));
	list_del_init(&work->entry);

	if (unlikely(pwq->wq->flags & WQ_CPU_HOG))
		worker_set_flags(worker, KWORKER_CPU_HOG);
	(void)kworker_pool_kick(pool);

	work_data_write(work, work_data_offq(pool->id, pool->flags & POOL_SOFTIRQ, 0, 0));
	smp_mb();
	pwq->stats[PWQ_STAT_STARTED]++;
	raw_spin_unlock_irq(&pool->lock);

	int preempt_before = preempt_count();
	worker->current_func(work);
	if (unlikely(preempt_count() != preempt_before)) {
		pr_err("BUG: workqueue leaked atomic, lock or RCU: %s[%d]\n"
		       "     preempt=0x%08x lock=%d->%d RCU=%d->%d workfn=%ps\n",
		       current->comm, task_pid_nr(current), preempt_count(), 0, 0, 0, 0,
		       worker->current_func);
		dump_stack();
	}
	if (worker->task)
		(void)__cond_resched();

	raw_spin_lock_irq(&pool->lock);
	pwq->stats[PWQ_STAT_COMPLETED]++;
	worker_clr_flags(worker, KWORKER_CPU_HOG);
	worker->last_func = worker->current_func;
	hlist_del_init(&worker->hentry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	worker->current_colour = 0x7fffffff;
	pwq_item_done(pwq, work_data);
}

static void kworker_run_scheduled(struct kworker *worker)
{
	struct work_item *work;
	bool first = true;

	while ((work = list_first_entry_or_null(&worker->scheduled, struct work_item, entry))) {
		if (first) {
			worker->pool->watchdog_ts = jiffies;
			first = false;
		}
		kworker_run_item(worker, work);
	}
}

// Whether the item was taken by this worker (the mayday cursor and items that another worker
// runs are not).
static bool kworker_take_item(struct work_item *work, struct kworker *worker, struct work_item **nextp)
{
	struct kworker_pool *pool = worker->pool;

	if (unlikely(work->func == nullptr && (work_data_read(work) & WORK_BIT_INACTIVE) &&
		     (work_data_read(work) & WORK_BIT_PWQ) &&
		     &work_pwq(work_data_read(work))->mayday_cursor == work)) {
		if (nextp)
			*nextp = list_next_entry(work, entry);
		list_del_init(&work->entry);
		return false;
	}
	struct kworker *collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nextp);
		return false;
	}
	move_linked_works(work, &worker->scheduled, nextp);
	return true;
}

static int kworker_main(void *arg)
{
	struct kworker *worker = (struct kworker *)arg;
	// A worker never changes pools; the reaper clears worker->pool before the stop wakes it.
	struct kworker_pool *pool = worker->pool;

	mutex_lock(&wq_pool_attach_mutex);
	current->task_flags |= TF_WQ_WORKER;
	mutex_unlock(&wq_pool_attach_mutex);
	for (;;) {

		raw_spin_lock_irq(&pool->lock);
		if (unlikely(worker->flags & KWORKER_DIE)) {
			raw_spin_unlock_irq(&pool->lock);
			mutex_lock(&wq_pool_attach_mutex);
			current->task_flags &= ~TF_WQ_WORKER;
			mutex_unlock(&wq_pool_attach_mutex);
			ida_free(&pool->worker_ida, worker->id);
			worker->pool = nullptr;
			return 0;
		}
		kworker_leave_idle(worker);
		while (need_more_worker(pool)) {
			if (!may_start_working(pool) && !(pool->flags & POOL_MANAGING)) {
				kworker_pool_grow(worker);
				continue;
			}
			WARN_ON_ONCE(!list_empty(&worker->scheduled));
			worker_clr_flags(worker, KWORKER_PREP | KWORKER_REBOUND);
			do {
				struct work_item *work = list_first_entry(&pool->worklist, struct work_item, entry);
				if (kworker_take_item(work, worker, nullptr))
					kworker_run_scheduled(worker);
			} while (keep_working(pool));
			worker_set_flags(worker, KWORKER_PREP);
			break;
		}
		kworker_enter_idle(worker);
		__set_current_state(STATE_IDLE);
		raw_spin_unlock_irq(&pool->lock);
		schedule();
	}
}

// Unbound pools: found by identity (nice, strictness, pod CPUs and, when not strict, CPUs).
static bool wq_attrs_equal(const struct wq_attr_set *a, const struct wq_attr_set *b)
{
	if (a->nice != b->nice || a->strict != b->strict)
		return false;
	if (!cpumask_equal(&a->pod_cpumask, &b->pod_cpumask))
		return false;
	return a->strict || cpumask_equal(&a->cpumask, &b->cpumask);
}

// Bob Jenkins' lookup3 final mix over 32-bit words, each chained on the previous result.
static u32 jhash_1word(u32 a, u32 initval)
{
	u32 b = 0xdeadbeef + (1u << 2) + initval;
	u32 c = b;
	a += b;
	c ^= b; c -= rol32(b, 14);
	a ^= c; a -= rol32(c, 11);
	b ^= a; b -= rol32(a, 25);
	c ^= b; c -= rol32(b, 16);
	a ^= c; a -= rol32(c, 4);
	b ^= a; b -= rol32(a, 14);
	c ^= b; c -= rol32(b, 24);
	return c;
}

static u32 wq_attrs_hash(const struct wq_attr_set *attrs)
{
	u32 hash = jhash_1word((u32)attrs->nice, 0);

	hash = jhash_1word((u32)attrs->strict, hash);
	hash = jhash_1word((u32)attrs->pod_cpumask.bits[0], hash);
	if (!attrs->strict)
		hash = jhash_1word((u32)attrs->cpumask.bits[0], hash);
	return hash;
}

void wq_attrs_copy(struct wq_attr_set *to, const struct wq_attr_set *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	cpumask_copy(&to->pod_cpumask, &from->pod_cpumask);
	to->strict = from->strict;
	to->affn_scope = from->affn_scope;
	to->ordered = from->ordered;
}

// Pool mutex held; the first worker is started by the caller once the mutex is released.
struct kworker_pool *kworker_pool_get_unbound(const struct wq_attr_set *attrs)
{
	struct hlist_head *bucket = &unbound_pool_hash[wq_attrs_hash(attrs) & 63];
	struct kworker_pool *pool;

	hlist_for_each_entry(pool, bucket, hash_node) {
		if (wq_attrs_equal(&pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	pool = (struct kworker_pool *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool || kworker_pool_init(pool))
		goto fail;
	wq_attrs_copy(&pool->attrs, attrs);
	pool->attrs.affn_scope = WQ_SCOPE_POOL;
	pool->attrs.ordered = false;
	pool->node = 0;
	if (kworker_pool_assign_id(pool) < 0)
		goto fail;
	if (wq_online && !kworker_create(pool))
		goto fail_id;
	hlist_add_head(&pool->hash_node, bucket);
	return pool;

fail_id:
	idr_remove(&worker_pool_idr, (u32)pool->id);
fail:
	kfree(pool);
	return nullptr;
}

static void rcu_free_pool(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct kworker_pool, rcu));
}

// Pool mutex held: the last user retires the workers and frees the pool after a grace period.
void kworker_pool_put_unbound(struct kworker_pool *pool)
{
	LIST_HEAD(cull_list);
	struct kworker *worker;

	if (--pool->refcnt)
		return;
	if (WARN_ON(pool->cpu >= 0) || WARN_ON(!list_empty(&pool->worklist)))
		return;
	idr_remove(&worker_pool_idr, (u32)pool->id);
	hlist_del_init(&pool->hash_node);
	for (;;) {
		raw_spin_lock_irq(&pool->lock);
		if (!(pool->flags & POOL_MANAGING)) {
			pool->flags |= POOL_MANAGING;
			break;
		}
		raw_spin_unlock_irq(&pool->lock);
		schedule_timeout_uninterruptible(1);
	}
	mutex_lock(&wq_pool_attach_mutex);
	while ((worker = list_first_entry_or_null(&pool->idle_list, struct kworker, entry)))
		set_worker_dying(worker, &cull_list);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	raw_spin_unlock_irq(&pool->lock);
	detach_dying_workers(&cull_list);
	mutex_unlock(&wq_pool_attach_mutex);
	reap_dying_workers(&cull_list);
	(void)timer_delete_sync(&pool->idle_timer);
	(void)cancel_work_sync(&pool->idle_cull_work);
	call_rcu(&pool->rcu, rcu_free_pool);
}

int kworker_cpu_prepare(unsigned int cpu)
{
	for (int i = 0; i < 2; i++) {
		struct kworker_pool *pool = &cpu_worker_pools[cpu][i];
		if (pool->nr_workers)
			continue;
		if (!kworker_create(pool))
			return -ENOMEM;
	}
	return 0;
}

static void rebind_workers(struct kworker_pool *pool)
{
	struct kworker *worker;

	list_for_each_entry(worker, &pool->workers, node) {
		kthread_set_per_cpu(worker->task, pool->cpu);
		kthread_bind_mask(worker->task, &pool->attrs.cpumask);
	}
	raw_spin_lock_irq(&pool->lock);
	pool->flags &= ~POOL_DETACHED;
	list_for_each_entry(worker, &pool->workers, node) {
		unsigned int flags = worker->flags;
		WARN_ON_ONCE(!(flags & KWORKER_UNBOUND));
		flags |= KWORKER_REBOUND;
		flags &= ~KWORKER_UNBOUND;
		WRITE_ONCE(worker->flags, flags);
	}
	raw_spin_unlock_irq(&pool->lock);
}

int kworker_cpu_online(unsigned int cpu)
{
	mutex_lock(&wq_pool_mutex);
	cpumask_set_cpu(cpu, &wq_online_cpumask);
	mutex_unlock(&wq_pool_mutex);
	for (int i = 0; i < 2; i++) {
		struct kworker_pool *pool = &cpu_worker_pools[cpu][i];
		mutex_lock(&wq_pool_attach_mutex);
		bool detached = pool->flags & POOL_DETACHED;
		mutex_unlock(&wq_pool_attach_mutex);
		if (detached && !list_empty(&pool->workers))
			rebind_workers(pool);
	}
	return 0;
}

int kworker_cpu_offline(unsigned int cpu)
{
	if (WARN_ON(cpu != raw_smp_processor_id()))
		return -1;
	for (int i = 0; i < 2; i++) {
		struct kworker_pool *pool = &cpu_worker_pools[cpu][i];
		struct kworker *worker;
		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		list_for_each_entry(worker, &pool->workers, node)
			worker->flags |= KWORKER_UNBOUND;
		pool->flags |= POOL_DETACHED;
		pool->nr_running = 0;
		(void)kworker_pool_kick(pool);
		raw_spin_unlock_irq(&pool->lock);
		list_for_each_entry(worker, &pool->workers, node)
			kthread_set_per_cpu(worker->task, -1);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	mutex_lock(&wq_pool_mutex);
	cpumask_clear_cpu(cpu, &wq_online_cpumask);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

void kworker_pools_early_init(void)
{
	unsigned int cpu;
	static const int nice[2] = { 0, -20 };

	idr_init(&worker_pool_idr);
	for_each_possible_cpu(cpu) {
		for (int i = 0; i < 2; i++) {
			struct kworker_pool *bh = &bh_worker_pools[cpu][i];
			if (kworker_pool_init(bh))
				panic("workqueue: cannot set up the bottom-half pools");
			bh->cpu = (int)cpu;
			bh->flags |= POOL_SOFTIRQ;
			bh->attrs.nice = nice[i];
			cpumask_copy(&bh->attrs.cpumask, cpumask_of(cpu));
			cpumask_copy(&bh->attrs.pod_cpumask, cpumask_of(cpu));
			bh->attrs.strict = true;
			if (kworker_pool_assign_id(bh))
				panic("workqueue: cannot number the bottom-half pools");

			struct kworker_pool *pool = &cpu_worker_pools[cpu][i];
			if (kworker_pool_init(pool))
				panic("workqueue: cannot set up the per-CPU pools");
			pool->cpu = (int)cpu;
			pool->attrs.nice = nice[i];
			cpumask_copy(&pool->attrs.cpumask, cpumask_of(cpu));
			cpumask_copy(&pool->attrs.pod_cpumask, cpumask_of(cpu));
			pool->attrs.strict = true;
			if (kworker_pool_assign_id(pool))
				panic("workqueue: cannot number the per-CPU pools");
		}
	}
}

static bool unbound_pool_needs_worker(struct kworker_pool *pool)
{
	return !pool->nr_workers;
}

void kworker_pools_full_init(void)
{
	unsigned int cpu;

	pwq_release_worker = kthread_create_worker(0, "pool_workqueue_release");
	if (IS_ERR(pwq_release_worker))
		panic("workqueue: cannot create the pool_workqueue_release worker");
	if (wq_cpu_intensive_thresh_us == ~0UL)
		wq_cpu_intensive_thresh_us = wq_cpu_intensive_thresh(loops_per_jiffy);

	for_each_online_cpu(cpu) {
		for (int i = 0; i < 2; i++) {
			struct kworker_pool *pool = &cpu_worker_pools[cpu][i];
			pool->flags &= ~POOL_DETACHED;
			if (!kworker_create(pool))
				panic("workqueue: cannot create the first per-CPU workers");
		}
	}
	// Unbound pools made before workers could be created get their first worker now.
	for (unsigned int b = 0; b < 64; b++) {
		struct kworker_pool *pool;
		hlist_for_each_entry(pool, &unbound_pool_hash[b], hash_node) {
			if (unbound_pool_needs_worker(pool) && !kworker_create(pool))
				panic("workqueue: cannot create the first unbound workers");
		}
	}
}
