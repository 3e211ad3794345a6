// Simple wait queues: first-in first-out waiters woken by the task alone, under a raw lock
// taken with interrupts disabled; the waker unlinks what it woke.
#include <zantor/errno.h>
#include <zantor/sched.h>
#include <zantor/swait.h>

#include "wait_list.h"

void __init_swait_queue_head(struct simple_wait_head *head)
{
	raw_spin_lock_init(&head->lock);
	INIT_LIST_HEAD(&head->list);
}

void swake_up_locked(struct simple_wait_head *head, int wake_flags)
{
	lockdep_assert_held(&head->lock);
	if (list_empty(&head->list))
		return;
	struct simple_wait_entry *curr = container_of(head->list.next, struct simple_wait_entry, link);
	(void)task_wake_core(curr->task, STATE_NORMAL, wake_flags);
	wait_link_detach(&curr->link);
}

void swake_up_one(struct simple_wait_head *head)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&head->lock, flags);
	swake_up_locked(head, 0);
	raw_spin_unlock_irqrestore(&head->lock, flags);
}

void swake_up_all(struct simple_wait_head *head)
{
	struct list_head woken;

	raw_spin_lock_irq(&head->lock);
	// New waiters queue afresh on the emptied head while this call works through its list.
	INIT_LIST_HEAD(&woken);
	if (!list_empty(&head->list)) {
		woken.next = head->list.next;
		woken.prev = head->list.prev;
		woken.next->prev = &woken;
		woken.prev->next = &woken;
		INIT_LIST_HEAD(&head->list);
	}
	while (!list_empty(&woken)) {
		struct simple_wait_entry *curr = container_of(woken.next, struct simple_wait_entry, link);
		(void)task_wake_core(curr->task, STATE_NORMAL, 0);
		wait_link_detach(&curr->link);
		if (list_empty(&woken))
			break;
		// Interrupts stay off for one wake-up at a time only.
		raw_spin_unlock_irq(&head->lock);
		raw_spin_lock_irq(&head->lock);
	}
	raw_spin_unlock_irq(&head->lock);
}

static void swait_enqueue(struct simple_wait_head *head, struct simple_wait_entry *entry,
			  unsigned int state)
{
	entry->task = current;
	if (list_empty(&entry->link))
		list_add_tail(&entry->link, &head->list);
	set_current_state(state);
}

void prepare_to_swait_exclusive(struct simple_wait_head *head, struct simple_wait_entry *entry,
				unsigned int state)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&head->lock, flags);
	swait_enqueue(head, entry, state);
	raw_spin_unlock_irqrestore(&head->lock, flags);
}

long prepare_to_swait_event(struct simple_wait_head *head, struct simple_wait_entry *entry,
			    unsigned int state)
{
	unsigned long flags;
	long ret = 0;

	raw_spin_lock_irqsave(&head->lock, flags);
	if (signal_pending_state(state, current)) {
		// Leaving the queue passes the next wake-up on to a waiter that still sleeps.
		list_del_init(&entry->link);
		ret = -ERESTARTSYS;
	} else {
		swait_enqueue(head, entry, state);
	}
	raw_spin_unlock_irqrestore(&head->lock, flags);
	return ret;
}

void finish_swait(struct simple_wait_head *head, struct simple_wait_entry *entry)
{
	unsigned long flags;

	__set_current_state(STATE_RUNNING);
	if (!wait_link_detached(&entry->link)) {
		raw_spin_lock_irqsave(&head->lock, flags);
		list_del_init(&entry->link);
		raw_spin_unlock_irqrestore(&head->lock, flags);
	}
}
