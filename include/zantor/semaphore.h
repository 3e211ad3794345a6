// Counting semaphores: a count of free units and a FIFO of sleepers, under a spin lock. A
// release with sleepers present hands its unit straight to the first of them.
#pragma once

#include <zantor/list.h>
#include <zantor/spinlock.h>

struct task_struct;

struct counting_semaphore {
	raw_spinlock_t lock;       // interrupts saved and disabled
	int count;                 // lock; units available
	struct list_head waiters;  // lock; semaphore_waiter, FIFO
};
static_assert(sizeof(struct counting_semaphore) == 16);

// A sleeper's record, on its stack.
struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	u8 granted;  // set by up when it handed the unit over
};

#define __SEMAPHORE_INITIALIZER(name, n) \
	{ __RAW_SPIN_LOCK_UNLOCKED(name.lock), (n), LIST_HEAD_INIT(name.waiters) }
#define DEFINE_SEMAPHORE(name, n) struct counting_semaphore name = __SEMAPHORE_INITIALIZER(name, n)

static inline void sema_init(struct counting_semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = val;
	INIT_LIST_HEAD(&sem->waiters);
}

void down(struct counting_semaphore *sem);
// 0, or -EINTR when a signal ended the wait.
[[nodiscard]] int down_interruptible(struct counting_semaphore *sem);
// 0, or -EINTR for a fatal signal.
[[nodiscard]] int down_killable(struct counting_semaphore *sem);
// 0, or -ETIME when no unit came within timeout jiffies (0: no sleep at all).
[[nodiscard]] int down_timeout(struct counting_semaphore *sem, long timeout);
// Inverted sense: 0 when a unit was taken, 1 when none was free. Never sleeps.
[[nodiscard]] int down_trylock(struct counting_semaphore *sem);
// Any context.
void up(struct counting_semaphore *sem);
