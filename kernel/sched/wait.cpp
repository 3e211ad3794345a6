// Wait queues: insertion rules (priority entries first, ordinary ones behind them, exclusive
// ones at the tail), the wake walk with its exclusive budget, the wake functions, and the
// prepare/finish protocol by which a sleeper never loses a wake-up.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/kthread.h>
#include <zantor/sched.h>
#include <zantor/wait.h>

#include "sched.h"
#include "sched_text.h"
#include "wait_list.h"

void __init_waitqueue_head(struct wait_list_head *head, const char *name)
{
	(void)name;
	spin_lock_init(&head->lock);
	INIT_LIST_HEAD(&head->list);
}

// Behind the leading priority entries; at the front when there are none.
static void add_behind_priority(struct wait_list_head *head, struct wait_list_entry *entry)
{
	struct list_head *pos = &head->list;

	while (pos->next != &head->list &&
	       (container_of(pos->next, struct wait_list_entry, link)->flags & WAIT_ENTRY_PRIORITY))
		pos = pos->next;
	list_add(&entry->link, pos);
}

void __add_wait_queue(struct wait_list_head *head, struct wait_list_entry *entry)
{
	add_behind_priority(head, entry);
}

void __add_wait_queue_entry_tail(struct wait_list_head *head, struct wait_list_entry *entry)
{
	list_add_tail(&entry->link, &head->list);
}

void add_wait_queue(struct wait_list_head *head, struct wait_list_entry *entry)
{
	unsigned long flags;

	entry->flags &= ~WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	add_behind_priority(head, entry);
	spin_unlock_irqrestore(&head->lock, flags);
}

void add_wait_queue_exclusive(struct wait_list_head *head, struct wait_list_entry *entry)
{
	unsigned long flags;

	entry->flags |= WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	list_add_tail(&entry->link, &head->list);
	spin_unlock_irqrestore(&head->lock, flags);
}

void add_wait_queue_priority(struct wait_list_head *head, struct wait_list_entry *entry)
{
	unsigned long flags;

	entry->flags = (entry->flags | WAIT_ENTRY_PRIORITY) & ~WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	add_behind_priority(head, entry);
	spin_unlock_irqrestore(&head->lock, flags);
}

int add_wait_queue_priority_exclusive(struct wait_list_head *head, struct wait_list_entry *entry)
{
	unsigned long flags;
	int ret = 0;

	entry->flags |= WAIT_ENTRY_PRIORITY | WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	// Only one exclusive priority waiter: it would otherwise starve the one behind it.
	if (!list_empty(&head->list) &&
	    (container_of(head->list.next, struct wait_list_entry, link)->flags & WAIT_ENTRY_PRIORITY))
		ret = -EBUSY;
	else
		list_add(&entry->link, &head->list);
	spin_unlock_irqrestore(&head->lock, flags);
	return ret;
}

void remove_wait_queue(struct wait_list_head *head, struct wait_list_entry *entry)
{
	unsigned long flags;

	spin_lock_irqsave(&head->lock, flags);
	list_del(&entry->link);
	spin_unlock_irqrestore(&head->lock, flags);
}

int wake_up_walk(struct wait_list_head *head, unsigned int mode, int nr_exclusive, int wake_flags,
		 void *key)
{
	lockdep_assert_held(&head->lock);
	if (list_empty(&head->list))
		return nr_exclusive;

	struct list_head *pos = head->list.next;
	while (pos != &head->list) {
		struct wait_list_entry *curr = container_of(pos, struct wait_list_entry, link);
		// The wake function may unlink curr (never another entry).
		struct list_head *next = pos->next;
		unsigned int flags = curr->flags;
		int ret = curr->wake_fn(curr, mode, wake_flags, key);

		if (ret < 0)
			break;
		// A budget of 0 passed in goes negative here and never returns to 0: wake everybody.
		if (ret && (flags & WAIT_ENTRY_EXCLUSIVE) && !--nr_exclusive)
			break;
		pos = next;
	}
	return nr_exclusive;
}

int __wake_up(struct wait_list_head *head, unsigned int mode, int nr_exclusive, void *key)
{
	unsigned long flags;

	spin_lock_irqsave(&head->lock, flags);
	int left = wake_up_walk(head, mode, nr_exclusive, 0, key);
	spin_unlock_irqrestore(&head->lock, flags);
	return nr_exclusive - left;
}

static void wake_up_common_lock(struct wait_list_head *head, unsigned int mode, int wake_flags,
				void *key)
{
	unsigned long flags;

	spin_lock_irqsave(&head->lock, flags);
	(void)wake_up_walk(head, mode, 1, wake_flags, key);
	spin_unlock_irqrestore(&head->lock, flags);
}

void __wake_up_sync_key(struct wait_list_head *head, unsigned int mode, void *key)
{
	if (!head)
		return;
	wake_up_common_lock(head, mode, WAKE_SYNC, key);
}

void __wake_up_sync(struct wait_list_head *head, unsigned int mode)
{
	__wake_up_sync_key(head, mode, nullptr);
}

void __wake_up_locked(struct wait_list_head *head, unsigned int mode, int nr)
{
	(void)wake_up_walk(head, mode, nr, 0, nullptr);
}

void __wake_up_locked_key(struct wait_list_head *head, unsigned int mode, void *key)
{
	(void)wake_up_walk(head, mode, 1, 0, key);
}

