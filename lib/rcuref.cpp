// Slow paths of RCU reference counts: gets and puts whose result left the live zone.
#include <zantor/bug.h>
#include <zantor/rcuref.h>

bool rcuref_get_slowpath(rcuref_t *ref)
{
	unsigned int cnt = (unsigned int)atomic_read(&ref->refcnt);

	// Dead: put the value back in the middle of the dead zone so that racing gets cannot
	// walk it out.
	if (cnt >= RCUREF_RELEASED) {
		atomic_set(&ref->refcnt, (int)RCUREF_DEAD);
		return false;
	}
	// A concurrent put brought it back into the live zone.
	if (cnt < 0x80000000u)
		return true;
	WARN_ONCE(true, "rcuref saturated - leaking memory");
	atomic_set(&ref->refcnt, (int)RCUREF_SATURATED);
	return true;
}

bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt)
{
	if (cnt == RCUREF_NOREF) {
		// The last reference went. A get racing in moves the value away from NOREF, and then
		// the getter owns the object again: the exchange fails and this put is not the last.
		int expect = (int)RCUREF_NOREF;
		return atomic_try_cmpxchg_release(&ref->refcnt, &expect, (int)RCUREF_DEAD);
	}
	if (cnt >= RCUREF_RELEASED) {
		WARN_ONCE(true, "rcuref - imbalanced put()");
		atomic_set(&ref->refcnt, (int)RCUREF_DEAD);
		return false;
	}
	if (cnt > RCUREF_MAXREF)
		atomic_set(&ref->refcnt, (int)RCUREF_SATURATED);
	return false;
}
