// Queued reader-writer spin locks: readers add a unit to the count, a writer sets the writer
// byte. Whoever has to wait goes through the inner queued spin lock, so writers take turns in
// arrival order and readers arriving behind a waiting writer queue up too (except in interrupt
// context, where a reader only waits for the writer byte, so nested read locks cannot deadlock).
#pragma once

#include <zantor/compiler.h>
#include <zantor/qspinlock.h>
#include <zantor/spinlock_types.h>
#include <zantor/types.h>

constexpr u32 QW_LOCKED = 0x0ff;   // writer byte of a held write lock
constexpr u32 QW_WAITING = 0x100;  // a writer waits; new task-context readers queue
constexpr u32 QW_WMASK = 0x1ff;    // writer byte and waiting flag
constexpr u32 QR_BIAS = 0x200;     // one reader

extern "C" void queued_read_lock_slowpath(queued_rw_lock *lock);
extern "C" void queued_write_lock_slowpath(queued_rw_lock *lock);

static __always_inline void queued_read_acquire(queued_rw_lock *lock)
{
	u32 cnts = __atomic_fetch_add(&lock->cnts, QR_BIAS, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & QW_WMASK)))
		return;
	// The slow path decides whether this reader's unit stays counted.
	queued_read_lock_slowpath(lock);
}

static __always_inline bool queued_read_try_acquire(queued_rw_lock *lock)
{
	u32 cnts = READ_ONCE(lock->cnts);
	if (likely(!(cnts & QW_WMASK))) {
		cnts = __atomic_fetch_add(&lock->cnts, QR_BIAS, __ATOMIC_ACQUIRE);
		if (likely(!(cnts & QW_WMASK)))
			return true;
		__atomic_fetch_sub(&lock->cnts, QR_BIAS, __ATOMIC_RELEASE);
	}
	return false;
}

static __always_inline void queued_read_release(queued_rw_lock *lock)
{
	__atomic_fetch_sub(&lock->cnts, QR_BIAS, __ATOMIC_RELEASE);
}

static __always_inline bool queued_write_try_acquire(queued_rw_lock *lock)
{
	u32 cnts = READ_ONCE(lock->cnts);
	if (unlikely(cnts))
		return false;
	return __atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_write_acquire(queued_rw_lock *lock)
{
	u32 cnts = 0;
	if (likely(__atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

// Readers that entered in interrupt context may have units counted; only the byte is ours.
static __always_inline void queued_write_release(queued_rw_lock *lock)
{
	__atomic_store_n(&lock->wlocked, (u8)0, __ATOMIC_RELEASE);
}

static __always_inline bool queued_rw_is_locked(const queued_rw_lock *lock)
{
	return READ_ONCE(lock->cnts) != 0;
}
