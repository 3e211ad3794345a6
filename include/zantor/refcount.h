// Saturating reference counts. A refcount_t never wraps: on misuse it is pinned at
// REFCOUNT_SATURATED, a once-per-kind warning names the misuse, and the object leaks instead
// of being freed twice. The fast paths below are inline by contract; the rare cases and the
// lock-taking decrements are in lib/refcount.cpp.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/mutex.h>
#include <zantor/spinlock.h>

struct refcount_t {
	atomic_t refs;
};
static_assert(sizeof(refcount_t) == 4);

#define REFCOUNT_INIT(n) { ATOMIC_INIT(n) }
constexpr int REFCOUNT_MAX = 0x7fffffff;
// Half way down the negative range: further misuse in either direction stays negative.
constexpr int REFCOUNT_SATURATED = (int)0xc0000000;

enum refcount_event {
	EV_ADD_NOT_ZERO_OVERFLOW = 0,
	EV_ADD_OVERFLOW = 1,
	EV_ADD_ON_ZERO = 2,
	EV_SUB_UNDERFLOW = 3,
	EV_DEC_HIT_ZERO = 4,
};

// Stores the saturation value and warns once per event kind.
void refcount_warn_saturate(refcount_t *r, enum refcount_event event);

static __always_inline void refcount_set(refcount_t *r, int n) { atomic_set(&r->refs, n); }
static __always_inline unsigned int refcount_read(const refcount_t *r) { return (unsigned int)atomic_read(&r->refs); }

// Signed overflow is undefined: sums are formed on unsigned values.
static __always_inline bool refcount_sum_negative(int old, int i)
{
	return (int)((unsigned int)old + (unsigned int)i) < 0;
}

[[nodiscard]] static __always_inline bool __refcount_add_not_zero(int i, refcount_t *r, int *oldp)
{
	int old = atomic_read(&r->refs);
	do {
		if (!old)
			break;
	} while (!atomic_try_cmpxchg_relaxed(&r->refs, &old, (int)((unsigned int)old + (unsigned int)i)));
	if (oldp)
		*oldp = old;
	if (unlikely(old < 0 || refcount_sum_negative(old, i)))
		refcount_warn_saturate(r, EV_ADD_NOT_ZERO_OVERFLOW);
	return old;
}
[[nodiscard]] static __always_inline bool refcount_add_not_zero(int i, refcount_t *r)
{
	return __refcount_add_not_zero(i, r, nullptr);
}
[[nodiscard]] static __always_inline bool refcount_inc_not_zero(refcount_t *r)
{
	return __refcount_add_not_zero(1, r, nullptr);
}

static __always_inline void __refcount_add(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_add_relaxed(i, &r->refs);
	if (oldp)
		*oldp = old;
	if (unlikely(!old))
		refcount_warn_saturate(r, EV_ADD_ON_ZERO);
	else if (unlikely(old < 0 || refcount_sum_negative(old, i)))
		refcount_warn_saturate(r, EV_ADD_OVERFLOW);
}
static __always_inline void refcount_add(int i, refcount_t *r) { __refcount_add(i, r, nullptr); }
static __always_inline void refcount_inc(refcount_t *r) { __refcount_add(1, r, nullptr); }

// True when this call dropped the last reference: the caller frees. The release ordering of
// the subtraction and the acquire barrier on success order every earlier access before the free.
[[nodiscard]] static __always_inline bool __refcount_sub_and_test(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_sub_release(i, &r->refs);
	if (oldp)
		*oldp = old;
	if (old > 0 && old == i) {
		barrier();
		return true;
	}
	if (unlikely(old <= 0 || refcount_sum_negative(old, -i)))
		refcount_warn_saturate(r, EV_SUB_UNDERFLOW);
	return false;
}
[[nodiscard]] static __always_inline bool refcount_sub_and_test(int i, refcount_t *r)
{
	return __refcount_sub_and_test(i, r, nullptr);
}
[[nodiscard]] static __always_inline bool refcount_dec_and_test(refcount_t *r)
{
	return __refcount_sub_and_test(1, r, nullptr);
}

// A decrement that must never reach 0.
static __always_inline void refcount_dec(refcount_t *r)
{
	int old = atomic_fetch_sub_release(1, &r->refs);
	if (unlikely(old <= 1))
		refcount_warn_saturate(r, EV_DEC_HIT_ZERO);
}

[[nodiscard]] bool refcount_dec_if_one(refcount_t *r);
[[nodiscard]] bool refcount_dec_not_one(refcount_t *r);
// True when the count reached 0; the lock is then held on return (irqsave: interrupts off,
// the previous state in *flags). False otherwise, lock not held.
[[nodiscard]] bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock);
[[nodiscard]] bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock);
[[nodiscard]] bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags);
