// Wait queues: a locked list of entries, each naming a task and the function that wakes it.
// Priority entries stand at the front, ordinary entries just behind them (newest first),
// exclusive entries at the tail in arrival order; a wake walk visits them in that order and
// wakes exclusive waiters only up to its budget.
//
// Locking: the head lock is taken with interrupts disabled, since wake-ups come from interrupt
// handlers; wake functions run under it and must not sleep. A sleeping lock's own wait lock
// comes before any head lock only when it never wakes under it.
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/sched/task_state.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

struct task_struct;
struct wait_list_entry;

// What the sleeping macros below expand to (declared with the task record in <zantor/sched.h>).
struct task_struct *get_current(void);
void schedule(void);
long schedule_timeout(long timeout);

// Called as (entry, mode, wake flags, key); a positive result means the waiter was woken, a
// negative one stops the walk.
typedef int (*wait_wake_fn)(struct wait_list_entry *entry, unsigned int mode, int wake_flags,
			    void *key);

constexpr unsigned int WAIT_ENTRY_EXCLUSIVE = 0x01;
constexpr unsigned int WAIT_ENTRY_WOKEN = 0x02;
// 0x04 and 0x08 are left to the wake functions of other subsystems.
constexpr unsigned int WAIT_ENTRY_PRIORITY = 0x10;

struct wait_list_entry {
	unsigned int flags;
	void *task;              // the task to wake, or any word the wake function interprets
	wait_wake_fn wake_fn;
	struct list_head link;   // points to itself while the entry is not queued
};
static_assert(sizeof(struct wait_list_entry) == 20);
static_assert(__builtin_offsetof(struct wait_list_entry, link) == 12);

struct wait_list_head {
	spinlock_t lock;
	struct list_head list;   // under lock
};
static_assert(sizeof(struct wait_list_head) == 12);

// The poll events a wake-up of a structure being freed carries: hang-up plus the free bit.
constexpr unsigned long POLLHUP_WAKE = 0x10;
constexpr unsigned long POLLFREE_WAKE = 0x4000;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) \
	{ __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.list) }
#define DECLARE_WAIT_QUEUE_HEAD(name) \
	struct wait_list_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

// name is the lock-class name of the head's lock (kept for the lock validator; unused yet).
void __init_waitqueue_head(struct wait_list_head *head, const char *name);
#define init_waitqueue_head(head) __init_waitqueue_head(head, #head)

static inline bool waitqueue_active(struct wait_list_head *head)
{
	return !list_empty(&head->list);
}

// The emptiness test of a waker that changed its condition without the head lock: the full
// barrier orders that store before the test, pairing with the barrier of prepare_to_wait.
static inline bool wq_has_sleeper(struct wait_list_head *head)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(head);
}

// Queue management (each takes the head lock with interrupts saved and disabled).
void add_wait_queue(struct wait_list_head *head, struct wait_list_entry *entry);
void add_wait_queue_exclusive(struct wait_list_head *head, struct wait_list_entry *entry);
void add_wait_queue_priority(struct wait_list_head *head, struct wait_list_entry *entry);
// -EBUSY (nothing queued) when the queue already starts with a priority entry.
[[nodiscard]] int add_wait_queue_priority_exclusive(struct wait_list_head *head,
						    struct wait_list_entry *entry);
void remove_wait_queue(struct wait_list_head *head, struct wait_list_entry *entry);

// Caller holds the head lock.
void __add_wait_queue(struct wait_list_head *head, struct wait_list_entry *entry);
void __add_wait_queue_entry_tail(struct wait_list_head *head, struct wait_list_entry *entry);
static inline void __remove_wait_queue(struct wait_list_head *head, struct wait_list_entry *entry)
{
	(void)head;
	list_del(&entry->link);
}

// Sleeping protocol.
void init_wait_entry(struct wait_list_entry *entry, unsigned int flags);
void prepare_to_wait(struct wait_list_head *head, struct wait_list_entry *entry, unsigned int state);
// True only when the entry was added to an empty queue.
bool prepare_to_wait_exclusive(struct wait_list_head *head, struct wait_list_entry *entry,
			       unsigned int state);
// 0, or -ERESTARTSYS with the entry detached when a signal the state admits is pending.
long prepare_to_wait_event(struct wait_list_head *head, struct wait_list_entry *entry,
			   unsigned int state);
void finish_wait(struct wait_list_head *head, struct wait_list_entry *entry);
// For callers that keep the head lock as the lock of their condition (plain / irq forms).
int do_wait_intr(struct wait_list_head *head, struct wait_list_entry *entry);
int do_wait_intr_irq(struct wait_list_head *head, struct wait_list_entry *entry);
// Sleeps at most timeout jiffies unless woken_wake_function marked the entry; the time left.
long wait_woken(struct wait_list_entry *entry, unsigned int mode, long timeout);

