// Reader-writer semaphores: sleeping locks for many readers or one writer. Uncontended acquire
// and release are one atomic operation on the count word; contended writers spin on a running
// writer (and briefly on readers), then every waiter sleeps in one FIFO list. A waiter that
// waited too long asks for a hand-off, which stops lock stealing until the first waiter is
// served. Lock order: a semaphore's wait lock before any task's pi_lock.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/owner_spin.h>
#include <zantor/spinlock.h>

struct task_struct;
struct lock_class_key;

// count: bit 0 writer holds it, bit 1 waiters queued, bit 2 hand-off requested, bits 8-31 the
// readers (negative: the reader count overflowed and readers take the slow path).
constexpr int RWSEM_WRITER_LOCKED = 0x1;
constexpr int RWSEM_FLAG_WAITERS = 0x2;
constexpr int RWSEM_FLAG_HANDOFF = 0x4;
constexpr int RWSEM_READER_BIAS = 0x100;
constexpr int RWSEM_READER_MASK = ~(RWSEM_READER_BIAS - 1);
constexpr int RWSEM_LOCK_MASK = RWSEM_WRITER_LOCKED | RWSEM_READER_MASK;
constexpr int RWSEM_READ_FAILED_MASK = RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF |
				       (int)0x80000000;

// owner: the task in the bits above 1; readers store the last reader only as a hint.
constexpr unsigned long RWSEM_READER_OWNED = 0x1;
constexpr unsigned long RWSEM_NONSPINNABLE = 0x2;
constexpr unsigned long RWSEM_OWNER_FLAGS = 0x3;

// Jiffies a waiter waits before it may ask for the hand-off.
constexpr unsigned long RWSEM_WAIT_TIMEOUT = 4;
// Readers granted by one wake-up at most.
constexpr unsigned int RWSEM_MAX_READERS_WAKEUP = 256;

struct rw_sleep_lock {
	atomic_t count;
	unsigned long owner;                 // plain stores; the non-spinnable bit atomically
	struct owner_spin_queue spin_queue;  // writers spinning on the owner
	raw_spinlock_t waiters_lock;         // interrupts off; guards waiters and the waiter records
	struct list_head waiters;            // waiters_lock; rwsem_waiter, FIFO
};
static_assert(sizeof(struct rw_sleep_lock) == 24);

constexpr u8 RWSEM_WAITING_FOR_WRITE = 0;
constexpr u8 RWSEM_WAITING_FOR_READ = 1;

// A sleeper's record, on its stack. A granted reader finds task cleared (release order).
struct rwsem_waiter {
	struct list_head list;
	struct task_struct *task;
	u8 type;
	u8 handoff_set;  // this waiter set the hand-off bit
	unsigned long timeout;  // jiffies at queueing + RWSEM_WAIT_TIMEOUT
};

#define __RWSEM_INITIALIZER(name)                                                     \
	{ ATOMIC_INIT(0), 0, OWNER_SPIN_QUEUE_UNLOCKED, __RAW_SPIN_LOCK_UNLOCKED(name.waiters_lock), \
	  LIST_HEAD_INIT(name.waiters) }
#define DECLARE_RWSEM(name) struct rw_sleep_lock name = __RWSEM_INITIALIZER(name)

// name and key serve lock diagnostics only.
void __init_rwsem(struct rw_sleep_lock *sem, const char *name, struct lock_class_key *key);
static inline void init_rwsem(struct rw_sleep_lock *sem)
{
	__init_rwsem(sem, nullptr, nullptr);
}

void down_read(struct rw_sleep_lock *sem);
// 0, or -EINTR when a signal (any, or a fatal one) ended the wait.
[[nodiscard]] int down_read_interruptible(struct rw_sleep_lock *sem);
[[nodiscard]] int down_read_killable(struct rw_sleep_lock *sem);
// 1 when taken, 0 when not.
[[nodiscard]] int down_read_trylock(struct rw_sleep_lock *sem);
void up_read(struct rw_sleep_lock *sem);
void down_write(struct rw_sleep_lock *sem);
[[nodiscard]] int down_write_killable(struct rw_sleep_lock *sem);
[[nodiscard]] int down_write_trylock(struct rw_sleep_lock *sem);
void up_write(struct rw_sleep_lock *sem);
// Turns the caller's write lock into a read lock and lets the queued readers in.
void downgrade_write(struct rw_sleep_lock *sem);

static inline bool rwsem_is_locked(const struct rw_sleep_lock *sem)
{
	return atomic_read(&sem->count) & RWSEM_LOCK_MASK;
}

static inline bool rwsem_is_contended(const struct rw_sleep_lock *sem)
{
	return !list_empty(&sem->waiters);
}
