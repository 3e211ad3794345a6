// What the sleeping locks share: their entry points and slow paths lie in the scheduler text
// section, so that a sleeper's wait channel names the caller of the lock rather than the lock.
#pragma once

#include "lock_wait.h"

#ifndef __sched
#define __sched __attribute__((section("sched_text"), noinline))
#endif
