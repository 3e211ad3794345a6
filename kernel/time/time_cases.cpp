// Start-up cases of the clocks (test image, "boottest.run=time"): the boot CPU's tick device
// and which interrupt counts move, jiffies and the monotonic clock advancing while interrupts
// are on, busy-wait delays measured against the TSC; then the cases of time_selftest.h. Bounds
// are loose: under emulation interrupts arrive late.
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/irq.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/clockchips.h>
#include <zantor/clocksource.h>
#include <zantor/delay.h>
#include <zantor/irqdesc.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/string.h>
#include <zantor/tick.h>

#include "../boottest/boottest.h"
#include "time_selftest.h"

static bool tick_device_is_lapic(const struct clock_event_device *dev)
{
	return !strcmp(dev->name, "lapic") || !strcmp(dev->name, "lapic-deadline");
}

// Ten ticks with interrupts on: the local timer count (LOC) and IRQ 0's count before and after.
static void tick_counts_sample(unsigned int *loc, unsigned int *irq0, unsigned int *loc_after,
			       unsigned int *irq0_after)
{
	u64 limit = tsc_khz ? (u64)tsc_khz * 2000 : 0, t0 = rdtsc_read();
	unsigned long start = jiffies, polls = 0;

	*loc = READ_ONCE(per_cpu(irq_stat, 0).apic_timer_irqs);
	*irq0 = irq_count_on_cpu(0, 0);
	while (jiffies - start < 10) {
		cpu_relax();
		if (limit ? rdtsc_read() - t0 > limit : ++polls > 200000000UL)
			break;
	}
	*loc_after = READ_ONCE(per_cpu(irq_stat, 0).apic_timer_irqs);
	*irq0_after = irq_count_on_cpu(0, 0);
}

// With the APIC timer in use, CPU 0 ticks from it: the global device (HPET or PIT) is
// detached, and only the local timer count moves. Without it the global device keeps the
// tick on IRQ 0: "noapictimer", no usable local APIC, or a calibration that failed its check
// against jiffies. Under emulation that check can fail on a sound calibration: the HPET ticks
// that jiffies counts during the calibration come late and missed periods are dropped, so 100
// jiffies measure more than 100 ms of APIC counts, and the verification (where the ticks
// arrive on time) sees the difference.
static void time_case_tick_device(void)
{
	const char *name = "time/tick-device";
	struct clock_event_device *dev = tick_cpu_device_of(0)->event_device;
	struct clock_event_device *global = global_clock_event;
	unsigned int loc, irq0, loc_after, irq0_after;

	if (!dev) {
		boottest_fail(name, "CPU 0 has no tick device");
		return;
	}
	if (!clockevent_state_periodic(dev) && !clockevent_state_oneshot(dev)) {
		boottest_fail(name, "%s is in state %u", dev->name, (unsigned int)dev->state);
		return;
	}
	tick_counts_sample(&loc, &irq0, &loc_after, &irq0_after);
	if (tick_device_is_lapic(dev)) {
		if (global && global != dev && !clockevent_state_detached(global))
			boottest_fail(name, "the global device %s is in state %u", global->name,
				      (unsigned int)global->state);
		else if (loc_after == loc || irq0_after != irq0)
			boottest_fail(name, "over ten ticks LOC moved by %u and IRQ 0 by %u", loc_after - loc,
				      irq0_after - irq0);
		else
			boottest_pass(name);
		return;
	}
	pr_info("time/tick-device: CPU 0 ticks from the global device %s\n", dev->name);
	if (dev != global)
		boottest_fail(name, "%s is neither a local APIC timer nor the global device", dev->name);
	else if (irq0_after == irq0)
		boottest_fail(name, "IRQ 0 did not count over ten ticks");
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
	// The wait starts anywhere between two ticks and the first of them may have been late by
	// up to a period (a later one would have been dropped): 20 ticks span more than 18 periods.
	else if (kt_moved < (s64)(moved - 2) * (s64)TICK_NSEC)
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

// A measured TSC frequency is refined about a second after the clocksources start; only then
// does "tsc" register and take over. Waits at most 5 s for that.
static void time_case_tsc_current(void)
{
	const char *name = "time/tsc-current";
	if (!tsc_khz || !boot_cpu_has(X86_FEATURE_TSC)) {
		boottest_pass(name);
		return;
	}
	for (int waited = 0; waited < 5000; waited += 10) {
		struct clocksource *cs = clocksource_current();
		if (cs && !strcmp(cs->name, "tsc")) {
			boottest_pass(name);
			return;
		}
		msleep(10);
	}
	struct clocksource *cs = clocksource_current();
	boottest_fail(name, "current clocksource after 5 s: %s", cs ? cs->name : "none");
}

static void time_cases(const char *)
{
	time_case_tsc_current();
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
