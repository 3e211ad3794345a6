// What the timers use of their neighbours: the timekeeping core's offsets, the softirq layer
// and the tick code. Interim definitions stand in until each lands.
#pragma once

#include <zantor/ktime.h>

// Monotonic now; when *seq differs from the clock-was-set sequence, the real, boot and TAI
// offsets are copied out and *seq updated.
ktime_t timekeeping_offsets_now(unsigned int *seq, ktime_t *offs_real, ktime_t *offs_boot,
				ktime_t *offs_tai);
// Marks softirq nr pending on this CPU (interrupts off).
void softirq_raise_irqs_off(unsigned int nr);
// 1 when this CPU may switch to one-shot (high-resolution) mode now.
int tick_oneshot_change_check(int allow);
