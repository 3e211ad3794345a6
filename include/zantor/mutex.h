// Mutexes: the sleeping lock with one owner. Uncontended acquire and release are one
// compare-exchange on the owner word; contended lockers spin while the owner runs, then sleep
// on a FIFO list. Lock order: a mutex's wait lock before any task's pi_lock.
#pragma once

#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/owner_spin.h>
#include <zantor/spinlock.h>

struct task_struct;

// Flag bits of the owner word (task records are 8-byte aligned, so these are free).
constexpr unsigned long MUTEX_FLAG_WAITERS = 0x1;  // the unlocker must wake the first waiter
constexpr unsigned long MUTEX_FLAG_HANDOFF = 0x2;  // the first waiter asks to be handed the lock
constexpr unsigned long MUTEX_FLAG_PICKUP = 0x4;   // handed to the owner named, not yet taken up
constexpr unsigned long MUTEX_FLAGS = 0x7;

struct mutex {
	unsigned long owner_word;            // owner task | MUTEX_FLAG_*; atomic operations only
	raw_spinlock_t waiters_lock;         // interrupts off; guards waiters and blocked_on_mutex
	struct owner_spin_queue spin_queue;  // CPUs spinning on the owner
	struct list_head waiters;            // waiters_lock; mutex_waiter, oldest first
};
static_assert(sizeof(struct mutex) == 20);
static_assert(offsetof(struct mutex, waiters) == 12);
// The name the lock's documentation uses.
using sleeping_mutex = struct mutex;

// A sleeping locker's record, on its stack from queueing until it leaves the list.
struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	void *ww_ctx;  // the wound/wait context; null for plain mutexes
};
static_assert(sizeof(struct mutex_waiter) == 16);

#define __MUTEX_INITIALIZER(name) \
	{ 0, __RAW_SPIN_LOCK_UNLOCKED(name.waiters_lock), OWNER_SPIN_QUEUE_UNLOCKED, LIST_HEAD_INIT(name.waiters) }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

struct lock_class_key;

// name and key serve lock diagnostics only and are not kept.
static inline void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	lock->owner_word = 0;
	raw_spin_lock_init(&lock->waiters_lock);
	atomic_set(&lock->spin_queue.tail, 0);
	INIT_LIST_HEAD(&lock->waiters);
}
static inline void mutex_init(struct mutex *lock)
{
	__mutex_init(lock, nullptr, nullptr);
}

void mutex_lock(struct mutex *lock);
// 0, or -EINTR when a signal ended the wait (the lock is then not held).
[[nodiscard]] int mutex_lock_interruptible(struct mutex *lock);
// 0, or -EINTR for a fatal signal only.
[[nodiscard]] int mutex_lock_killable(struct mutex *lock);
// As mutex_lock; the sleep counts as I/O wait.
void mutex_lock_io(struct mutex *lock);
// 1 when taken, 0 when not; never sleeps.
[[nodiscard]] int mutex_trylock(struct mutex *lock);
// Only the owner unlocks.
void mutex_unlock(struct mutex *lock);
// 1 with the lock held when the counter dropped to 0, else 0 (the counter is decremented
// without the lock while it is not 1).
[[nodiscard]] int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock);

static inline struct task_struct *mutex_owner(const struct mutex *lock)
{
	return (struct task_struct *)(READ_ONCE(lock->owner_word) & ~MUTEX_FLAGS);
}

static inline bool mutex_is_locked(const struct mutex *lock)
{
	return READ_ONCE(lock->owner_word) > MUTEX_FLAGS;
}

#define mutex_lock_nested(m, subclass) mutex_lock(m)

static inline void lockdep_assert_held(const struct mutex *m)
{
	WARN_ON_ONCE(!mutex_is_locked(m));
}
