// Per-CPU reader-writer semaphores: the readers' slow path and trylock, the writer's block and
// drain, and the wake function that grants queued readers one after another up to a writer.
#include <zantor/errno.h>
#include <zantor/lock_contention.h>
#include <zantor/percpu_rwsem.h>
#include <zantor/cpumask.h>
#include <zantor/sched.h>

#include "sleeping_lock.h"

// A sleep the freezer may cut short (with the uninterruptible state).
constexpr unsigned int STATE_FREEZABLE_SLEEP = 0x2000;

int __percpu_init_rwsem(struct per_cpu_rw_lock *sem, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	sem->read_count = (unsigned int *)__alloc_percpu(sizeof(unsigned int), alignof(unsigned int));
	if (!sem->read_count)
		return -ENOMEM;
	rcu_sync_setup(&sem->rss);
	rcuwait_init(&sem->writer);
	__init_waitqueue_head(&sem->waiters, "&sem->waiters");
	atomic_set(&sem->block, 0);
	return 0;
}

void percpu_free_rwsem(struct per_cpu_rw_lock *sem)
{
	if (!sem->read_count)
		return;
	rcu_sync_teardown(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

// With preemption disabled: the reader's increment, a full barrier, then the test of block
// pairs with the writer's exchange of block before it sums the counts.
static bool percpu_read_trylock(struct per_cpu_rw_lock *sem)
{
	unsigned int *count = this_cpu_ptr(sem->read_count);

	__atomic_fetch_add(count, 1, __ATOMIC_RELAXED);
	smp_mb();
	if (likely(!atomic_read_acquire(&sem->block)))
		return true;
	__atomic_fetch_sub(count, 1, __ATOMIC_RELAXED);
	// A writer draining the counts must look again.
	(void)rcuwait_wake_up(&sem->writer);
	return false;
}

static bool percpu_write_trylock(struct per_cpu_rw_lock *sem)
{
	if (atomic_read(&sem->block))
		return false;
	return atomic_xchg(&sem->block, 1) == 0;
}

static bool percpu_rwsem_trylock(struct per_cpu_rw_lock *sem, bool reader)
{
	if (reader) {
		preempt_disable();
		bool held = percpu_read_trylock(sem);
		preempt_enable();
		return held;
	}
	return percpu_write_trylock(sem);
}

// Runs under the queue's lock during a wake walk with the semaphore as key. Grants the entry
// if its kind of lock can be taken: 0 lets the walk go on to further readers, 1 stops it.
static int percpu_rwsem_wake(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	(void)mode;
	(void)wake_flags;
	struct per_cpu_rw_lock *sem = (struct per_cpu_rw_lock *)key;
	bool reader = entry->flags & PERCPU_RWSEM_READER_ENTRY;

	if (!percpu_rwsem_trylock(sem, reader))
		return 1;
	struct task_struct *task = task_ref_get((struct task_struct *)entry->task);
	list_del_init(&entry->link);
	// After this store the waiter may return and its stack entry is gone.
	__atomic_store_n(&entry->task, (void *)nullptr, __ATOMIC_RELEASE);
	wake_up_process(task);
	task_ref_put(task);
	return !reader;
}

static void __sched percpu_rwsem_wait(struct per_cpu_rw_lock *sem, bool reader, bool freezable)
{
	struct wait_list_entry entry;
	unsigned long flags;

	init_waitqueue_func_entry(&entry, percpu_rwsem_wake);
	entry.task = current;
	spin_lock_irqsave(&sem->waiters.lock, flags);
	bool wait = !percpu_rwsem_trylock(sem, reader);
	if (wait) {
		entry.flags |= WAIT_ENTRY_EXCLUSIVE | (reader ? PERCPU_RWSEM_READER_ENTRY : 0);
		__add_wait_queue_entry_tail(&sem->waiters, &entry);
	}
	spin_unlock_irqrestore(&sem->waiters.lock, flags);

	while (wait) {
		set_current_state(STATE_UNINTERRUPTIBLE | (freezable ? STATE_FREEZABLE_SLEEP : 0));
		if (!__atomic_load_n(&entry.task, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
}

bool __sched __percpu_down_read(struct per_cpu_rw_lock *sem, bool try_only, bool freezable)
{
	if (percpu_read_trylock(sem))
		return true;
	if (try_only)
		return false;
	contention_begin(sem, CONTENTION_PERCPU | CONTENTION_READ);
	preempt_enable();
	percpu_rwsem_wait(sem, true, freezable);
	preempt_disable();
	contention_end(sem, 0);
	return true;
}

static unsigned int percpu_read_count_sum(struct per_cpu_rw_lock *sem)
{
	unsigned int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(sem->read_count, cpu));
	return sum;
}

static bool percpu_readers_drained(struct per_cpu_rw_lock *sem)
{
	if (percpu_read_count_sum(sem))
		return false;
	// Orders the sum before the writer's critical section.
	smp_mb();
	return true;
}

void __sched percpu_down_write(struct per_cpu_rw_lock *sem)
{
	bool contended = false;

	might_resched();
	rcu_sync_writer_enter(&sem->rss);
	if (!percpu_write_trylock(sem)) {
		contention_begin(sem, CONTENTION_PERCPU | CONTENTION_WRITE);
		percpu_rwsem_wait(sem, false, false);
		contended = true;
	}
	// New readers now back off; wait for those inside to leave.
	rcuwait_wait_event(&sem->writer, percpu_readers_drained(sem), STATE_UNINTERRUPTIBLE);
	if (contended)
		contention_end(sem, 0);
}

void percpu_up_write(struct per_cpu_rw_lock *sem)
{
	atomic_set_release(&sem->block, 0);
	// One exclusive waiter: the wake function keeps granting readers until a writer.
	(void)__wake_up(&sem->waiters, STATE_NORMAL, 1, sem);
	rcu_sync_writer_exit(&sem->rss);
}

bool percpu_is_read_locked(struct per_cpu_rw_lock *sem)
{
	return percpu_read_count_sum(sem) && !atomic_read(&sem->block);
}
