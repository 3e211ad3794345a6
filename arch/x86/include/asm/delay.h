// Short busy-waits: a calibrated instruction loop, the time-stamp counter, or a waiting
// instruction that stops the CPU for a number of TSC cycles. Tick rate 1,000 per second.
#pragma once

#include <zantor/types.h>

// The last calibrated loops per tick (delay units of the method in force).
extern unsigned long loops_per_jiffy;

void __delay(unsigned long loops);
// xloops: time in units of 2^-32 seconds.
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
#define udelay(n) __udelay(n)
#define ndelay(n) __ndelay(n)

// The delay method in force (instruction loop at first) and, for the waiting method, the
// instruction that waits: (TSC start, cycles).
extern void (*delay_fn)(u64 loops);
extern void (*delay_halt_fn)(u64 start, u64 cycles);

void delay_loop(u64 loops);
void delay_tsc(u64 cycles);
void delay_halt(u64 cycles);
void delay_halt_tpause(u64 start, u64 cycles);
void delay_halt_mwaitx(u64 start, u64 cycles);

// Switches to the TSC loop (when the TSC is usable) or to MWAITX waiting (AMD set-up).
void use_tsc_delay(void);
void use_mwaitx_delay(void);
// For calibration: 0 and the TSC's low word with the TSC method, else -1 (count loops).
[[nodiscard]] int read_current_timer(unsigned long *timer_val);

// Loops per jiffy the timer code derived from a known clock rate (0: none); the first delay
// calibration takes it instead of measuring. Start-up calibration of the delay loop.
extern unsigned long lpj_timer_fine;
void delay_loop_calibrate(void);
