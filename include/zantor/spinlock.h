// Spinning locks over the queued lock word (one 32-bit word, 0 when free: lockref reads it
// directly and relies on that). Holding a lock raises the preemption count. The raw and the
// plain lock are the same lock for now.
#pragma once

#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/compiler.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/qspinlock.h>
#include <zantor/spinlock_api.h>
#include <zantor/types.h>

// The raw lock is the queued lock word itself, so a raw_spinlock_t pointer passes straight to
// the queued entry points; its locked byte reads 0 when free.
struct raw_spinlock : queued_spin_lock {};
typedef raw_spinlock raw_spinlock_t;

struct spinlock {
	raw_spinlock rlock;
};
typedef spinlock spinlock_t;

static_assert(sizeof(raw_spinlock_t) == 4 && sizeof(spinlock_t) == 4);

#define __RAW_SPIN_LOCK_UNLOCKED(name) { QUEUED_SPIN_LOCK_UNLOCKED }
#define __SPIN_LOCK_UNLOCKED(name)     { __RAW_SPIN_LOCK_UNLOCKED(name) }
#define DEFINE_RAW_SPINLOCK(name)      raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)
#define DEFINE_SPINLOCK(name)          spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

// One attempt at the word itself; no preemption accounting.
static __always_inline bool arch_spin_trylock(raw_spinlock_t *lock)
{
	return queued_spin_try_acquire(lock);
}
static __always_inline void arch_spin_unlock(raw_spinlock_t *lock)
{
	queued_spin_release(lock);
}
static __always_inline bool arch_spin_is_locked(const raw_spinlock_t *lock)
{
	return queued_spin_is_locked(lock);
}

static __always_inline void raw_spin_lock_init(raw_spinlock_t *lock) { lock->val = 0; }
static __always_inline void spin_lock_init(spinlock_t *lock) { lock->rlock.val = 0; }

#define raw_spin_lock(l)                  _raw_spin_lock(l)
#define raw_spin_unlock(l)                _raw_spin_unlock(l)
#define raw_spin_trylock(l)               _raw_spin_trylock(l)
#define raw_spin_lock_irq(l)              _raw_spin_lock_irq(l)
#define raw_spin_unlock_irq(l)            _raw_spin_unlock_irq(l)
#define raw_spin_lock_irqsave(l, flags)   do { (flags) = _raw_spin_lock_irqsave(l); } while (0)
#define raw_spin_unlock_irqrestore(l, flags) _raw_spin_unlock_irqrestore(l, flags)
#define raw_spin_lock_bh(l)               _raw_spin_lock_bh(l)
#define raw_spin_unlock_bh(l)             _raw_spin_unlock_bh(l)
#define raw_spin_is_locked(l)             arch_spin_is_locked(l)

static __always_inline raw_spinlock_t *spinlock_check(spinlock_t *lock) { return &lock->rlock; }

#define spin_lock(l)                      _raw_spin_lock(spinlock_check(l))
#define spin_unlock(l)                    _raw_spin_unlock(spinlock_check(l))
#define spin_trylock(l)                   _raw_spin_trylock(spinlock_check(l))
#define spin_lock_irq(l)                  _raw_spin_lock_irq(spinlock_check(l))
#define spin_unlock_irq(l)                _raw_spin_unlock_irq(spinlock_check(l))
#define spin_lock_irqsave(l, flags)       do { (flags) = _raw_spin_lock_irqsave(spinlock_check(l)); } while (0)
#define spin_unlock_irqrestore(l, flags)  _raw_spin_unlock_irqrestore(spinlock_check(l), flags)
#define spin_lock_bh(l)                   _raw_spin_lock_bh(spinlock_check(l))
#define spin_unlock_bh(l)                 _raw_spin_unlock_bh(spinlock_check(l))
#define spin_is_locked(l)                 arch_spin_is_locked(spinlock_check(l))
#define spin_lock_nested(l, subclass)     spin_lock(l)

// Lock-held assertions for functions that need the caller's lock. Without an owner field
// the check is only that someone holds it.
static inline void lockdep_assert_held(const raw_spinlock_t *lock) { WARN_ON_ONCE(!arch_spin_is_locked(lock)); }
static inline void lockdep_assert_held(const spinlock_t *lock) { WARN_ON_ONCE(!arch_spin_is_locked(&lock->rlock)); }
#define assert_spin_locked(l)             lockdep_assert_held(l)
#define assert_raw_spin_locked(l)         lockdep_assert_held(l)

// Decrements cnt; true when it reached 0, with the lock then held (irqsave: interrupts off and
// the previous state in *flags). The lock is taken only for the last reference.
[[nodiscard]] int _atomic_dec_and_lock(atomic_t *cnt, spinlock_t *lock);
[[nodiscard]] int _atomic_dec_and_lock_irqsave(atomic_t *cnt, spinlock_t *lock, unsigned long *flags);
[[nodiscard]] int _atomic_dec_and_raw_lock(atomic_t *cnt, raw_spinlock_t *lock);
[[nodiscard]] int _atomic_dec_and_raw_lock_irqsave(atomic_t *cnt, raw_spinlock_t *lock, unsigned long *flags);
#define atomic_dec_and_lock(cnt, lock)                 _atomic_dec_and_lock(cnt, lock)
#define atomic_dec_and_lock_irqsave(cnt, lock, flags)  _atomic_dec_and_lock_irqsave(cnt, lock, &(flags))
#define atomic_dec_and_raw_lock(cnt, lock)             _atomic_dec_and_raw_lock(cnt, lock)
#define atomic_dec_and_raw_lock_irqsave(cnt, lock, flags) _atomic_dec_and_raw_lock_irqsave(cnt, lock, &(flags))
