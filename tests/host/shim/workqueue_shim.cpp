// The system workqueue for host tests that link users of work items without the workqueue code:
// queueing marks the item pending and nothing runs it; cancelling clears the mark, flushing waits
// for nothing. A member of its own, so that tests with their own queue fakes keep theirs.
#include <zantor/workqueue.h>

struct workqueue_record *system_wq;
struct workqueue_record *system_percpu_wq;

bool queue_delayed_work_on(int cpu, struct workqueue_record *wq, struct delayed_work_item *dwork,
			   unsigned long delay)
{
	(void)delay;
	if (dwork->work.data & WORK_BIT_PENDING)
		return false;
	dwork->work.data |= WORK_BIT_PENDING;
	dwork->wq = wq;
	dwork->cpu = cpu;
	return true;
}

bool cancel_delayed_work_sync(struct delayed_work_item *dwork)
{
	bool pending = dwork->work.data & WORK_BIT_PENDING;
	dwork->work.data &= ~WORK_BIT_PENDING;
	return pending;
}

void delayed_work_timer_fn(struct timer_entry *timer)
{
	(void)timer;
}

bool queue_work_on(int cpu, struct workqueue_record *wq, struct work_item *work)
{
	(void)cpu;
	(void)wq;
	if (work->data & WORK_BIT_PENDING)
		return false;
	work->data |= WORK_BIT_PENDING;
	return true;
}

bool flush_work(struct work_item *work)
{
	return work->data & WORK_BIT_PENDING;
}
