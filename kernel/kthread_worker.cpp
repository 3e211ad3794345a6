// Kernel-thread workers: one dedicated thread runs queued items in order; delayed items wait in
// a timer, flushes insert a completing item, cancels unlink and wait for a running instance.
#include <zantor/bug.h>
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/kasprintf.h>
#include <zantor/kthread.h>
#include <zantor/jiffies.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>

void __kthread_init_worker(struct kthread_worker_record *worker, const char *name, void *key)
{
	(void)name;
	(void)key;
	*worker = {};
	raw_spin_lock_init(&worker->lock);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

int kthread_worker_fn(void *worker_ptr)
{
	struct kthread_worker_record *worker = (struct kthread_worker_record *)worker_ptr;

	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(STATE_RUNNING);
			raw_spin_lock_irq(&worker->lock);
			worker->task = nullptr;
			raw_spin_unlock_irq(&worker->lock);
			return 0;
		}

		struct kthread_work_item *work = nullptr;
		raw_spin_lock_irq(&worker->lock);
		if (!list_empty(&worker->work_list)) {
			work = list_first_entry(&worker->work_list, struct kthread_work_item, node);
			list_del_init(&work->node);
		}
		worker->current_work = work;
		raw_spin_unlock_irq(&worker->lock);

		if (work) {
			__set_current_state(STATE_RUNNING);
			work->func(work);
		} else {
			schedule();
		}
		(void)__cond_resched();
	}
}

static struct kthread_worker_record *kthread_worker_create(int cpu, unsigned int flags,
							   const char *namefmt, va_list args)
{
	struct kthread_worker_record *worker =
		(struct kthread_worker_record *)kzalloc(sizeof(*worker), GFP_KERNEL);

	if (!worker)
		return (struct kthread_worker_record *)ERR_PTR(-ENOMEM);
	kthread_init_worker(worker);

	char *name = kvasprintf(GFP_KERNEL, namefmt, args);
	struct task_struct *task;
	if (!name) {
		task = (struct task_struct *)ERR_PTR(-ENOMEM);
	} else {
		task = kthread_create_on_node(kthread_worker_fn, worker, cpu >= 0 ? 0 : -1, "%s", name);
		kfree(name);
	}
	if (IS_ERR(task)) {
		kfree(worker);
		return (struct kthread_worker_record *)task;
	}
	if (cpu >= 0)
		kthread_bind(task, (unsigned int)cpu);
	worker->worker_flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

struct kthread_worker_record *kthread_create_worker_on_node(unsigned int flags, int node,
							    const char namefmt[], ...)
{
	va_list args;

	(void)node;
	va_start(args, namefmt);
	struct kthread_worker_record *worker = kthread_worker_create(-1, flags, namefmt, args);
	va_end(args);
	return worker;
}

static struct kthread_worker_record *kthread_worker_create_cpu_fmt(int cpu, unsigned int flags,
								   const char *namefmt, ...)
{
	va_list args;

	va_start(args, namefmt);
	struct kthread_worker_record *worker = kthread_worker_create(cpu, flags, namefmt, args);
	va_end(args);
	return worker;
}

struct kthread_worker_record *kthread_create_worker_on_cpu(int cpu, unsigned int flags,
							   const char namefmt[])
{
	return kthread_worker_create_cpu_fmt(cpu, flags, namefmt, cpu);
}

static bool queuing_blocked(struct kthread_worker_record *worker, struct kthread_work_item *work)
{
	lockdep_assert_held(&worker->lock);
	return !list_empty(&work->node) || work->canceling;
}

static void kthread_insert_work(struct kthread_worker_record *worker, struct kthread_work_item *work,
				struct list_head *pos)
{
	lockdep_assert_held(&worker->lock);
	WARN_ON_ONCE(!list_empty(&work->node));
	WARN_ON_ONCE(work->worker && work->worker != worker);
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && worker->task)
		wake_up_process(worker->task);
}

