// Start-up cases of the time run ("boottest.run=time") that live beside the clock cases: the
// timers, softirqs and tasklets, the clocks' reads and the time system calls. The test image
// only; each prints its "ok - time/<case>" lines.
#pragma once

#include <zantor/types.h>

void time_selftest_wheel(void);
void time_selftest_hrtimers(void);
void time_selftest_softirqs(void);
void time_selftest_clock_reads(void);
void time_selftest_syscalls(void);

// Spins with interrupts on until done(arg) answers true or about max_ms of TSC time passed
// (a fixed number of polls without a TSC rate); false on the time-out.
bool time_selftest_wait(bool (*done)(void *arg), void *arg, unsigned int max_ms);