// Wake functions.
int default_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key);
int autoremove_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key);
int woken_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key);

// The walk under the head lock: the exclusive budget left (0 passed in means wake everybody).
int wake_up_walk(struct wait_list_head *head, unsigned int mode, int nr_exclusive, int wake_flags,
		 void *key);

// Wake-ups. __wake_up returns the number of exclusive waiters woken.
int __wake_up(struct wait_list_head *head, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_sync_key(struct wait_list_head *head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_list_head *head, unsigned int mode);
void __wake_up_locked(struct wait_list_head *head, unsigned int mode, int nr);
void __wake_up_locked_key(struct wait_list_head *head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(struct wait_list_head *head, unsigned int mode, void *key);
void wake_up_local_cpu(struct wait_list_head *head, unsigned int mode, void *key);
void wake_up_all_pollfree(struct wait_list_head *head);

// Mode 3: interruptible or uninterruptible sleepers; 1: interruptible ones only.
#define wake_up(h)                     __wake_up(h, 3, 1, nullptr)
#define wake_up_nr(h, nr)              __wake_up(h, 3, nr, nullptr)
#define wake_up_all(h)                 __wake_up(h, 3, 0, nullptr)
#define wake_up_locked(h)              __wake_up_locked(h, 3, 1)
#define wake_up_all_locked(h)          __wake_up_locked(h, 3, 0)
#define wake_up_interruptible(h)       __wake_up(h, 1, 1, nullptr)
#define wake_up_interruptible_all(h)   __wake_up(h, 1, 0, nullptr)
#define wake_up_interruptible_sync(h)  __wake_up_sync(h, 1)

// An entry for the current task, detached, with the autoremove wake function.
#define DEFINE_WAIT_FUNC(name, fn)                                      \
	struct wait_list_entry name = { 0, get_current(), fn,           \
					LIST_HEAD_INIT((name).link) }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

static inline void init_waitqueue_func_entry(struct wait_list_entry *entry, wait_wake_fn fn)
{
	entry->flags = 0;
	entry->task = nullptr;
	entry->wake_fn = fn;
	INIT_LIST_HEAD(&entry->link);
}

// Sleeps in state until cond holds (tested after every wake-up); the expression's value is 0,
// or -ERESTARTSYS when a signal the state admits ended the wait. exclusive: 0 or 1.
#define ___wait_event(head, cond, state, exclusive, sleep)                       \
	({                                                                       \
		long __ret = 0;                                                  \
		struct wait_list_entry __we;                                     \
		init_wait_entry(&__we, (exclusive) ? WAIT_ENTRY_EXCLUSIVE : 0);  \
		for (;;) {                                                       \
			long __int = prepare_to_wait_event(head, &__we, state);  \
			if (cond)                                                \
				break;                                           \
			if (__int) {                                             \
				__ret = __int;                                   \
				break;                                           \
			}                                                        \
			sleep;                                                   \
		}                                                                \
		finish_wait(head, &__we);                                        \
		__ret;                                                           \
	})

#define wait_event(head, cond)                                                        \
	do {                                                                          \
		if (!(cond))                                                          \
			(void)___wait_event(head, cond, STATE_UNINTERRUPTIBLE, 0, schedule()); \
	} while (0)

#define wait_event_interruptible(head, cond)                                          \
	({ long __r = 0;                                                              \
	   if (!(cond))                                                               \
		__r = ___wait_event(head, cond, STATE_INTERRUPTIBLE, 0, schedule());   \
	   (int)__r; })

#define wait_event_killable(head, cond)                                               \
	({ long __r = 0;                                                              \
	   if (!(cond))                                                               \
		__r = ___wait_event(head, cond, STATE_KILLABLE, 0, schedule());        \
	   (int)__r; })

// The jiffies left (at least 1) when cond came true, 0 when the time ran out, or -ERESTARTSYS.
#define __wait_event_timeout_state(head, cond, state, timeout)                        \
	({ long __t = (timeout);                                                      \
	   if (!(cond)) {                                                             \
		long __r = ___wait_event(head, ({ bool __c = (cond);                   \
						   if (__c && !__t) __t = 1;           \
						   __c || !__t; }),                    \
					 state, 0, __t = schedule_timeout(__t));       \
		if (__r)                                                              \
			__t = __r;                                                    \
	   } else if (!__t) {                                                         \
		__t = 1;                                                              \
	   }                                                                          \
	   __t; })
#define wait_event_timeout(head, cond, timeout) \
	__wait_event_timeout_state(head, cond, STATE_UNINTERRUPTIBLE, timeout)
#define wait_event_interruptible_timeout(head, cond, timeout) \
	__wait_event_timeout_state(head, cond, STATE_INTERRUPTIBLE, timeout)