bool kthread_queue_work(struct kthread_worker_record *worker, struct kthread_work_item *work)
{
	unsigned long flags;
	bool ret = false;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, work)) {
		kthread_insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

void kthread_delayed_work_timer_fn(struct timer_entry *t)
{
	struct kthread_delayed_item *dwork = container_of(t, struct kthread_delayed_item, timer);
	struct kthread_work_item *work = &dwork->work;
	struct kthread_worker_record *worker = work->worker;
	unsigned long flags;

	if (WARN_ON_ONCE(!worker))
		return;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	WARN_ON_ONCE(list_empty(&work->node));
	list_del_init(&work->node);
	if (!work->canceling)
		kthread_insert_work(worker, work, &worker->work_list);
	raw_spin_unlock_irqrestore(&worker->lock, flags);
}

static void __kthread_queue_delayed_work(struct kthread_worker_record *worker,
					 struct kthread_delayed_item *dwork, unsigned long delay)
{
	struct kthread_work_item *work = &dwork->work;

	WARN_ON_ONCE(dwork->timer.function != kthread_delayed_work_timer_fn);
	if (!delay) {
		kthread_insert_work(worker, work, &worker->work_list);
		return;
	}
	WARN_ON_ONCE(timer_pending(&dwork->timer));
	WARN_ON_ONCE(!list_empty(&work->node));
	list_add(&work->node, &worker->delayed_work_list);
	work->worker = worker;
	dwork->timer.expires = jiffies + delay;
	add_timer(&dwork->timer);
}

bool kthread_queue_delayed_work(struct kthread_worker_record *worker,
				struct kthread_delayed_item *dwork, unsigned long delay)
{
	unsigned long flags;
	bool ret = false;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, &dwork->work)) {
		__kthread_queue_delayed_work(worker, dwork, delay);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

struct kthread_flush_item {
	struct kthread_work_item work;
	struct completion_event done;
};

static void kthread_flush_work_fn(struct kthread_work_item *work)
{
	complete(&container_of(work, struct kthread_flush_item, work)->done);
}

void kthread_flush_work(struct kthread_work_item *work)
{
	struct kthread_flush_item fwork;
	struct kthread_worker_record *worker = work->worker;
	bool noop = false;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	if (!worker)
		return;
	raw_spin_lock_irq(&worker->lock);
	WARN_ON_ONCE(work->worker != worker);
	if (!list_empty(&work->node))
		kthread_insert_work(worker, &fwork.work, work->node.next);
	else if (worker->current_work == work)
		kthread_insert_work(worker, &fwork.work, worker->work_list.next);
	else
		noop = true;
	raw_spin_unlock_irq(&worker->lock);
	if (!noop)
		wait_for_completion(&fwork.done);
}

void kthread_flush_worker(struct kthread_worker_record *worker)
{
	struct kthread_flush_item fwork;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	(void)kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

// Stops a delayed item's timer with the lock dropped; `canceling` keeps the timer function
// from queueing it meanwhile. Called and returns with the lock held (interrupts off).
static void kthread_cancel_delayed_timer(struct kthread_work_item *work, unsigned long *flags)
{
	struct kthread_delayed_item *dwork = container_of(work, struct kthread_delayed_item, work);
	struct kthread_worker_record *worker = work->worker;

	work->canceling++;
	raw_spin_unlock_irqrestore(&worker->lock, *flags);
	(void)timer_delete_sync(&dwork->timer);
	raw_spin_lock_irqsave(&worker->lock, *flags);
	work->canceling--;
}

// Unlinks a queued item; whether it was pending.
static bool kthread_unlink_pending(struct kthread_work_item *work)
{
	if (list_empty(&work->node))
		return false;
	list_del_init(&work->node);
	return true;
}

bool kthread_mod_delayed_work(struct kthread_worker_record *worker,
			      struct kthread_delayed_item *dwork, unsigned long delay)
{
	struct kthread_work_item *work = &dwork->work;
	unsigned long flags;
	bool ret;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!work->worker) {
		ret = false;
		goto fast_queue;
	}
	WARN_ON_ONCE(work->worker != worker);
	kthread_cancel_delayed_timer(work, &flags);
	if (work->canceling) {
		// Another canceller owns the item: leave it to them.
		ret = true;
		goto out;
	}
	ret = kthread_unlink_pending(work);
fast_queue:
	__kthread_queue_delayed_work(worker, dwork, delay);
out:
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

static bool __kthread_cancel_work_sync(struct kthread_work_item *work, bool is_dwork)
{
	struct kthread_worker_record *worker = work->worker;
	unsigned long flags;
	bool ret = false;

	if (!worker)
		return false;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	if (is_dwork)
		kthread_cancel_delayed_timer(work, &flags);
	ret = kthread_unlink_pending(work);
	if (worker->current_work == work) {
		work->canceling++;
		raw_spin_unlock_irqrestore(&worker->lock, flags);
		kthread_flush_work(work);
		raw_spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

bool kthread_cancel_work_sync(struct kthread_work_item *work)
{
	return __kthread_cancel_work_sync(work, false);
}

bool kthread_cancel_delayed_work_sync(struct kthread_delayed_item *dwork)
{
	return __kthread_cancel_work_sync(&dwork->work, true);
}

void kthread_destroy_worker(struct kthread_worker_record *worker)
{
	struct task_struct *task = worker->task;

	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	(void)kthread_stop(task);
	WARN_ON(!list_empty(&worker->delayed_work_list));
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}
