// Delay-loop calibration: how many delay-loop units fit into one tick on this CPU (loops per
// jiffy), taken from a preset, the timer code's known rate, a sibling CPU, a direct measurement
// against the delay timer, or by timing the loop against the tick; reported once as BogoMIPS.
#include <asm/delay.h>
#include <asm/tsc.h>
#include <zantor/init.h>
#include <zantor/jiffies.h>
#include <zantor/cpumask.h>
#include <zantor/kstrtox.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/smp.h>

#include "calibrate.h"

unsigned long loops_per_jiffy = 1UL << 12;
unsigned long lpj_timer_fine;
unsigned long lpj_preset;
bool lpj_reported;
static DEFINE_PER_CPU(unsigned long, cpu_lpj);

static unsigned long native_ticks(void) { return jiffies; }
static void native_delay(unsigned long loops) { __delay(loops); }

const struct delay_calibration_ops native_delay_calibration_ops = {
	.timer_read = read_current_timer,
	.delay = native_delay,
	.known_from_sibling = calibrate_delay_known,
	.ticks = native_ticks,
};
const struct delay_calibration_ops *delay_calibration = &native_delay_calibration_ops;

constexpr int DIRECT_MEASUREMENTS = 5;
constexpr unsigned long DIRECT_TICKS = 10;

static int timer_read(unsigned long *v) { return delay_calibration->timer_read(v); }
static unsigned long ticks_now(void) { return delay_calibration->ticks(); }

unsigned long calibrate_delay_direct(void)
{
	unsigned long pre_start, start, post_start, pre_end, end, post_end;
	unsigned long measured[DIRECT_MEASUREMENTS];
	unsigned long sum = 0;
	int count = 0, max = -1, min = -1;

	if (timer_read(&start) < 0)
		return 0;

	for (int i = 0; i < DIRECT_MEASUREMENTS; i++) {
		pre_start = 0;
		(void)timer_read(&start);
		unsigned long t = ticks_now();
		// The readings just before and after the tick edge bound where it fell.
		while (!time_after(ticks_now(), t + 1)) {
			pre_start = start;
			(void)timer_read(&start);
		}
		(void)timer_read(&post_start);

		pre_end = 0;
		end = post_start;
		while (!time_after(ticks_now(), t + 1 + DIRECT_TICKS)) {
			pre_end = end;
			(void)timer_read(&end);
		}
		(void)timer_read(&post_end);

		unsigned long rate_max = (post_end - pre_start) / DIRECT_TICKS;
		unsigned long rate_min = (pre_end - post_start) / DIRECT_TICKS;

		if (start >= post_end)
			pr_notice("calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap around start=%lu >=post_end=%lu\n",
				  start, post_end);
		if (start < post_end && pre_start && pre_end && rate_max - rate_min < (rate_max >> 3)) {
			count++;
			sum += rate_max;
			measured[i] = rate_max;
			if (max < 0 || rate_max > measured[max])
				max = i;
			if (min < 0 || rate_max < measured[min])
				min = i;
		} else {
			measured[i] = 0;
		}
	}

	while (count > 1) {
		unsigned long estimate = sum / count;
		if (measured[max] - measured[min] < (estimate >> 3))
			return estimate;
		// Drop the value farther from the average, then look at the rest again.
		if (measured[max] - estimate < estimate - measured[min]) {
			pr_notice("calibrate_delay_direct() dropping min bogoMips estimate %d = %lu\n", min,
				  measured[min]);
			measured[min] = 0;
			min = max;
		} else {
			pr_notice("calibrate_delay_direct() dropping max bogoMips estimate %d = %lu\n", max,
				  measured[max]);
			measured[max] = 0;
			max = min;
		}
		sum = 0;
		count = 0;
		for (int i = 0; i < DIRECT_MEASUREMENTS; i++) {
			if (!measured[i])
				continue;
			count++;
			sum += measured[i];
			if (measured[i] < measured[min])
				min = i;
			if (measured[i] > measured[max])
				max = i;
		}
	}
	pr_notice("calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\nProbably due to long platform interrupts. Consider using \"lpj=\" boot option.\n");
	return 0;
}

static unsigned long tick_edge_wait(void)
{
	unsigned long t = ticks_now();
	while (ticks_now() == t)
		;
	return ticks_now();
}

unsigned long delay_loop_converge(void)
{
	constexpr unsigned long unit = 1UL << 12;
	constexpr unsigned int precision = 8;
	unsigned long trials = 0, band = 0, trial_in_band = 0;

	unsigned long t = tick_edge_wait();
	// Runs of growing bands until the tick moves; the last run straddled the edge.
	do {
		if (++trial_in_band == (1UL << band)) {
			++band;
			trial_in_band = 0;
		}
		delay_calibration->delay(unit * band);
		trials += band;
	} while (ticks_now() == t);
	trials -= band;
	unsigned long step_base = unit * band;
	unsigned long lpj_base = unit * trials;

	for (;;) {
		unsigned long lpj = lpj_base, add = step_base;
		unsigned long limit = lpj >> precision;
		while (add > limit) {
			lpj += add;
			t = tick_edge_wait();
			delay_calibration->delay(lpj);
			if (ticks_now() != t)
				lpj -= add;
			add >>= 1;
		}
		// Every addition fitted: the first estimate was far too low.
		if (lpj + add * 2 != lpj_base + step_base * 2)
			return lpj;
		lpj_base = lpj;
		step_base <<= 2;
	}
}

void delay_loop_calibrate(void)
{
	unsigned int cpu = smp_processor_id();
	unsigned long lpj;

	if (per_cpu(cpu_lpj, cpu)) {
		lpj = per_cpu(cpu_lpj, cpu);
		if (!lpj_reported)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (lpj_preset) {
		lpj = lpj_preset;
		if (!lpj_reported)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if (!lpj_reported && lpj_timer_fine) {
		lpj = lpj_timer_fine;
		pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = delay_calibration->known_from_sibling(cpu))) {
	} else if ((lpj = calibrate_delay_direct())) {
		if (!lpj_reported)
			pr_info("Calibrating delay using timer specific routine.. ");
	} else {
		if (!lpj_reported)
			pr_info("Calibrating delay loop... ");
		lpj = delay_loop_converge();
	}
	per_cpu(cpu_lpj, cpu) = lpj;
	if (!lpj_reported)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100,
			lpj);
	loops_per_jiffy = lpj;
	lpj_reported = true;
}

void delay_calibration_reset(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(cpu_lpj, cpu) = 0;
	lpj_reported = false;
	lpj_preset = 0;
	lpj_timer_fine = 0;
}

static int lpj_option(char *value)
{
	unsigned long v;
	if (value && !kstrtoul(value, 0, &v))
		lpj_preset = v;
	return 1;
}
__setup("lpj=", lpj_option);
