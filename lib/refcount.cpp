// Rare paths of saturating reference counts: the saturation report and the decrements that
// test for one or take a lock for the last reference.
#include <zantor/bug.h>
#include <zantor/kernel.h>
#include <zantor/refcount.h>

void refcount_warn_saturate(refcount_t *r, enum refcount_event event)
{
	refcount_set(r, REFCOUNT_SATURATED);

	// One site per kind: each kind of misuse is reported once per boot.
	switch (event) {
	case EV_ADD_NOT_ZERO_OVERFLOW:
		WARN_ONCE(true, "refcount_t: saturated; leaking memory.\n");
		break;
	case EV_ADD_OVERFLOW:
		WARN_ONCE(true, "refcount_t: saturated; leaking memory.\n");
		break;
	case EV_ADD_ON_ZERO:
		WARN_ONCE(true, "refcount_t: addition on 0; use-after-free.\n");
		break;
	case EV_SUB_UNDERFLOW:
		WARN_ONCE(true, "refcount_t: underflow; use-after-free.\n");
		break;
	case EV_DEC_HIT_ZERO:
		WARN_ONCE(true, "refcount_t: decrement hit 0; leaking memory.\n");
		break;
	default:
		WARN_ONCE(true, "refcount_t: unknown saturation event!?.\n");
	}
}

bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;
	return atomic_try_cmpxchg_release(&r->refs, &val, 0);
}

bool refcount_dec_not_one(refcount_t *r)
{
	unsigned int val = refcount_read(r);
	unsigned int next;

	do {
		if (unlikely(val == (unsigned int)REFCOUNT_SATURATED))
			return true;
		if (val == 1)
			return false;
		next = val - 1;
		if (unlikely(val == 0)) {
			WARN_ONCE(true, "refcount_t: underflow; use-after-free.\n");
			return true;
		}
	} while (!atomic_try_cmpxchg_release(&r->refs, (int *)&val, (int)next));
	return true;
}

bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock)
{
	if (refcount_dec_not_one(r))
		return false;
	spin_lock(lock);
	if (!refcount_dec_and_test(r)) {
		spin_unlock(lock);
		return false;
	}
	return true;
}

bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock)
{
	if (refcount_dec_not_one(r))
		return false;
	mutex_lock(lock);
	if (!refcount_dec_and_test(r)) {
		mutex_unlock(lock);
		return false;
	}
	return true;
}

bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
{
	if (refcount_dec_not_one(r))
		return false;
	spin_lock_irqsave(lock, *flags);
	if (!refcount_dec_and_test(r)) {
		spin_unlock_irqrestore(lock, *flags);
		return false;
	}
	return true;
}
