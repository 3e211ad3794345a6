// Start-up cases of the timer wheel and the high-resolution timers: callbacks never early and
// run once, deletion and the arming rows, synchronous deletion of a self-re-arming timer, the
// four clocks hard and soft, cancelling from a callback and periodic forwarding. Pass criteria
// are order, counts and never-early only: under emulation interrupts come late.
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <zantor/hrtimer.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/preempt.h>
#include <zantor/random.h>
#include <zantor/softirq.h>
#include <zantor/timekeeping.h>
#include <zantor/timer.h>

#include "../boottest/boottest.h"
#include "time_selftest.h"

bool time_selftest_wait(bool (*done)(void *arg), void *arg, unsigned int max_ms)
{
	u64 limit = (u64)tsc_khz * max_ms, t0 = rdtsc_read();
	unsigned long polls = 0;

	while (!done(arg)) {
		cpu_relax();
		if (tsc_khz ? rdtsc_read() - t0 > limit : ++polls > 100000UL * max_ms)
			return false;
	}
	return true;
}

static bool jiffies_reached(void *arg)
{
	return (long)(jiffies - *(unsigned long *)arg) >= 0;
}

// Lets at least n ticks pass (bounded by the wait's time-out).
static bool wait_jiffies(unsigned long n)
{
	unsigned long until = jiffies + n;

	return time_selftest_wait(jiffies_reached, &until, 10 * (unsigned int)n + 2000);
}

// ---- Timer wheel ----

constexpr unsigned int WHEEL_TIMERS = 1000;
constexpr unsigned int WHEEL_MAX_DELAY_J = 2000;

struct wheel_probe {
	struct timer_entry timer;
	unsigned int runs;
	bool early;
	bool deleted;
};

static struct wheel_probe wheel_probes[WHEEL_TIMERS];
static unsigned int wheel_runs_total;

static void wheel_probe_fn(struct timer_entry *t)
{
	struct wheel_probe *p = container_of(t, struct wheel_probe, timer);

	if ((long)(jiffies - t->expires) < 0)
		p->early = true;
	p->runs++;
	wheel_runs_total++;
}

static bool wheel_all_ran(void *arg)
{
	return READ_ONCE(wheel_runs_total) >= *(unsigned int *)arg;
}

static void wheel_case_random(void)
{
	const char *name = "time/wheel-random";
	unsigned int deleted = 0;

	wheel_runs_total = 0;
	for (unsigned int i = 0; i < WHEEL_TIMERS; i++) {
		struct wheel_probe *p = &wheel_probes[i];

		p->runs = 0;
		p->early = p->deleted = false;
		timer_setup(&p->timer, wheel_probe_fn, 0);
		(void)mod_timer(&p->timer, jiffies + get_random_u32_below(WHEEL_MAX_DELAY_J + 1));
	}
	// Every other timer is deleted at once; one that already ran is no longer pending and
	// joins those that must run.
	for (unsigned int i = 1; i < WHEEL_TIMERS; i += 2) {
		if (timer_delete(&wheel_probes[i].timer)) {
			wheel_probes[i].deleted = true;
			deleted++;
		}
	}
	unsigned int want = WHEEL_TIMERS - deleted;
	// Level 2 (504..4,031 jiffies) rounds up by at most 64 jiffies.
	bool finished = time_selftest_wait(wheel_all_ran, &want, 30000);
	// A deleted timer that still ran would have had its bucket by now.
	(void)wait_jiffies(100);
	// The array is reused: nothing of it may stay in a wheel, whatever the outcome.
	bool left_pending = false;
	for (struct wheel_probe &p : wheel_probes)
		left_pending |= timer_delete(&p.timer) != 0;

	for (unsigned int i = 0; i < WHEEL_TIMERS; i++) {
		const struct wheel_probe *p = &wheel_probes[i];

		if (p->early) {
			boottest_fail(name, "timer %u ran before its expiry %lu", i, p->timer.expires);
			return;
		}
		if (p->deleted ? p->runs != 0 : p->runs != 1) {
			boottest_fail(name, "timer %u%s ran %u times", i, p->deleted ? " (deleted)" : "",
				      p->runs);
			return;
		}
	}
	if (!finished || left_pending)
		boottest_fail(name, "%u of %u timers ran", wheel_runs_total, want);
	else
		boottest_pass(name);
}

// The arming rows, on one timer far enough out never to fire during the case. Each row keeps
// the return value, whether the timer is pending after it and its expiry then.
struct wheel_row {
	const char *what;
	int got, want;
	bool pending, want_pending;
	unsigned long expires, want_expires;
};

