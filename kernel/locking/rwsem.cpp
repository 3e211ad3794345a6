// Reader-writer semaphore fast paths, the waker that grants readers in batches, the reader
// and writer sleeps with the hand-off request, and the writer's optimistic spinning.
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/lock_contention.h>
#include <zantor/preempt.h>
#include <zantor/rcupdate.h>
#include <zantor/rwsem.h>
#include <zantor/sched.h>
#include <zantor/sched/clock.h>
#include <zantor/sched/prio.h>

#include "sleeping_lock.h"

// The kinds of mark-wake: anyone, readers only (readers are counted), or readers for a caller
// that already holds a read lock for them.
enum rwsem_wake_type { RWSEM_WAKE_ANY = 0, RWSEM_WAKE_READERS = 1, RWSEM_WAKE_READ_OWNED = 2 };

// What a spinning writer finds in the owner word.
enum rwsem_owner_state { OWNER_NULL, OWNER_WRITER, OWNER_READER, OWNER_NONSPINNABLE };

static inline unsigned long rwsem_owner_word(const struct rw_sleep_lock *sem)
{
	return __atomic_load_n(&sem->owner, __ATOMIC_RELAXED);
}

static inline void rwsem_set_owner(struct rw_sleep_lock *sem)
{
	__atomic_store_n(&sem->owner, (unsigned long)current, __ATOMIC_RELAXED);
}

static inline void rwsem_clear_owner(struct rw_sleep_lock *sem)
{
	__atomic_store_n(&sem->owner, 0UL, __ATOMIC_RELAXED);
}

// The reader value keeps the non-spinnable bit: only a writer or the last reader clears it.
static inline void rwsem_set_reader_owned_by(struct rw_sleep_lock *sem, struct task_struct *task)
{
	unsigned long word = (unsigned long)task | RWSEM_READER_OWNED |
			     (rwsem_owner_word(sem) & RWSEM_NONSPINNABLE);
	__atomic_store_n(&sem->owner, word, __ATOMIC_RELAXED);
}

static inline void rwsem_set_reader_owned(struct rw_sleep_lock *sem)
{
	rwsem_set_reader_owned_by(sem, current);
}

static inline void rwsem_clear_nonspinnable(struct rw_sleep_lock *sem)
{
	if (rwsem_owner_word(sem) & RWSEM_NONSPINNABLE)
		__atomic_fetch_and(&sem->owner, ~RWSEM_NONSPINNABLE, __ATOMIC_SEQ_CST);
}

