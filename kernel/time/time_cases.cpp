// Start-up cases of the clocks (test image, "boottest.run=time"): the boot CPU's tick device,
// jiffies and the monotonic clock advancing while interrupts are on, and busy-wait delays
// measured against the TSC. Bounds are loose: under emulation interrupts arrive late.
#include <asm/delay.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <zantor/clockchips.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/smp.h>
#include <zantor/tick.h>

#include "../boottest/boottest.h"
#include "time_selftest.h"

static void time_case_tick_device(void)
{
	const char *name = "time/tick-device";
	struct clock_event_device *dev = tick_cpu_device_of(0)->event_device;

	if (!dev)
		boottest_fail(name, "CPU 0 has no tick device");
	else if (!clockevent_state_periodic(dev) && !clockevent_state_oneshot(dev))
		boottest_fail(name, "%s is in state %u", dev->name, (unsigned int)dev->state);
	else
		boottest_pass(name);
}

// Waits with interrupts on until jiffies moved by 20, for at most about two seconds of TSC
// (or a fixed number of polls without one).
static void time_case_jiffies_advance(void)
{
	const char *name = "time/jiffies-advance";
	unsigned long start = jiffies;
	s64 kt_start = ktime_get();
	u64 limit = tsc_khz ? (u64)tsc_khz * 2000 : 0, t0 = rdtsc_read();
	unsigned long polls = 0;

	if (irqs_disabled()) {
		boottest_fail(name, "interrupts are off");
		return;
	}
	while (jiffies - start < 20) {
		cpu_relax();
		if (limit ? rdtsc_read() - t0 > limit : ++polls > 200000000UL)
			break;
	}
	unsigned long moved = jiffies - start;
	s64 kt_moved = ktime_get() - kt_start;
	if (moved < 20)
		boottest_fail(name, "jiffies moved by %lu", moved);
	else if (kt_moved < 19 * (s64)TICK_NSEC)
		boottest_fail(name, "ktime_get moved by %lld ns over %lu ticks", kt_moved, moved);
	else
		boottest_pass(name);
}

// udelay(10000) lasts at least 10 ms of TSC time and not absurdly longer.
static void time_case_udelay(void)
{
	const char *name = "time/udelay";
	if (!tsc_khz) {
		boottest_pass(name);
		return;
	}
	u64 want = (u64)tsc_khz * 10;
	u64 t0 = rdtsc_read();
	udelay(10000);
	u64 took = rdtsc_read() - t0;
	if (took < want - want / 100)
		boottest_fail(name, "10 ms took %llu cycles, want at least %llu", took, want);
	else if (took > want * 50)
		boottest_fail(name, "10 ms took %llu cycles, want at most %llu", took, want * 50);
	else
		boottest_pass(name);
}

static void time_cases(const char *)
{
	time_case_tick_device();
	time_case_jiffies_advance();
	time_case_udelay();
	time_selftest_wheel();
	time_selftest_hrtimers();
	time_selftest_softirqs();
	time_selftest_clock_reads();
	time_selftest_syscalls();
}
BOOTTEST_CASE(time, "time", time_cases, 0);
