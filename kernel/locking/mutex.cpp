// Mutex acquisition and release: the owner-word fast paths, optimistic spinning on a running
// owner, the FIFO sleep with its hand-off request, and the unlock that wakes or hands over.
#include <zantor/errno.h>
#include <zantor/lock_contention.h>
#include <zantor/mutex.h>
#include <zantor/preempt.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>

#include "sleeping_lock.h"

static inline unsigned long owner_word_read(const struct mutex *lock)
{
	return __atomic_load_n(&lock->owner_word, __ATOMIC_RELAXED);
}

static inline bool owner_word_cmpxchg(struct mutex *lock, unsigned long *old, unsigned long next)
{
	return __atomic_compare_exchange_n(&lock->owner_word, old, next, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

// Takes a free lock (keeping its flags) or one handed to the current task. With handoff, a
// failure against another owner also asks that owner to hand the lock over.
static bool mutex_try_acquire_common(struct mutex *lock, bool handoff)
{
	unsigned long curr = (unsigned long)current;
	unsigned long owner = owner_word_read(lock);

	for (;;) {
		unsigned long flags = owner & MUTEX_FLAGS;
		unsigned long task = owner & ~MUTEX_FLAGS;

		if (task) {
			if (flags & MUTEX_FLAG_PICKUP) {
				if (task != curr)
					return false;
				flags &= ~MUTEX_FLAG_PICKUP;
			} else if (handoff) {
				if (flags & MUTEX_FLAG_HANDOFF)
					return false;
				flags |= MUTEX_FLAG_HANDOFF;
			} else {
				return false;
			}
		} else {
			task = curr;
		}
		if (owner_word_cmpxchg(lock, &owner, task | flags))
			return task == curr;
	}
}

static inline bool mutex_try_acquire(struct mutex *lock)
{
	return mutex_try_acquire_common(lock, false);
}

static inline bool mutex_fast_lock(struct mutex *lock)
{
	unsigned long zero = 0;

	return owner_word_cmpxchg(lock, &zero, (unsigned long)current);
}

static inline bool mutex_fast_unlock(struct mutex *lock)
{
	unsigned long curr = (unsigned long)current;

	return owner_word_cmpxchg(lock, &curr, 0);
}

static inline void mutex_flags_clear(struct mutex *lock, unsigned long flags)
{
	__atomic_fetch_and(&lock->owner_word, ~flags, __ATOMIC_SEQ_CST);
}

// Under the wait lock.
static void mutex_blocked_on_set(struct task_struct *task, struct mutex *lock)
{
	WARN_ON_ONCE(task->blocked_on_mutex && task->blocked_on_mutex != lock);
	task->blocked_on_mutex = lock;
}

static void mutex_blocked_on_clear(struct task_struct *task)
{
	task->blocked_on_mutex = nullptr;
}

static void mutex_blocked_on_update(struct mutex *lock, bool set)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->waiters_lock, flags);
	if (set)
		mutex_blocked_on_set(current, lock);
	else
		mutex_blocked_on_clear(current);
	raw_spin_unlock_irqrestore(&lock->waiters_lock, flags);
}

// Spins while the lock still belongs to owner and owner runs on a CPU. True when the owner
// changed (worth another try), false when spinning should stop. The task record stays valid
// inside the RCU read section: records are freed after a grace period.
static bool mutex_spin_on_owner(struct mutex *lock, struct task_struct *owner)
{
	bool keep = true;

	rcu_read_lock();
	while (mutex_owner(lock) == owner) {
		barrier();
		if (!READ_ONCE(owner->running_flag) || need_resched()) {
			keep = false;
			break;
		}
		lock_spin_hint();
	}
	rcu_read_unlock();
	return keep;
}

static bool mutex_can_spin_on_owner(struct mutex *lock)
{
	bool spin = true;

	if (need_resched())
		return false;
	rcu_read_lock();
	struct task_struct *owner = mutex_owner(lock);
	if (owner)
		spin = READ_ONCE(owner->running_flag);
	rcu_read_unlock();
	return spin;
}

// The spin loop of both spinners: try, spin on the owner, try again; false when it stops.
static bool mutex_spin_loop(struct mutex *lock)
{
	for (;;) {
		if (mutex_try_acquire(lock))
			return true;
		struct task_struct *owner = mutex_owner(lock);
		if (owner && !mutex_spin_on_owner(lock, owner))
			return false;
		if (need_resched())
			return false;
		lock_spin_hint();
	}
}

// Called with preemption disabled, before queueing: one CPU at a time spins (the spin queue).
static bool mutex_optimistic_spin(struct mutex *lock)
{
	if (!mutex_can_spin_on_owner(lock))
		return false;
	if (!owner_spin_enter(&lock->spin_queue))
		return false;
	bool taken = mutex_spin_loop(lock);
	owner_spin_exit(&lock->spin_queue);
	return taken;
}

static bool mutex_waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter)
{
	return READ_ONCE(lock->waiters.next) == &waiter->list;
}

// Under the wait lock: unlinks the waiter; the last one out clears every flag.
static void mutex_waiter_remove(struct mutex *lock, struct mutex_waiter *waiter)
{
	list_del(&waiter->list);
	if (list_empty(&lock->waiters))
		mutex_flags_clear(lock, MUTEX_FLAGS);
	mutex_blocked_on_clear(waiter->task);
}

