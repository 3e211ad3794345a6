// Sleeping locks. Until the scheduler's mutex exists a mutex is the interim spinning lock:
// correct, but its holder must not sleep.
#pragma once

#include <zantor/spinlock.h>

struct mutex {
	spinlock_t wait_lock;
};

#define __MUTEX_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.wait_lock) }
#define DEFINE_MUTEX(name)        struct mutex name = __MUTEX_INITIALIZER(name)

static inline void mutex_init(struct mutex *m) { spin_lock_init(&m->wait_lock); }
static inline void mutex_lock(struct mutex *m) { spin_lock(&m->wait_lock); }
static inline void mutex_unlock(struct mutex *m) { spin_unlock(&m->wait_lock); }
[[nodiscard]] static inline int mutex_trylock(struct mutex *m) { return spin_trylock(&m->wait_lock); }
static inline bool mutex_is_locked(struct mutex *m) { return spin_is_locked(&m->wait_lock); }
#define mutex_lock_nested(m, subclass) mutex_lock(m)
static inline void lockdep_assert_held(const struct mutex *m) { lockdep_assert_held(&m->wait_lock); }
