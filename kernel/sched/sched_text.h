// Placement of sleeping functions in the scheduler text section, which stack walkers skip when
// they look for where a task sleeps (address_in_scheduler_text). no_reorder keeps them in
// source order, so that a file's first such function is also first in its part of the section.
#pragma once

#ifndef __sched
#define __sched __attribute__((section("sched_text"), noinline, no_reorder))
#endif
