// Simple wait queues: waiters that need nothing but to be woken, first in first out, under a
// raw lock that any context may take (interrupts disabled).
#pragma once

#include <zantor/list.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

struct task_struct;

struct simple_wait_head {
	raw_spinlock_t lock;
	struct list_head list;   // under lock
};
static_assert(sizeof(struct simple_wait_head) == 12);

struct simple_wait_entry {
	struct task_struct *task;
	struct list_head link;   // points to itself while not queued
};
static_assert(sizeof(struct simple_wait_entry) == 12);

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) \
	{ __RAW_SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.list) }
#define DECLARE_SWAIT_QUEUE_HEAD(name) \
	struct simple_wait_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)

void __init_swait_queue_head(struct simple_wait_head *head);
#define init_swait_queue_head(head) __init_swait_queue_head(head)

static inline void init_swait_entry(struct simple_wait_entry *entry, struct task_struct *task)
{
	entry->task = task;
	INIT_LIST_HEAD(&entry->link);
}

static inline bool swait_active(struct simple_wait_head *head)
{
	return !list_empty(&head->list);
}

// Caller holds the lock: wakes and unlinks the first waiter, if any.
void swake_up_locked(struct simple_wait_head *head, int wake_flags);
void swake_up_one(struct simple_wait_head *head);
// Wakes every waiter; interrupts must be enabled.
void swake_up_all(struct simple_wait_head *head);

void prepare_to_swait_exclusive(struct simple_wait_head *head, struct simple_wait_entry *entry,
				unsigned int state);
// 0, or -ERESTARTSYS with the entry detached when a signal the state admits is pending.
long prepare_to_swait_event(struct simple_wait_head *head, struct simple_wait_entry *entry,
			    unsigned int state);
void finish_swait(struct simple_wait_head *head, struct simple_wait_entry *entry);