static int __sched mutex_lock_slowpath(struct mutex *lock, unsigned int state)
{
	struct mutex_waiter waiter;
	struct wake_queue_head wake_q;
	unsigned long flags;
	int ret = 0;

	wake_queue_init(&wake_q);
	preempt_disable();
	contention_begin(lock, CONTENTION_MUTEX | CONTENTION_SPIN);
	if (mutex_try_acquire(lock) || mutex_optimistic_spin(lock)) {
		contention_end(lock, 0);
		preempt_enable();
		return 0;
	}
	if (need_resched()) {
		__set_current_state(STATE_RUNNING);
		schedule_from_preempt_off();
	}

	raw_spin_lock_irqsave(&lock->waiters_lock, flags);
	if (mutex_try_acquire(lock))
		goto done;

	waiter.task = current;
	waiter.ww_ctx = nullptr;
	list_add_tail(&waiter.list, &lock->waiters);
	if (mutex_waiter_is_first(lock, &waiter))
		__atomic_fetch_or(&lock->owner_word, MUTEX_FLAG_WAITERS, __ATOMIC_SEQ_CST);
	mutex_blocked_on_set(current, lock);
	set_current_state(state);
	contention_begin(lock, CONTENTION_MUTEX);

	for (;;) {
		if (mutex_try_acquire(lock))
			goto acquired;
		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			goto fail;
		}
		raw_spin_unlock_irqrestore(&lock->waiters_lock, flags);
		wake_queue_run(&wake_q);
		schedule_from_preempt_off();

		bool first = mutex_waiter_is_first(lock, &waiter);
		mutex_blocked_on_update(lock, true);
		set_current_state(state);
		// A first waiter that loses the race again asks for the lock to be handed to it.
		if (mutex_try_acquire_common(lock, first))
			break;
		if (first) {
			contention_begin(lock, CONTENTION_MUTEX | CONTENTION_SPIN);
			mutex_blocked_on_update(lock, false);
			bool taken = mutex_spin_loop(lock);
			if (taken)
				break;
			if (need_resched()) {
				__set_current_state(STATE_RUNNING);
				schedule_from_preempt_off();
				set_current_state(state);
			}
			mutex_blocked_on_update(lock, true);
			contention_begin(lock, CONTENTION_MUTEX);
		}
		raw_spin_lock_irqsave(&lock->waiters_lock, flags);
	}
	raw_spin_lock_irqsave(&lock->waiters_lock, flags);
acquired:
	__set_current_state(STATE_RUNNING);
	mutex_waiter_remove(lock, &waiter);
done:
	contention_end(lock, 0);
	raw_spin_unlock_irqrestore(&lock->waiters_lock, flags);
	wake_queue_run(&wake_q);
	preempt_enable();
	return 0;

fail:
	__set_current_state(STATE_RUNNING);
	mutex_waiter_remove(lock, &waiter);
	contention_end(lock, ret);
	raw_spin_unlock_irqrestore(&lock->waiters_lock, flags);
	wake_queue_run(&wake_q);
	preempt_enable();
	return ret;
}

// Under the wait lock: gives the lock to next (or frees it when there is none); the hand-off
// request is always cleared, the waiters flag kept.
static void mutex_handoff(struct mutex *lock, struct task_struct *next)
{
	unsigned long owner = owner_word_read(lock);

	for (;;) {
		unsigned long word = (owner & MUTEX_FLAG_WAITERS) | (unsigned long)next;
		if (next)
			word |= MUTEX_FLAG_PICKUP;
		if (owner_word_cmpxchg(lock, &owner, word))
			return;
	}
}

static void __sched mutex_unlock_slowpath(struct mutex *lock)
{
	struct wake_queue_head wake_q;
	struct task_struct *next = nullptr;
	unsigned long owner = owner_word_read(lock);
	unsigned long flags;

	for (;;) {
		if (owner & MUTEX_FLAG_HANDOFF)
			break;
		// Released with the flags kept: the waiters stay announced to the next owner.
		if (owner_word_cmpxchg(lock, &owner, owner & MUTEX_FLAGS)) {
			if (owner & MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	wake_queue_init(&wake_q);
	raw_spin_lock_irqsave(&lock->waiters_lock, flags);
	if (!list_empty(&lock->waiters)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->waiters, struct mutex_waiter, list);
		next = waiter->task;
		mutex_blocked_on_clear(next);
		wake_queue_add(&wake_q, next);
	}
	if (owner & MUTEX_FLAG_HANDOFF)
		mutex_handoff(lock, next);
	// The woken task must not preempt us between the release and the wake-up.
	preempt_disable();
	raw_spin_unlock_irqrestore(&lock->waiters_lock, flags);
	wake_queue_run(&wake_q);
	preempt_enable();
}

void __sched mutex_lock(struct mutex *lock)
{
	might_resched();
	if (!mutex_fast_lock(lock))
		(void)mutex_lock_slowpath(lock, STATE_UNINTERRUPTIBLE);
}

int __sched mutex_lock_interruptible(struct mutex *lock)
{
	might_resched();
	if (mutex_fast_lock(lock))
		return 0;
	return mutex_lock_slowpath(lock, STATE_INTERRUPTIBLE);
}

int __sched mutex_lock_killable(struct mutex *lock)
{
	might_resched();
	if (mutex_fast_lock(lock))
		return 0;
	return mutex_lock_slowpath(lock, STATE_KILLABLE);
}

void __sched mutex_lock_io(struct mutex *lock)
{
	int token = io_wait_begin();

	mutex_lock(lock);
	io_wait_end(token);
}

int mutex_trylock(struct mutex *lock)
{
	return mutex_try_acquire(lock);
}

void __sched mutex_unlock(struct mutex *lock)
{
	if (!mutex_fast_unlock(lock))
		mutex_unlock_slowpath(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
