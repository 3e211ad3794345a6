// Fakes for the hot-plug and cross-CPU call host tests: a state table of the test's own, a
// hot-plug "thread" that runs its steps in the waiter, and records of interrupts, wake-up lists
// and bring-up requests.
#pragma once

#include <string>
#include <vector>

#include <zantor/cpuhotplug.h>
#include <zantor/smp.h>

// Everything back to an empty table, records at state 0 with no injected failure.
void cpuhp_fake_reset();

extern std::vector<unsigned int> fake_single_ipis;
extern std::vector<unsigned long> fake_mask_ipis;
extern std::vector<struct csd_record *> fake_wakeups;
// Thread hand-overs the fake thread has served.
extern int fake_thread_kicks;
// Ends of walks the fake thread reported, by direction.
extern int fake_done_up;
extern int fake_done_down;
