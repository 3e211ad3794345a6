// Delay-loop calibration: what it needs from the architecture and the tick, as one record so
// that host tests can drive it with a fake timer and tick counter.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct delay_calibration_ops {
	// 0 and the free-running delay timer's value, or negative when there is none.
	int (*timer_read)(unsigned long *value);
	// Spins that many loop units.
	void (*delay)(unsigned long loops);
	// An lpj already measured on a CPU of the same package, or 0.
	unsigned long (*known_from_sibling)(unsigned int cpu);
	// The tick counter.
	unsigned long (*ticks)(void);
};
extern const struct delay_calibration_ops native_delay_calibration_ops;
extern const struct delay_calibration_ops *delay_calibration;

extern unsigned long lpj_preset;
extern bool lpj_reported;

unsigned long calibrate_delay_direct(void);
unsigned long delay_loop_converge(void);
void delay_loop_calibrate(void);
// Forgets every CPU's value and the report (host tests).
void delay_calibration_reset(void);