void __wake_up_locked_sync_key(struct wait_list_head *head, unsigned int mode, void *key)
{
	(void)wake_up_walk(head, mode, 1, WAKE_SYNC, key);
}

void wake_up_local_cpu(struct wait_list_head *head, unsigned int mode, void *key)
{
	wake_up_common_lock(head, mode, WAKE_CURRENT_CPU, key);
}

void wake_up_all_pollfree(struct wait_list_head *head)
{
	unsigned long flags;

	spin_lock_irqsave(&head->lock, flags);
	(void)wake_up_walk(head, STATE_NORMAL, 0, 0, (void *)(POLLHUP_WAKE | POLLFREE_WAKE));
	spin_unlock_irqrestore(&head->lock, flags);
	// Every waiter must have left: the queue's memory goes away next.
	WARN_ON_ONCE(waitqueue_active(head));
}

int default_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	(void)key;
	return task_wake_core((struct task_struct *)entry->task, mode, wake_flags);
}

int autoremove_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	int ret = default_wake_function(entry, mode, wake_flags, key);

	// Detaching last lets finish_wait() skip the lock once it sees the link detached.
	if (ret)
		wait_link_detach(&entry->link);
	return ret;
}

int woken_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	// Pairs with the exchange in wait_woken(): either the sleeper sees WOKEN, or its state
	// store is seen here and the task is woken.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	entry->flags |= WAIT_ENTRY_WOKEN;
	return default_wake_function(entry, mode, wake_flags, key);
}

void init_wait_entry(struct wait_list_entry *entry, unsigned int flags)
{
	entry->flags = flags;
	entry->task = current;
	entry->wake_fn = autoremove_wake_function;
	INIT_LIST_HEAD(&entry->link);
}

void prepare_to_wait(struct wait_list_head *head, struct wait_list_entry *entry, unsigned int state)
{
	unsigned long flags;

	entry->flags &= ~WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	if (list_empty(&entry->link))
		add_behind_priority(head, entry);
	set_current_state(state);
	spin_unlock_irqrestore(&head->lock, flags);
}

bool prepare_to_wait_exclusive(struct wait_list_head *head, struct wait_list_entry *entry,
			       unsigned int state)
{
	unsigned long flags;
	bool was_empty = false;

	entry->flags |= WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	if (list_empty(&entry->link)) {
		was_empty = list_empty(&head->list);
		list_add_tail(&entry->link, &head->list);
	}
	set_current_state(state);
	spin_unlock_irqrestore(&head->lock, flags);
	return was_empty;
}

long prepare_to_wait_event(struct wait_list_head *head, struct wait_list_entry *entry,
			   unsigned int state)
{
	unsigned long flags;
	long ret = 0;

	spin_lock_irqsave(&head->lock, flags);
	if (signal_pending_state(state, current)) {
		// The entry leaves the queue so that a wake-up meant for a waiter that stays is not
		// spent on this one, which is about to return without sleeping.
		list_del_init(&entry->link);
		ret = -ERESTARTSYS;
	} else {
		if (list_empty(&entry->link)) {
			if (entry->flags & WAIT_ENTRY_EXCLUSIVE)
				list_add_tail(&entry->link, &head->list);
			else
				add_behind_priority(head, entry);
		}
		set_current_state(state);
	}
	spin_unlock_irqrestore(&head->lock, flags);
	return ret;
}

void finish_wait(struct wait_list_head *head, struct wait_list_entry *entry)
{
	unsigned long flags;

	__set_current_state(STATE_RUNNING);
	// Lock-free test: autoremove_wake_function detaches the link as its last step under the
	// lock, so a detached link means no waker touches the entry any more.
	if (!wait_link_detached(&entry->link)) {
		spin_lock_irqsave(&head->lock, flags);
		list_del_init(&entry->link);
		spin_unlock_irqrestore(&head->lock, flags);
	}
}

int __sched do_wait_intr(struct wait_list_head *head, struct wait_list_entry *entry)
{
	if (list_empty(&entry->link))
		list_add_tail(&entry->link, &head->list);
	set_current_state(STATE_INTERRUPTIBLE);
	if (signal_pending(current))
		return -ERESTARTSYS;
	spin_unlock(&head->lock);
	schedule();
	spin_lock(&head->lock);
	return 0;
}

int __sched do_wait_intr_irq(struct wait_list_head *head, struct wait_list_entry *entry)
{
	if (list_empty(&entry->link))
		list_add_tail(&entry->link, &head->list);
	set_current_state(STATE_INTERRUPTIBLE);
	if (signal_pending(current))
		return -ERESTARTSYS;
	spin_unlock_irq(&head->lock);
	schedule();
	spin_lock_irq(&head->lock);
	return 0;
}

long __sched wait_woken(struct wait_list_entry *entry, unsigned int mode, long timeout)
{
	set_current_state(mode);
	// A kernel thread asked to stop or park must not sleep through the request.
	if (!(READ_ONCE(entry->flags) & WAIT_ENTRY_WOKEN) && !kthread_stop_or_park_requested())
		timeout = schedule_timeout(timeout);
	__set_current_state(STATE_RUNNING);
	// The exchange orders the clear before the caller's next test of its condition, pairing
	// with the barrier in woken_wake_function().
	unsigned int old = __atomic_load_n(&entry->flags, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(&entry->flags, &old, old & ~WAIT_ENTRY_WOKEN, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
	return timeout;
}