static void wheel_case_arming_rows(void)
{
	const char *name = "time/wheel-arming";
	struct wheel_probe *p = &wheel_probes[0];
	struct timer_entry *t = &p->timer;
	unsigned long far = jiffies + 100000;
	struct wheel_row rows[9];
	unsigned int n = 0;
	auto row = [&](const char *what, int got, int want, bool want_pending, unsigned long want_exp) {
		rows[n++] = { what, got, want, timer_pending(t), want_pending, t->expires, want_exp };
	};

	p->runs = 0;
	timer_setup(t, wheel_probe_fn, 0);
	row("mod_timer_pending of an inactive timer", mod_timer_pending(t, far), 0, false, 0);
	row("mod_timer of an inactive timer", mod_timer(t, far), 0, true, far);
	row("mod_timer with the same expiry", mod_timer(t, far), 1, true, far);
	row("timer_reduce to a later expiry", timer_reduce(t, far + 500), 1, true, far);
	row("timer_reduce to an earlier expiry", timer_reduce(t, far - 500), 1, true, far - 500);
	row("mod_timer_pending of a pending timer", mod_timer_pending(t, far + 1000), 1, true,
	    far + 1000);
	row("timer_shutdown of a pending timer", timer_shutdown(t), 1, false, 0);
	row("mod_timer after timer_shutdown", mod_timer(t, jiffies + 1), 0, false, 0);
	t->expires = jiffies + 1;
	add_timer(t);
	row("add_timer after timer_shutdown", timer_pending(t), 0, false, 0);

	for (unsigned int i = 0; i < n; i++) {
		const struct wheel_row *r = &rows[i];

		if (r->got != r->want || r->pending != r->want_pending ||
		    (r->want_pending && r->expires != r->want_expires)) {
			boottest_fail(name, "%s: returned %d (want %d), %s, expires %lu (want %lu)",
				      r->what, r->got, r->want, r->pending ? "pending" : "inactive",
				      r->expires, r->want_expires);
			(void)timer_delete(t);
			return;
		}
	}
	(void)wait_jiffies(3);
	if (p->runs)
		boottest_fail(name, "the shut-down timer ran");
	else
		boottest_pass(name);
}

// A callback that re-arms itself for the next tick; timer_delete_sync must leave it inactive
// for good. On one CPU the callback never runs while the deleter looks, so the running state is
// seen from the callback itself, where the one-pass form must answer -1.
static struct timer_entry rearm_timer;
static unsigned int rearm_runs;
static int rearm_try_result;

static void rearm_fn(struct timer_entry *t)
{
	rearm_runs++;
	rearm_try_result = timer_delete_sync_try(t);
	(void)mod_timer(t, jiffies);
}

static bool rearm_ran_enough(void *arg)
{
	return READ_ONCE(rearm_runs) >= *(unsigned int *)arg;
}

static void wheel_case_delete_sync_rearming(void)
{
	const char *name = "time/wheel-delete-sync-rearming";

	for (unsigned int round = 0; round < 5; round++) {
		rearm_runs = 0;
		rearm_try_result = 0;
		timer_setup(&rearm_timer, rearm_fn, 0);
		(void)mod_timer(&rearm_timer, jiffies);
		unsigned int want = 3 + round;
		if (!time_selftest_wait(rearm_ran_enough, &want, 10000)) {
			(void)timer_delete_sync(&rearm_timer);
			boottest_fail(name, "the callback ran %u times, want %u", rearm_runs, want);
			return;
		}
		// Lands anywhere between two runs: a few spins more each round.
		for (unsigned int i = 0; i < round * 1000; i++)
			cpu_relax();
		int r = timer_delete_sync(&rearm_timer);
		unsigned int runs = READ_ONCE(rearm_runs);

		(void)wait_jiffies(5);
		if (r != 1 || timer_pending(&rearm_timer) || READ_ONCE(rearm_runs) != runs) {
			boottest_fail(name, "round %u: returned %d, %s, %u runs after the delete", round, r,
				      timer_pending(&rearm_timer) ? "pending" : "inactive",
				      READ_ONCE(rearm_runs) - runs);
			(void)timer_delete_sync(&rearm_timer);
			return;
		}
		if (rearm_try_result != -1) {
			boottest_fail(name, "timer_delete_sync_try from the callback returned %d",
				      rearm_try_result);
			return;
		}
	}
	boottest_pass(name);
}

