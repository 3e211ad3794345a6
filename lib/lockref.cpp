// Lock-and-count pairs: each operation first tries a lock-free 64-bit exchange of the pair,
// at most 100 times, and falls back to the spin lock.
#include <zantor/bug.h>
#include <zantor/lockref.h>

enum lockref_step {
	STEP_EXCHANGE,  // store the updated pair
	STEP_ABORT,     // the operation's answer is known: stop without a change
	STEP_LOCK,      // needs the lock
};

constexpr int LOCKREF_RETRIES = 100;

// Runs update on copies of the pair until an exchange succeeds (STEP_EXCHANGE, *result holds
// the stored pair), update aborts (STEP_ABORT) or the lock is needed (STEP_LOCK).
template <typename Update>
static inline enum lockref_step lockref_try(struct lockref *ref, Update update, struct lockref *result)
{
	struct lockref old;
	// Two 32-bit loads: 64-bit atomic loads are library calls here, and a torn pair only
	// makes the exchange fail.
	old.lock.rlock.locked = READ_ONCE(ref->lock.rlock.locked);
	old.count = READ_ONCE(ref->count);

	for (int retry = 0; retry < LOCKREF_RETRIES; retry++) {
		if (old.lock.rlock.locked != 0)
			return STEP_LOCK;
		struct lockref next = old;
		enum lockref_step step = update(&next);
		if (step != STEP_EXCHANGE)
			return step;
		u64 seen = __sync_val_compare_and_swap(&ref->lock_count, old.lock_count, next.lock_count);
		if (seen == old.lock_count) {
			*result = next;
			return STEP_EXCHANGE;
		}
		old.lock_count = seen;
	}
	return STEP_LOCK;
}

void lockref_get(struct lockref *ref)
{
	struct lockref res;
	auto inc = [](struct lockref *n) { n->count++; return STEP_EXCHANGE; };
	if (lockref_try(ref, inc, &res) == STEP_EXCHANGE)
		return;
	spin_lock(&ref->lock);
	ref->count++;
	spin_unlock(&ref->lock);
}

// Takes a reference when the count is at least floor: 1 for "not zero", 0 for "not dead".
static bool lockref_get_at_least(struct lockref *ref, int floor)
{
	struct lockref res;
	auto inc = [floor](struct lockref *n) {
		if (n->count < floor)
			return STEP_ABORT;
		n->count++;
		return STEP_EXCHANGE;
	};
	switch (lockref_try(ref, inc, &res)) {
	case STEP_EXCHANGE:
		return true;
	case STEP_ABORT:
		return false;
	case STEP_LOCK:
		break;
	}
	bool taken = false;
	spin_lock(&ref->lock);
	if (ref->count >= floor) {
		ref->count++;
		taken = true;
	}
	spin_unlock(&ref->lock);
	return taken;
}

bool lockref_get_not_zero(struct lockref *ref)
{
	return lockref_get_at_least(ref, 1);
}

bool lockref_get_not_dead(struct lockref *ref)
{
	return lockref_get_at_least(ref, 0);
}

int lockref_put_return(struct lockref *ref)
{
	struct lockref res;
	auto dec = [](struct lockref *n) {
		if (n->count <= 0)
			return STEP_ABORT;
		n->count--;
		return STEP_EXCHANGE;
	};
	if (lockref_try(ref, dec, &res) == STEP_EXCHANGE)
		return res.count;
	return -1;
}

bool lockref_put_or_lock(struct lockref *ref)
{
	struct lockref res;
	auto dec = [](struct lockref *n) {
		if (n->count <= 1)
			return STEP_LOCK;
		n->count--;
		return STEP_EXCHANGE;
	};
	if (lockref_try(ref, dec, &res) == STEP_EXCHANGE)
		return true;
	spin_lock(&ref->lock);
	if (ref->count <= 1)
		return false;  // with the lock held: the caller handles the last reference
	ref->count--;
	spin_unlock(&ref->lock);
	return true;
}

void lockref_mark_dead(struct lockref *ref)
{
	BUG_ON(!spin_is_locked(&ref->lock));
	ref->count = LOCKREF_DEAD;
}
