// Reference counts for objects looked up under RCU. Gets and puts are single atomic
// additions; the value is read as unsigned zones: 0..0x7fffffff live (references minus one),
// 0x80000000..0xbfffffff saturated, 0xc0000000..0xfffffffe dead, 0xffffffff the last put
// in progress. A get on a dead object fails instead of resurrecting it.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>

struct rcuref_t {
	atomic_t refcnt;
};
static_assert(sizeof(rcuref_t) == 4);

constexpr unsigned int RCUREF_ONEREF = 0x00000000;
constexpr unsigned int RCUREF_MAXREF = 0x7fffffff;
constexpr unsigned int RCUREF_SATURATED = 0xa0000000;
constexpr unsigned int RCUREF_RELEASED = 0xc0000000;
constexpr unsigned int RCUREF_DEAD = 0xe0000000;
constexpr unsigned int RCUREF_NOREF = 0xffffffff;

#define RCUREF_INIT(n) { ATOMIC_INIT((int)((n) - 1)) }

static __always_inline void rcuref_init(rcuref_t *ref, unsigned int cnt)
{
	atomic_set(&ref->refcnt, (int)(cnt - 1));
}
// Number of references; 0 once dead.
static __always_inline unsigned int rcuref_read(const rcuref_t *ref)
{
	unsigned int c = (unsigned int)atomic_read(&ref->refcnt);
	return c >= RCUREF_RELEASED ? 0 : c + 1;
}

[[nodiscard]] bool rcuref_get_slowpath(rcuref_t *ref);
[[nodiscard]] bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt);

// True when a reference was obtained (the caller must be inside an RCU read section).
[[nodiscard]] static __always_inline bool rcuref_get(rcuref_t *ref)
{
	if (likely(!atomic_add_negative_relaxed(1, &ref->refcnt)))
		return true;
	return rcuref_get_slowpath(ref);
}

// True when this put dropped the last reference: the caller frees the object after a grace period.
[[nodiscard]] static __always_inline bool rcuref_put(rcuref_t *ref)
{
	int cnt = atomic_sub_return_release(1, &ref->refcnt);
	if (likely(cnt >= 0))
		return false;
	return rcuref_put_slowpath(ref, (unsigned int)cnt);
}
