// Flushing one item (barriers), flushing a workqueue (colours), draining, grabbing items back
// from their queues, cancelling, disabling and enabling, and running a function on every CPU.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/slab.h>

#include "workqueue_internal.h"

constexpr unsigned int CANCEL_TIMER = 0x1;
constexpr unsigned int CANCEL_DISABLE = 0x2;

struct flush_barrier_item {
	struct work_item work;
	struct completion_event done;
	struct task_struct *task;
};

static void wq_barrier_func(struct work_item *work)
{
	complete(&container_of(work, struct flush_barrier_item, work)->done);
}

// Pool lock held. Puts the barrier right behind target (or at the head of the worker's
// scheduled list when target is running) so that it runs once target has finished.
static void insert_wq_barrier(struct pool_workqueue *pwq, struct flush_barrier_item *barr,
			      struct work_item *target, struct kworker *worker)
{
	unsigned int colour;
	unsigned long linked = 0;
	struct list_head *head;

	INIT_WORK(&barr->work, wq_barrier_func);
	work_data_write(&barr->work, WORK_DATA_BARRIER_INIT);
	init_completion(&barr->done);
	barr->task = current;

	if (worker) {
		head = worker->scheduled.next;
		colour = worker->current_colour;
	} else {
		unsigned long *bits = &target->data;
		head = target->entry.next;
		linked = *bits & WORK_BIT_LINKED;
		colour = work_data_colour(*bits);
		__atomic_fetch_or(bits, WORK_BIT_LINKED, __ATOMIC_RELAXED);
	}
	// A running item always has its colour; an idle worker runs no item to wait for.
	pwq->nr_in_flight[colour]++;
	work_data_write(&barr->work, work_data_queued((uintptr_t)pwq, colour,
				  WORK_BIT_PWQ | WORK_BIT_PENDING | WORK_BIT_INACTIVE | linked));
	list_add_tail(&barr->work.entry, head);
	pwq_get(pwq);
}

static void wq_check_flush_dependency(struct workqueue_record *target_wq, struct work_item *target_work,
				      bool from_cancel)
{
	if (from_cancel || (target_wq->flags & WQ_MEM_RECLAIM))
		return;
	struct kworker *worker = current_wq_worker();
	work_func_t target_func = target_work ? target_work->func : nullptr;
	if (worker && worker->current_pwq &&
	    (worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | WQ_OLD_STYLE)) == WQ_MEM_RECLAIM)
		WARN_ONCE(1, "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
			  worker->current_pwq->wq->name, worker->current_func, target_wq->name, target_func);
}

static bool start_flush_work(struct work_item *work, struct flush_barrier_item *barr, bool from_cancel)
{
	struct kworker *worker = nullptr;
	struct pool_workqueue *pwq;

	rcu_read_lock();
	struct kworker_pool *pool = get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}
	raw_spin_lock_irq(&pool->lock);
	pwq = work_pwq(work_data_read(work));
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}
	wq_check_flush_dependency(pwq->wq, work, from_cancel);
	insert_wq_barrier(pwq, barr, work, worker);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

static bool work_item_flush(struct work_item *work, bool from_cancel)
{
	struct flush_barrier_item barr;

	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	if (!start_flush_work(work, &barr, from_cancel))
		return false;
	if (from_cancel && (work_data_read(work) & WORK_OFFQ_SOFTIRQ) && !(work_data_read(work) & WORK_BIT_PWQ)) {
		while (!try_wait_for_completion(&barr.done))
			cpu_relax();
	} else {
		wait_for_completion(&barr.done);
	}
	return true;
}

bool flush_work(struct work_item *work)
{
	return work_item_flush(work, false);
}

