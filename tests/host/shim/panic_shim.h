// Control of the panic path's platform inside a test process: the restart and the final loop
// jump back to the test, delays are counted instead of waited.
#pragma once

#include <setjmp.h>

// Armed by a test: emergency_restart longjmps here with SHIM_PANIC_RESTARTED, and a delay that
// passes shim_panic_delay_limit_ms in total with SHIM_PANIC_LOOPING. Unarmed, the process
// prints the log to stderr and aborts at either point.
extern jmp_buf *shim_panic_catch;
constexpr int SHIM_PANIC_RESTARTED = 1;
constexpr int SHIM_PANIC_LOOPING = 2;
extern unsigned long shim_panic_delay_limit_ms;

// Milliseconds of busy-waiting asked for since the last reset (all threads).
unsigned long shim_panic_delay_total_ms();
// Runs on every delay, on the waiting thread, with the milliseconds asked for; null: none.
extern void (*shim_panic_delay_hook)(unsigned int ms);
// What bug_trap_address_valid answers (default true).
extern bool shim_bug_trap_address_ok;

// After a caught panic: no owner, no report in progress, log output on, interrupts and
// preemption of the calling thread as they were before the panic.
void shim_panic_recover();
// That, and settings, counted delays and hooks back to their defaults.
void shim_panic_reset();
