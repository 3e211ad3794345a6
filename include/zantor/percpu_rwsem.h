// Per-CPU reader-writer semaphores: while no writer is about, a reader only counts itself on
// its own CPU. A writer sends readers to the slow path (the RCU-sync state), blocks new ones,
// and waits until the sum of the per-CPU counts drops to zero.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/rcu_sync.h>
#include <zantor/rcuwait.h>
#include <zantor/sched.h>
#include <zantor/wait.h>

struct lock_class_key;

struct per_cpu_rw_lock {
	struct rcu_sync_switch rss;    // readers take the fast path while it is idle
	unsigned int *read_count;      // per-CPU reader counts (alloc_percpu)
	struct rcuwait writer;         // the writer waiting for the readers to drain
	struct wait_list_head waiters; // blocked readers and writers, exclusive entries
	atomic_t block;                // 1 while a writer holds the lock or acquires it
};

// A reader's wait entry carries this flag besides the exclusive one.
constexpr unsigned int PERCPU_RWSEM_READER_ENTRY = 0x04;

// 0, or -ENOMEM when the per-CPU counts could not be allocated.
[[nodiscard]] int __percpu_init_rwsem(struct per_cpu_rw_lock *sem, const char *name,
				      struct lock_class_key *key);
void percpu_free_rwsem(struct per_cpu_rw_lock *sem);

// Called with preemption disabled; true when the read lock is held (always, unless try).
bool __percpu_down_read(struct per_cpu_rw_lock *sem, bool try_only, bool freezable);
void percpu_down_write(struct per_cpu_rw_lock *sem);
void percpu_up_write(struct per_cpu_rw_lock *sem);
bool percpu_is_read_locked(struct per_cpu_rw_lock *sem);

static __always_inline bool percpu_rwsem_fast(const struct per_cpu_rw_lock *sem)
{
	// Preemption is off around the test: a section the switch's grace periods wait out.
	return rcu_sync_is_idle(&sem->rss);
}

static inline void percpu_down_read(struct per_cpu_rw_lock *sem)
{
	might_resched();
	preempt_disable();
	if (likely(percpu_rwsem_fast(sem)))
		(*this_cpu_ptr(sem->read_count))++;
	else
		(void)__percpu_down_read(sem, false, false);
	preempt_enable();
}

static inline bool percpu_down_read_trylock(struct per_cpu_rw_lock *sem)
{
	bool held = true;

	preempt_disable();
	if (likely(percpu_rwsem_fast(sem)))
		(*this_cpu_ptr(sem->read_count))++;
	else
		held = __percpu_down_read(sem, true, false);
	preempt_enable();
	return held;
}

static inline void percpu_up_read(struct per_cpu_rw_lock *sem)
{
	preempt_disable();
	if (likely(percpu_rwsem_fast(sem))) {
		(*this_cpu_ptr(sem->read_count))--;
	} else {
		// The critical section before the count drop; a draining writer re-counts.
		smp_mb();
		(*this_cpu_ptr(sem->read_count))--;
		(void)rcuwait_wake_up(&sem->writer);
	}
	preempt_enable();
}