bool flush_delayed_work(struct delayed_work_item *dwork)
{
	unsigned long flags;

	local_irq_save(flags);
	if (timer_delete_sync_try(&dwork->timer) > 0)
		wq_enqueue_item(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_restore(flags);
	return flush_work(&dwork->work);
}

bool flush_rcu_work(struct rcu_work_item *rwork)
{
	if (work_pending(&rwork->work)) {
		// The item is queued by its RCU callback: wait for every callback queued so far.
		rcu_barrier();
		(void)flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

bool wq_flush_arm_pwqs(struct workqueue_record *wq, int flush_colour, int work_colour)
{
	bool wait = false;
	struct pool_workqueue *pwq;

	if (flush_colour >= 0) {
		WARN_ON_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		struct kworker_pool *pool = pwq->pool;
		raw_spin_lock_irq(&pool->lock);
		if (flush_colour >= 0) {
			WARN_ON_ONCE(pwq->flush_colour != -1);
			if (pwq->nr_in_flight[flush_colour]) {
				pwq->flush_colour = flush_colour;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_colour >= 0) {
			WARN_ON_ONCE(work_colour != ((pwq->work_colour + 1) & (int)(WORK_NR_COLOURS - 1)));
			pwq->work_colour = work_colour;
		}
		raw_spin_unlock_irq(&pool->lock);
	}
	if (flush_colour >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

static int next_colour(int colour)
{
	return (colour + 1) & (int)(WORK_NR_COLOURS - 1);
}

void __flush_workqueue(struct workqueue_record *wq)
{
	struct wq_flush_waiter this_flusher;
	int next;

	if (WARN_ON(!wq_online))
		return;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_colour = -1;
	init_completion(&this_flusher.done);

	mutex_lock(&wq->mutex);
	next = next_colour(wq->work_colour);
	if (wq_flush_colour_free(wq->work_colour, wq->flush_colour)) {
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_colour = wq->work_colour;
		wq->work_colour = next;
		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_colour != this_flusher.flush_colour);
			wq->first_flusher = &this_flusher;
			if (!wq_flush_arm_pwqs(wq, wq->flush_colour, wq->work_colour)) {
				wq->flush_colour = next;
				wq->first_flusher = nullptr;
				mutex_unlock(&wq->mutex);
				return;
			}
		} else {
			WARN_ON_ONCE(wq->flush_colour == this_flusher.flush_colour);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			(void)wq_flush_arm_pwqs(wq, -1, wq->work_colour);
		}
	} else {
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	wq_check_flush_dependency(wq, nullptr, false);
	mutex_unlock(&wq->mutex);

	wait_for_completion(&this_flusher.done);

	// Only the first flusher goes on: it hands the flush over to the next colour.
	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;
	mutex_lock(&wq->mutex);
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;
	WRITE_ONCE(wq->first_flusher, nullptr);
	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_colour != this_flusher.flush_colour);
	for (;;) {
		struct wq_flush_waiter *f, *tmp;

		next = next_colour(wq->flush_colour);
		list_for_each_entry_safe(f, tmp, &wq->flusher_queue, list) {
			if (f->flush_colour != wq->flush_colour)
				break;
			list_del_init(&f->list);
			complete(&f->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) &&
			     wq->flush_colour != next_colour(wq->work_colour));
		wq->flush_colour = next;
		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_colour = wq->work_colour;
			wq->work_colour = next_colour(wq->work_colour);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			(void)wq_flush_arm_pwqs(wq, -1, wq->work_colour);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_colour != wq->work_colour);
			break;
		}
		WARN_ON_ONCE(wq->flush_colour == wq->work_colour);
		WARN_ON_ONCE(wq->flush_colour != list_first_entry(&wq->flusher_queue,
								  struct wq_flush_waiter, list)->flush_colour);
		f = list_first_entry(&wq->flusher_queue, struct wq_flush_waiter, list);
		list_del_init(&f->list);
		wq->first_flusher = f;
		if (wq_flush_arm_pwqs(wq, wq->flush_colour, -1))
			break;
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->mutex);
}

void __warn_flushing_systemwide_wq(void)
{
	pr_warn("WARNING: Flushing system-wide workqueues will be prohibited in near future.\n");
	dump_stack();
}

static bool pwq_is_empty(struct pool_workqueue *pwq)
{
	return !pwq->nr_active && list_empty(&pwq->inactive_works);
}

void drain_workqueue(struct workqueue_record *wq)
{
	unsigned int flush_cnt = 0;
	struct pool_workqueue *pwq;

	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= WQ_STATE_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	__flush_workqueue(wq);
	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		raw_spin_lock_irq(&pwq->pool->lock);
		bool drained = pwq_is_empty(pwq);
		raw_spin_unlock_irq(&pwq->pool->lock);
		if (drained)
			continue;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: %s() isn't complete after %u tries\n", wq->name,
				"drain_workqueue", flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~WQ_STATE_DRAINING;
	mutex_unlock(&wq->mutex);
}

// 1: was pending and is now owned (interrupts off); 0: was idle and is now owned (interrupts
// off); -EAGAIN: another context is moving it (interrupts restored).
int work_item_grab(struct work_item *work, unsigned int cflags, unsigned long *irq_flags)
{
	local_irq_save(*irq_flags);
	if (cflags & CANCEL_TIMER) {
		struct delayed_work_item *dwork = to_delayed_work(work);
		if (likely(timer_delete(&dwork->timer)))
			return 1;
	}
	if (!work_pending_test_and_set(work))
		return 0;

	rcu_read_lock();
	struct kworker_pool *pool = get_work_pool(work);
	if (!pool)
		goto fail;
	raw_spin_lock(&pool->lock);
	{
		unsigned long data = work_data_read(work);
		struct pool_workqueue *pwq = work_pwq(data);
		if (pwq && pwq->pool == pool) {
			// Barriers linked behind an inactive item must not stay on the inactive list.
			if (data & WORK_BIT_INACTIVE) {
				struct work_item *next = list_next_entry(work, entry);
				if ((data & WORK_BIT_LINKED) && &next->entry != &pwq->inactive_works)
					move_linked_works(next, &pool->worklist, nullptr);
			}
			list_del_init(&work->entry);
			work_data_write(work, work_data_offq(pool->id, pool->flags & POOL_SOFTIRQ, 0,
							     WORK_BIT_PENDING));
			pwq_item_done(pwq, data);
			raw_spin_unlock(&pool->lock);
			rcu_read_unlock();
			return 1;
		}
	}
	raw_spin_unlock(&pool->lock);
fail:
	rcu_read_unlock();
	local_irq_restore(*irq_flags);
	return -EAGAIN;
}

// The off-queue word that a cancel or enable leaves: pool id and bottom-half mark kept, the
// disable count changed by delta, pending clear.
static unsigned long work_offq_rewrite(unsigned long data, int delta)
{
	unsigned long offq = work_data_offq(work_data_pool_id(data), data & WORK_OFFQ_SOFTIRQ,
					    work_data_disable(data), 0);
	if (delta > 0)
		offq = work_offq_disable_inc(offq);
	else if (delta < 0)
		offq = work_offq_disable_dec(offq);
	return offq;
}

static bool work_item_cancel(struct work_item *work, unsigned int cflags)
{
	unsigned long irq_flags;
	int ret;

	do {
		ret = work_item_grab(work, cflags, &irq_flags);
	} while (unlikely(ret < 0));

	unsigned long data = work_data_read(work);
	WARN_ON_ONCE(data & WORK_BIT_PWQ);
	work_data_write(work, work_offq_rewrite(data, (cflags & CANCEL_DISABLE) ? 1 : 0));
	smp_mb();
	local_irq_restore(irq_flags);
	return ret;
}

static bool work_item_cancel_sync(struct work_item *work, unsigned int cflags)
{
	bool ret = work_item_cancel(work, cflags | CANCEL_DISABLE);

	if (work_data_read(work) & WORK_OFFQ_SOFTIRQ)
		WARN_ON_ONCE(in_hardirq());
	if (wq_online)
		(void)work_item_flush(work, true);
	if (!(cflags & CANCEL_DISABLE))
		(void)enable_work(work);
	return ret;
}

bool cancel_work(struct work_item *work)
{
	return work_item_cancel(work, 0);
}

bool cancel_work_sync(struct work_item *work)
{
	return work_item_cancel_sync(work, 0);
}

bool cancel_delayed_work(struct delayed_work_item *dwork)
{
	return work_item_cancel(&dwork->work, CANCEL_TIMER);
}

bool cancel_delayed_work_sync(struct delayed_work_item *dwork)
{
	return work_item_cancel_sync(&dwork->work, CANCEL_TIMER);
}

bool disable_work(struct work_item *work)
{
	return work_item_cancel(work, CANCEL_DISABLE);
}

bool disable_work_sync(struct work_item *work)
{
	return work_item_cancel_sync(work, CANCEL_DISABLE);
}

bool disable_delayed_work(struct delayed_work_item *dwork)
{
	return work_item_cancel(&dwork->work, CANCEL_DISABLE | CANCEL_TIMER);
}

bool disable_delayed_work_sync(struct delayed_work_item *dwork)
{
	return work_item_cancel_sync(&dwork->work, CANCEL_DISABLE | CANCEL_TIMER);
}

bool enable_work(struct work_item *work)
{
	unsigned long irq_flags;
	int ret;

	do {
		ret = work_item_grab(work, 0, &irq_flags);
	} while (ret < 0);

	unsigned long data = work_data_read(work);
	WARN_ON_ONCE(data & WORK_BIT_PWQ);
	unsigned long count = work_data_disable(data);
	work_data_write(work, work_offq_rewrite(data, -1));
	local_irq_restore(irq_flags);
	return count == 1;
}

bool enable_delayed_work(struct delayed_work_item *dwork)
{
	return enable_work(&dwork->work);
}

int workqueue_run_on_all_cpus(work_func_t func)
{
	unsigned int cpu;
	struct work_item *works = (struct work_item *)kcalloc(NR_CPUS, sizeof(*works), GFP_KERNEL);

	if (!works)
		return -ENOMEM;
	for_each_online_cpu(cpu) {
		INIT_WORK(&works[cpu], func);
		(void)schedule_work_on((int)cpu, &works[cpu]);
	}
	for_each_online_cpu(cpu)
		(void)flush_work(&works[cpu]);
	kfree(works);
	return 0;
}
