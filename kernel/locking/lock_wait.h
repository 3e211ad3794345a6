// What the lock slow paths need from their surroundings: the spin-wait hint, the
// reschedule test and the host's acquisition note. Host tests supply both (counting waits, steering the reschedule flag).
#pragma once

#include <zantor/compiler.h>

#include <zantor/spinlock_types.h>

#ifdef ZANTOR_HOST
void lock_spin_hint(void);
// Host tests watch every spin lock taken by a blocking entry point (counting, stepping in).
void lock_acquire_note(queued_spin_lock *lock);
#else
static __always_inline void lock_spin_hint(void) { __builtin_ia32_pause(); }
static __always_inline void lock_acquire_note(queued_spin_lock *) {}
#endif

// The current task must give the CPU up (the scheduler's flag).
[[nodiscard]] bool need_resched(void);
