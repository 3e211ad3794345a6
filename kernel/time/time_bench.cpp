// Benchmarks of the clocks and timers (bench image only): the monotonic clock and its fast
// form, the scheduler clock, arming and deleting a wheel timer, starting and cancelling an
// hrtimer one second out (neither ever expires while measured).
#include <asm/tsc.h>
#include <zantor/bench.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/timekeeping.h>
#include <zantor/timer.h>

namespace {

volatile u64 bench_sink;

void ktime_get_op(void *, u32) { bench_sink = (u64)ktime_get(); }
void ktime_get_mono_fast_op(void *, u32) { bench_sink = ktime_get_mono_fast_ns(); }
void sched_clock_op(void *, u32) { bench_sink = sched_clock(); }

void bench_timer_fn(struct timer_entry *) {}

void timer_mod_del_op(void *arg, u32)
{
	struct timer_entry *t = (struct timer_entry *)arg;
	(void)mod_timer(t, jiffies + HZ);
	(void)timer_delete(t);
}

enum hrtimer_restart bench_hrtimer_fn(struct hrtimer_entry *) { return HRTIMER_NORESTART; }

void hrtimer_start_cancel_op(void *arg, u32)
{
	struct hrtimer_entry *t = (struct hrtimer_entry *)arg;
	hrtimer_start(t, 1000000000, HRTIMER_REL);
	(void)hrtimer_try_to_cancel(t);
}

void time_benchmarks(void)
{
	bench_report("ktime_get", bench_measure(ktime_get_op, nullptr, 1024), "cycles");
	bench_report("ktime_get_mono_fast", bench_measure(ktime_get_mono_fast_op, nullptr, 1024), "cycles");
	bench_report("sched_clock", bench_measure(sched_clock_op, nullptr, 1024), "cycles");

	static struct timer_entry timer;
	timer_setup(&timer, bench_timer_fn, 0);
	bench_report("timer_mod_del", bench_measure(timer_mod_del_op, &timer, 256), "cycles");

	static struct hrtimer_entry hrt;
	hrtimer_setup(&hrt, bench_hrtimer_fn, CLOCK_MONOTONIC, HRTIMER_REL);
	bench_report("hrtimer_start_cancel", bench_measure(hrtimer_start_cancel_op, &hrt, 256), "cycles");
}

} // namespace

ZANTOR_BENCH(time_benchmarks);
