// Lock-and-count pairs: a spin lock word and a reference count changed together with one
// 64-bit compare-exchange while the lock is free, and under the lock otherwise.
#pragma once

#include <zantor/spinlock.h>
#include <zantor/types.h>

// Aligned to 8 (the i386 ABI would give a u64 member 4) so the exchange never splits a line.
struct alignas(8) lockref {
	union {
		u64 lock_count;
		struct {
			spinlock_t lock;  // 0 when free: the lock-free step requires it in the exchange
			int count;        // under lock, or changed by the exchange with lock free
		};
	};
};
static_assert(sizeof(struct lockref) == 8 && alignof(struct lockref) == 8);
static_assert(__builtin_offsetof(struct lockref, count) == 4);

constexpr int LOCKREF_DEAD = -128;

static inline void lockref_init(struct lockref *ref, int count)
{
	spin_lock_init(&ref->lock);
	ref->count = count;
}
static inline bool __lockref_is_dead(const struct lockref *ref) { return ref->count < 0; }

void lockref_get(struct lockref *ref);
[[nodiscard]] bool lockref_get_not_zero(struct lockref *ref);
[[nodiscard]] bool lockref_get_not_dead(struct lockref *ref);
// The new count, or -1 when the count was not positive or the lock was busy (the caller then
// takes the lock).
[[nodiscard]] int lockref_put_return(struct lockref *ref);
// True when a reference was dropped; false when the count was at most 1, and then the lock
// is held on return.
[[nodiscard]] bool lockref_put_or_lock(struct lockref *ref);
// Caller holds the lock.
void lockref_mark_dead(struct lockref *ref);