// Marks a reader-owned lock so that writers stop spinning on it.
static void rwsem_set_nonspinnable(struct rw_sleep_lock *sem)
{
	unsigned long owner = rwsem_owner_word(sem);

	do {
		if (!(owner & RWSEM_READER_OWNED) || (owner & RWSEM_NONSPINNABLE))
			return;
	} while (!__atomic_compare_exchange_n(&sem->owner, &owner, owner | RWSEM_NONSPINNABLE, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

static inline bool rt_or_deadline_task(const struct task_struct *task)
{
	return task->prio < MAX_RT_PRIO;
}

void __init_rwsem(struct rw_sleep_lock *sem, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	atomic_set(&sem->count, 0);
	sem->owner = 0;
	atomic_set(&sem->spin_queue.tail, 0);
	raw_spin_lock_init(&sem->waiters_lock);
	INIT_LIST_HEAD(&sem->waiters);
}

static inline struct rwsem_waiter *rwsem_first_waiter(struct rw_sleep_lock *sem)
{
	return list_first_entry(&sem->waiters, struct rwsem_waiter, list);
}

// Under the wait lock. False when the list became empty (both flags then cleared).
static bool rwsem_del_waiter(struct rw_sleep_lock *sem, struct rwsem_waiter *waiter)
{
	list_del(&waiter->list);
	if (!list_empty(&sem->waiters))
		return true;
	atomic_and(~(RWSEM_FLAG_HANDOFF | RWSEM_FLAG_WAITERS), &sem->count);
	return false;
}

// Under the wait lock: collects the tasks to wake. Writers are only woken to retry; readers
// are granted the lock here, up to RWSEM_MAX_READERS_WAKEUP of them wherever they queue.
static void rwsem_mark_wake(struct rw_sleep_lock *sem, enum rwsem_wake_type wake_type,
			    struct wake_queue_head *wake_q)
{
	struct rwsem_waiter *waiter = rwsem_first_waiter(sem);
	int adjustment = 0;

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_queue_add(wake_q, waiter->task);
		return;
	}
	if (atomic_read(&sem->count) < 0)
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		adjustment = RWSEM_READER_BIAS;
		int oldcount = atomic_fetch_add(adjustment, &sem->count);
		if (oldcount & RWSEM_WRITER_LOCKED) {
			// A writer stole the lock: back out, and ask for the hand-off once the
			// first reader has waited long enough.
			if (!(oldcount & RWSEM_FLAG_HANDOFF) && time_after(jiffies, waiter->timeout)) {
				adjustment -= RWSEM_FLAG_HANDOFF;
				waiter->handoff_set = 1;
			}
			atomic_add(-adjustment, &sem->count);
			return;
		}
		rwsem_set_reader_owned_by(sem, waiter->task);
	}

	struct list_head granted;
	struct rwsem_waiter *tmp;
	unsigned int woken = 0;

	INIT_LIST_HEAD(&granted);
	list_for_each_entry_safe(waiter, tmp, &sem->waiters, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &granted);
		if (woken >= RWSEM_MAX_READERS_WAKEUP)
			break;
	}

	adjustment = (int)woken * RWSEM_READER_BIAS - adjustment;
	int oldcount = atomic_read(&sem->count);
	if (list_empty(&sem->waiters)) {
		adjustment -= RWSEM_FLAG_WAITERS;
		if (oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	} else if (woken) {
		// A reader now owns the lock: the hand-off request is served.
		if (oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	}
	if (adjustment)
		atomic_add(adjustment, &sem->count);

	list_for_each_entry_safe(waiter, tmp, &granted, list) {
		struct task_struct *task = waiter->task;
		// The reference keeps the task alive once it sees the grant and returns; the
		// waiter's stack is not touched after the release store.
		task_ref_get(task);
		__atomic_store_n(&waiter->task, (struct task_struct *)nullptr, __ATOMIC_RELEASE);
		wake_queue_add_consume(wake_q, task);
	}
}

// Under the wait lock: a waiter left; the first one leaving lets the next waiters try.
static void rwsem_del_wake_waiter(struct rw_sleep_lock *sem, struct rwsem_waiter *waiter,
				  struct wake_queue_head *wake_q, unsigned long flags)
{
	bool first = rwsem_first_waiter(sem) == waiter;

	if (rwsem_del_waiter(sem, waiter) && first)
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, wake_q);
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
	wake_queue_run(wake_q);
}

// Under the wait lock, after a waiter queued with the lock not held by a writer.
static void rwsem_cond_wake_waiter(struct rw_sleep_lock *sem, int count, struct wake_queue_head *wake_q)
{
	enum rwsem_wake_type wake_type;

	if (count & RWSEM_WRITER_LOCKED)
		return;
	if (count & RWSEM_READER_MASK) {
		wake_type = RWSEM_WAKE_READERS;
	} else {
		wake_type = RWSEM_WAKE_ANY;
		rwsem_clear_nonspinnable(sem);
	}
	rwsem_mark_wake(sem, wake_type, wake_q);
}

// Entered with preemption disabled and the reader unit already counted.
static int __sched rwsem_down_read_slowpath(struct rw_sleep_lock *sem, int count, unsigned int state)
{
	struct rwsem_waiter waiter;
	struct wake_queue_head wake_q;
	int adjustment = -RWSEM_READER_BIAS;
	unsigned long flags;
	int readers = count >> 8;

	wake_queue_init(&wake_q);
	// Readers steal a free lock unless it is very likely held by other readers, which would
	// starve a sleeping writer.
	if (!((rwsem_owner_word(sem) & RWSEM_READER_OWNED) && readers > 1 && !(count & RWSEM_WRITER_LOCKED)) &&
	    !(count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		rwsem_set_reader_owned(sem);
		if (readers == 1 && (count & RWSEM_FLAG_WAITERS)) {
			raw_spin_lock_irqsave(&sem->waiters_lock, flags);
			if (!list_empty(&sem->waiters))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
			wake_queue_run(&wake_q);
		}
		return 0;
	}

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = 0;

	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	if (list_empty(&sem->waiters)) {
		// Nobody queued and no writer: the reader unit already counted holds the lock.
		if (!(atomic_read(&sem->count) & RWSEM_WRITER_LOCKED)) {
			raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
			rwsem_set_reader_owned(sem);
			return 0;
		}
		adjustment += RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->waiters);
	count = atomic_add_return(adjustment, &sem->count);
	rwsem_cond_wake_waiter(sem, count, &wake_q);
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
	wake_queue_run(&wake_q);

	contention_begin(sem, CONTENTION_READ);
	for (;;) {
		set_current_state(state);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		if (signal_pending_state(state, current)) {
			raw_spin_lock_irqsave(&sem->waiters_lock, flags);
			if (waiter.task) {
				__set_current_state(STATE_RUNNING);
				rwsem_del_wake_waiter(sem, &waiter, &wake_q, flags);
				contention_end(sem, -EINTR);
				return -EINTR;
			}
			// Granted meanwhile: the lock is ours after all.
			raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
			break;
		}
		schedule_from_preempt_off();
	}
	__set_current_state(STATE_RUNNING);
	contention_end(sem, 0);
	return 0;
}

static int __sched rwsem_down_read_common(struct rw_sleep_lock *sem, unsigned int state)
{
	int ret = 0;

	preempt_disable();
	int count = atomic_add_return(RWSEM_READER_BIAS, &sem->count);
	if (count < 0) {
		WARN_ONCE(1, "rwsem: reader count overflow\n");
		rwsem_set_nonspinnable(sem);
		ret = rwsem_down_read_slowpath(sem, count, state);
	} else if (count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF)) {
		ret = rwsem_down_read_slowpath(sem, count, state);
	} else {
		rwsem_set_reader_owned(sem);
	}
	preempt_enable();
	return ret;
}

void __sched down_read(struct rw_sleep_lock *sem)
{
	might_resched();
	(void)rwsem_down_read_common(sem, STATE_UNINTERRUPTIBLE);
}

int __sched down_read_interruptible(struct rw_sleep_lock *sem)
{
	might_resched();
	return rwsem_down_read_common(sem, STATE_INTERRUPTIBLE);
}

int __sched down_read_killable(struct rw_sleep_lock *sem)
{
	might_resched();
	return rwsem_down_read_common(sem, STATE_KILLABLE);
}

int down_read_trylock(struct rw_sleep_lock *sem)
{
	int ret = 0;

	preempt_disable();
	int count = atomic_read(&sem->count);
	while (!(count & RWSEM_READ_FAILED_MASK)) {
		if (atomic_try_cmpxchg(&sem->count, &count, count + RWSEM_READER_BIAS)) {
			rwsem_set_reader_owned(sem);
			ret = 1;
			break;
		}
	}
	preempt_enable();
	return ret;
}

static void rwsem_wake(struct rw_sleep_lock *sem)
{
	struct wake_queue_head wake_q;
	unsigned long flags;

	wake_queue_init(&wake_q);
	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	if (!list_empty(&sem->waiters))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
	wake_queue_run(&wake_q);
}

void up_read(struct rw_sleep_lock *sem)
{
	preempt_disable();
	int count = atomic_add_return(-RWSEM_READER_BIAS, &sem->count);
	// No holder left, waiters present: the hand-off bit and bits 3-7 do not matter here.
	if ((count & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS) {
		rwsem_clear_nonspinnable(sem);
		rwsem_wake(sem);
	}
	preempt_enable();
}

// Takes a free lock without queueing (spinning writers).
static bool rwsem_try_write_lock_unqueued(struct rw_sleep_lock *sem)
{
	int count = atomic_read(&sem->count);

	while (!(count & (RWSEM_LOCK_MASK | RWSEM_FLAG_HANDOFF))) {
		if (atomic_try_cmpxchg(&sem->count, &count, count | RWSEM_WRITER_LOCKED)) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

static enum rwsem_owner_state rwsem_owner_state(unsigned long word)
{
	if (word & RWSEM_NONSPINNABLE)
		return OWNER_NONSPINNABLE;
	if (word & RWSEM_READER_OWNED)
		return OWNER_READER;
	return word ? OWNER_WRITER : OWNER_NULL;
}

static bool rwsem_can_spin_on_owner(struct rw_sleep_lock *sem)
{
	bool spin = true;

	if (need_resched())
		return false;
	rcu_read_lock();
	unsigned long word = rwsem_owner_word(sem);
	struct task_struct *owner = (struct task_struct *)(word & ~RWSEM_OWNER_FLAGS);
	if ((word & RWSEM_NONSPINNABLE) ||
	    (owner && !(word & RWSEM_READER_OWNED) && !READ_ONCE(owner->running_flag)))
		spin = false;
	rcu_read_unlock();
	return spin;
}

// Spins while a running writer keeps the lock; returns what the owner word then shows.
static enum rwsem_owner_state rwsem_spin_on_owner(struct rw_sleep_lock *sem)
{
	unsigned long word = rwsem_owner_word(sem);
	enum rwsem_owner_state state = rwsem_owner_state(word);

	if (state != OWNER_WRITER)
		return state;
	struct task_struct *owner = (struct task_struct *)(word & ~RWSEM_OWNER_FLAGS);
	rcu_read_lock();
	for (;;) {
		unsigned long now = rwsem_owner_word(sem);
		if (now != word) {
			state = rwsem_owner_state(now);
			break;
		}
		barrier();
		if (need_resched() || !READ_ONCE(owner->running_flag)) {
			state = OWNER_NONSPINNABLE;
			break;
		}
		lock_spin_hint();
	}
	rcu_read_unlock();
	return state;
}

// How long a writer spins on readers: 10 to 25 microseconds, more for more readers.
static u64 rwsem_reader_spin_deadline(struct rw_sleep_lock *sem)
{
	unsigned int readers = (unsigned int)atomic_read(&sem->count) >> 8;

	if (readers > 30)
		readers = 30;
	return local_clock() + (20 + readers) * 1000 / 2;
}

static bool rwsem_optimistic_spin(struct rw_sleep_lock *sem)
{
	enum rwsem_owner_state prev_state = OWNER_NULL;
	bool taken = false;
	unsigned int loop = 0;
	u64 deadline = 0;

	preempt_disable();
	if (!owner_spin_enter(&sem->spin_queue)) {
		preempt_enable();
		return false;
	}
	for (;;) {
		enum rwsem_owner_state state = rwsem_spin_on_owner(sem);
		if (state == OWNER_NONSPINNABLE)
			break;
		taken = rwsem_try_write_lock_unqueued(sem);
		if (taken)
			break;
		if (state == OWNER_READER) {
			if (prev_state != OWNER_READER) {
				if (rwsem_owner_word(sem) & RWSEM_NONSPINNABLE)
					break;
				deadline = rwsem_reader_spin_deadline(sem);
				loop = 0;
			} else if (!(++loop & 0xf) && local_clock() > deadline) {
				rwsem_set_nonspinnable(sem);
				break;
			}
		}
		if (state != OWNER_WRITER) {
			if (need_resched())
				break;
			// A real-time spinner could keep a preempted owner from ever running.
			if (rt_or_deadline_task(current) && prev_state != OWNER_WRITER)
				break;
		}
		prev_state = state;
		lock_spin_hint();
	}
	owner_spin_exit(&sem->spin_queue);
	preempt_enable();
	return taken;
}

// Under the wait lock: the queued writer takes the lock, or asks for the hand-off once it has
// waited long enough (a real-time writer at once).
static bool rwsem_try_write_lock(struct rw_sleep_lock *sem, struct rwsem_waiter *waiter)
{
	struct rwsem_waiter *first = rwsem_first_waiter(sem);
	int count = atomic_read(&sem->count);
	int next;

	do {
		bool has_handoff = count & RWSEM_FLAG_HANDOFF;
		if (has_handoff && first->handoff_set && waiter != first)
			return false;
		next = count;
		if (count & RWSEM_LOCK_MASK) {
			if (has_handoff ||
			    (!rt_or_deadline_task(waiter->task) && !time_after(jiffies, waiter->timeout)))
				return false;
			next |= RWSEM_FLAG_HANDOFF;
		} else {
			next |= RWSEM_WRITER_LOCKED;
			next &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->waiters))
				next &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!atomic_try_cmpxchg(&sem->count, &count, next));

	if (next & RWSEM_FLAG_HANDOFF) {
		first->handoff_set = 1;
		return false;
	}
	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

static int __sched rwsem_down_write_slowpath(struct rw_sleep_lock *sem, unsigned int state)
{
	struct rwsem_waiter waiter;
	struct wake_queue_head wake_q;
	unsigned long flags;

	if (rwsem_can_spin_on_owner(sem) && rwsem_optimistic_spin(sem))
		return 0;

	wake_queue_init(&wake_q);
	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = 0;

	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	list_add_tail(&waiter.list, &sem->waiters);
	if (rwsem_first_waiter(sem) != &waiter) {
		// Readers may hold the lock with readers queued behind a writer that left: let
		// them in rather than wait behind this writer.
		rwsem_cond_wake_waiter(sem, atomic_read(&sem->count), &wake_q);
		if (wake_q.first != WAKE_QUEUE_TAIL) {
			raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
			wake_queue_run(&wake_q);
			raw_spin_lock_irqsave(&sem->waiters_lock, flags);
		}
	} else {
		atomic_or(RWSEM_FLAG_WAITERS, &sem->count);
	}

	set_current_state(state);
	contention_begin(sem, CONTENTION_WRITE);
	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;
		raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
		if (signal_pending_state(state, current))
			goto killed;
		if (waiter.handoff_set) {
			// The lock is promised to us: spin on a running owner, retry at once when
			// it went away.
			preempt_disable();
			enum rwsem_owner_state owner_state = rwsem_spin_on_owner(sem);
			preempt_enable();
			if (owner_state == OWNER_NULL) {
				raw_spin_lock_irqsave(&sem->waiters_lock, flags);
				continue;
			}
		}
		schedule();
		set_current_state(state);
		raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	}
	__set_current_state(STATE_RUNNING);
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
	contention_end(sem, 0);
	return 0;

killed:
	__set_current_state(STATE_RUNNING);
	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	rwsem_del_wake_waiter(sem, &waiter, &wake_q, flags);
	contention_end(sem, -EINTR);
	return -EINTR;
}

static inline bool rwsem_write_trylock(struct rw_sleep_lock *sem)
{
	int zero = 0;

	if (atomic_try_cmpxchg(&sem->count, &zero, RWSEM_WRITER_LOCKED)) {
		rwsem_set_owner(sem);
		return true;
	}
	return false;
}

void __sched down_write(struct rw_sleep_lock *sem)
{
	might_resched();
	if (!rwsem_write_trylock(sem))
		(void)rwsem_down_write_slowpath(sem, STATE_UNINTERRUPTIBLE);
}

int __sched down_write_killable(struct rw_sleep_lock *sem)
{
	might_resched();
	if (rwsem_write_trylock(sem))
		return 0;
	return rwsem_down_write_slowpath(sem, STATE_KILLABLE);
}

int down_write_trylock(struct rw_sleep_lock *sem)
{
	preempt_disable();
	int ret = rwsem_write_trylock(sem);
	preempt_enable();
	return ret;
}

void up_write(struct rw_sleep_lock *sem)
{
	preempt_disable();
	rwsem_clear_owner(sem);
	int old = atomic_fetch_add(-RWSEM_WRITER_LOCKED, &sem->count);
	if (old & RWSEM_FLAG_WAITERS)
		rwsem_wake(sem);
	preempt_enable();
}

void downgrade_write(struct rw_sleep_lock *sem)
{
	struct wake_queue_head wake_q;
	unsigned long flags;

	preempt_disable();
	int old = atomic_fetch_add(-RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS, &sem->count);
	rwsem_set_reader_owned(sem);
	if (old & RWSEM_FLAG_WAITERS) {
		wake_queue_init(&wake_q);
		raw_spin_lock_irqsave(&sem->waiters_lock, flags);
		if (!list_empty(&sem->waiters))
			rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
		raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
		wake_queue_run(&wake_q);
	}
	preempt_enable();
}
