// What the lock slow paths need from their surroundings: the spin-wait hint and the
// reschedule test. Host tests supply both (counting waits, steering the reschedule flag).
#pragma once

#include <zantor/compiler.h>

#ifdef ZANTOR_HOST
void lock_spin_hint(void);
#else
static __always_inline void lock_spin_hint(void) { __builtin_ia32_pause(); }
#endif

// The current task must give the CPU up (the scheduler's flag).
[[nodiscard]] bool need_resched(void);