// ---- High-resolution timers ----

struct hrt_probe {
	struct hrtimer_entry timer;
	clockid_t clockid;
	bool soft;
	unsigned int runs;
	ktime_t seen;              // the clock's time in the callback
	ktime_t softexpires;       // the soft expiry the callback saw
	unsigned int hardirq, softirq;  // the contexts seen
	unsigned int hrtimer_softirq_runs;
};

static struct hrt_probe hrt_probes[8];
static unsigned int hrt_softirq_runs_before;

static enum hrtimer_restart hrt_probe_fn(struct hrtimer_entry *t)
{
	struct hrt_probe *p = container_of(t, struct hrt_probe, timer);

	p->runs++;
	p->seen = hrtimer_clock_now(p->clockid);
	p->softexpires = t->softexpires;
	p->hardirq = in_hardirq() ? 1 : 0;
	p->softirq = in_serving_softirq() ? 1 : 0;
	p->hrtimer_softirq_runs = softirq_run_count(raw_smp_processor_id(), HRTIMER_SOFTIRQ);
	return HRTIMER_NORESTART;
}

static bool hrt_all_ran(void *)
{
	for (const struct hrt_probe &p : hrt_probes) {
		if (!READ_ONCE(p.runs))
			return false;
	}
	return true;
}

// The four clocks, each hard and soft, armed at absolute times of their own clock.
static void hrtimer_case_clocks(void)
{
	const char *name = "time/hrtimer-clocks";
	static const clockid_t clocks[4] = { CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI };

	hrt_softirq_runs_before = softirq_run_count(raw_smp_processor_id(), HRTIMER_SOFTIRQ);
	for (unsigned int i = 0; i < 8; i++) {
		struct hrt_probe *p = &hrt_probes[i];
		unsigned int mode = HRTIMER_ABS | (i & 1 ? HRTIMER_SOFT : HRTIMER_HARD);

		*p = {};
		p->clockid = clocks[i / 2];
		p->soft = i & 1;
		hrtimer_setup(&p->timer, hrt_probe_fn, p->clockid, mode);
		hrtimer_start_range_ns(&p->timer, hrtimer_clock_now(p->clockid) + (ktime_t)(i + 2) * 1000000,
				       (i & 2) ? 500000 : 0, mode);
	}
	bool finished = time_selftest_wait(hrt_all_ran, nullptr, 10000);

	for (struct hrt_probe &p : hrt_probes)
		(void)hrtimer_cancel(&p.timer);
	for (unsigned int i = 0; i < 8; i++) {
		struct hrt_probe *p = &hrt_probes[i];

		if (p->runs != 1 && !(p->runs == 0 && !finished)) {
			boottest_fail(name, "timer %u (clock %d) ran %u times", i, p->clockid, p->runs);
			return;
		}
		if (!p->runs)
			continue;
		if (p->seen < p->softexpires) {
			boottest_fail(name, "timer %u (clock %d) ran at %lld, before its soft expiry %lld", i,
				      p->clockid, p->seen, p->softexpires);
			return;
		}
		bool ctx_ok = p->soft ? (!p->hardirq && p->softirq &&
					 p->hrtimer_softirq_runs != hrt_softirq_runs_before)
				      : p->hardirq;
		if (!ctx_ok) {
			boottest_fail(name, "%s timer %u (clock %d) ran with hardirq %u softirq %u",
				      p->soft ? "soft" : "hard", i, p->clockid, p->hardirq, p->softirq);
			return;
		}
	}
	if (!finished)
		boottest_fail(name, "not every timer ran");
	else
		boottest_pass(name);
}

// hrtimer_try_to_cancel from the timer's own callback: the callback is running, so -1.
static int hrt_self_cancel_result;
static unsigned int hrt_self_cancel_runs;

static enum hrtimer_restart hrt_self_cancel_fn(struct hrtimer_entry *t)
{
	hrt_self_cancel_result = hrtimer_try_to_cancel(t);
	hrt_self_cancel_runs++;
	return HRTIMER_NORESTART;
}

static bool hrt_self_cancel_ran(void *)
{
	return READ_ONCE(hrt_self_cancel_runs) != 0;
}

static void hrtimer_case_cancel_from_callback(void)
{
	const char *name = "time/hrtimer-cancel-from-callback";
	static const unsigned int modes[2] = { HRTIMER_REL | HRTIMER_HARD, HRTIMER_REL | HRTIMER_SOFT };
	struct hrtimer_entry t;

	for (unsigned int mode : modes) {
		hrt_self_cancel_result = 0;
		hrt_self_cancel_runs = 0;
		hrtimer_setup_on_stack(&t, hrt_self_cancel_fn, CLOCK_MONOTONIC, mode);
		hrtimer_start(&t, 1000000, mode);
		bool ran = time_selftest_wait(hrt_self_cancel_ran, nullptr, 5000);
		int after = hrtimer_cancel(&t);

		if (!ran || hrt_self_cancel_result != -1 || after != 0 || hrtimer_active(&t)) {
			boottest_fail(name, "%s: ran %u, from the callback %d, cancel afterwards %d",
				      mode & HRTIMER_SOFT ? "soft" : "hard", hrt_self_cancel_runs,
				      hrt_self_cancel_result, after);
			return;
		}
	}
	boottest_pass(name);
}

// A restarting timer forwards itself by its period: the periods it counts add up to the
// distance its expiry travelled, and it never runs before an expiry.
constexpr ktime_t HRT_PERIOD_NS = 2000000;
constexpr unsigned int HRT_PERIODIC_RUNS = 8;

static struct {
	struct hrtimer_entry timer;
	unsigned int runs;
	u64 periods;
	bool early;
} hrt_periodic;

static enum hrtimer_restart hrt_periodic_fn(struct hrtimer_entry *t)
{
	ktime_t now = hrtimer_cb_get_time(t);

	if (now < t->softexpires)
		hrt_periodic.early = true;
	if (++hrt_periodic.runs == HRT_PERIODIC_RUNS)
		return HRTIMER_NORESTART;
	hrt_periodic.periods += hrtimer_forward(t, now, HRT_PERIOD_NS);
	return HRTIMER_RESTART;
}

static bool hrt_periodic_done(void *)
{
	return READ_ONCE(hrt_periodic.runs) >= HRT_PERIODIC_RUNS;
}

static void hrtimer_case_periodic(void)
{
	const char *name = "time/hrtimer-periodic";
	struct hrtimer_entry *t = &hrt_periodic.timer;

	hrt_periodic.runs = 0;
	hrt_periodic.periods = 0;
	hrt_periodic.early = false;
	hrtimer_setup(t, hrt_periodic_fn, CLOCK_MONOTONIC, HRTIMER_ABS | HRTIMER_HARD);
	ktime_t first = ktime_get() + HRT_PERIOD_NS;
	hrtimer_start(t, first, HRTIMER_ABS | HRTIMER_HARD);
	bool done = time_selftest_wait(hrt_periodic_done, nullptr, 10000);
	(void)hrtimer_cancel(t);

	ktime_t travelled = t->softexpires - first;
	if (!done)
		boottest_fail(name, "ran %u of %u times", hrt_periodic.runs, HRT_PERIODIC_RUNS);
	else if (hrt_periodic.early)
		boottest_fail(name, "ran before its expiry");
	else if (hrt_periodic.periods < HRT_PERIODIC_RUNS - 1 ||
		 (u64)travelled != hrt_periodic.periods * (u64)HRT_PERIOD_NS)
		boottest_fail(name, "counted %llu periods, the expiry moved by %lld ns",
			      hrt_periodic.periods, travelled);
	else
		boottest_pass(name);
}

// msleep(20) returns no earlier than 20 ms of TSC time (and of monotonic time), less 1 % for
// the error of the calibrated TSC rate that both measures rest on: the sleep itself may end
// right after its twentieth tick, a jiffy early would be 5 % short.
static void sleep_case_msleep(void)
{
	const char *name = "time/msleep";
	u64 c0 = rdtsc_read();
	ktime_t m0 = ktime_get();

	msleep(20);
	u64 cycles = rdtsc_read() - c0;
	ktime_t slept = ktime_get() - m0;
	if ((tsc_khz && cycles < (u64)tsc_khz * 20 - (u64)tsc_khz / 5) || slept < 19800000)
		boottest_fail(name, "slept %llu cycles at %u kHz, %lld ns", cycles, tsc_khz, slept);
	else
		boottest_pass(name);
}

void time_selftest_hrtimers(void)
{
	hrtimer_case_clocks();
	hrtimer_case_cancel_from_callback();
	hrtimer_case_periodic();
	sleep_case_msleep();
}

void time_selftest_wheel(void)
{
	wheel_case_random();
	wheel_case_arming_rows();
	wheel_case_delete_sync_rearming();
}
