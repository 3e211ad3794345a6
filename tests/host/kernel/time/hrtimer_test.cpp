// High-resolution timers in tick mode over a fake monotonic clock and clock offsets the tests
// set: saturating arithmetic, forwarding, queue choice, expiry of hard and soft queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zantor/hrtimer.h>

#include "core_shim.h"
#include "shim.h"
#include "time_fakes.h"

namespace {

class Hrtimer : public ::testing::Test {
protected:
	void SetUp() override
	{
		time_fake_reset();
		shim_reset();
		hrtimers_init();
	}
	// Moves the monotonic clock and runs one tick, then the softirq if the tick raised it.
	void tick_at(ktime_t mono)
	{
		time_fake.mono_ns = mono;
		hrtimer_tick_run();
		if (time_fake.softirq_raised & (1u << HRTIMER_SOFTIRQ)) {
			time_fake.softirq_raised = 0;
			hrtimer_softirq_handler();
		}
	}
};

struct probe {
	hrtimer_entry timer;
	std::vector<ktime_t> seen;  // the clock's time at each run
	int cancel_result = 99;
	ktime_t period = 0;
};

std::vector<probe *> run_log;

hrtimer_restart probe_fn(hrtimer_entry *t)
{
	probe *p = container_of(t, probe, timer);
	p->seen.push_back(hrtimer_cb_get_time(t));
	run_log.push_back(p);
	if (p->period) {
		(void)hrtimer_forward(t, hrtimer_cb_get_time(t), p->period);
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

hrtimer_restart self_cancel_fn(hrtimer_entry *t)
{
	container_of(t, probe, timer)->cancel_result = hrtimer_try_to_cancel(t);
	return HRTIMER_NORESTART;
}

unsigned int queue_of(const hrtimer_entry *t) { return t->base->index; }

} // namespace

TEST(Ktime, AddSafeAndDivide)
{
	struct row { ktime_t a, b, sum; };
	const row rows[] = {
		{ 1, 2, 3 },
		{ KTIME_NEVER, 1, KTIME_NEVER },
		{ -5, 3, KTIME_NEVER },  // every negative sum saturates
		{ KTIME_NEVER - 1, 1, KTIME_NEVER },
		{ -10, 20, KTIME_NEVER },  // below an operand
	};
	for (const row &r : rows)
		EXPECT_EQ(ktime_add_safe(r.a, r.b), r.sum) << r.a << "+" << r.b;

	EXPECT_EQ(__ktime_divns(10000000007LL, 1000000000), 10);
	EXPECT_EQ(__ktime_divns(-10000000007LL, 1000000000), -10);
	EXPECT_EQ(__ktime_divns(1LL << 62, 1ULL << 40), 1LL << 22);
	EXPECT_EQ(__ktime_divns(KTIME_NEVER, 3), KTIME_NEVER / 3);
}

TEST_F(Hrtimer, QueueFromClockAndMode)
{
	struct row { clockid_t clock; unsigned int mode; unsigned int queue; };
	const row rows[] = {
		{ CLOCK_MONOTONIC, HRTIMER_ABS, 0 },
		{ CLOCK_REALTIME, HRTIMER_ABS, 1 },
		{ CLOCK_REALTIME, HRTIMER_REL, 0 },
		{ CLOCK_REALTIME, HRTIMER_REL | HRTIMER_SOFT, 4 },
		{ CLOCK_REALTIME, HRTIMER_ABS | HRTIMER_SOFT, 5 },
		{ CLOCK_BOOTTIME, HRTIMER_ABS | HRTIMER_HARD, 2 },
		{ CLOCK_TAI, HRTIMER_ABS | HRTIMER_SOFT, 7 },
	};
	for (const row &r : rows) {
		hrtimer_entry t;
		hrtimer_setup(&t, probe_fn, r.clock, r.mode);
		EXPECT_EQ(queue_of(&t), r.queue) << r.clock << " " << r.mode;
		EXPECT_EQ(t.is_soft, !!(r.mode & HRTIMER_SOFT));
		EXPECT_EQ(t.is_hard, !!(r.mode & HRTIMER_HARD));
	}
	EXPECT_TRUE(shim_warnings().empty());

	hrtimer_entry bad;
	hrtimer_setup(&bad, probe_fn, 5, HRTIMER_ABS);
	EXPECT_EQ(queue_of(&bad), 0u);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "Invalid clockid 5. Using MONOTONIC\n");
}

TEST_F(Hrtimer, Forward)
{
	hrtimer_entry t;
	hrtimer_setup(&t, probe_fn, CLOCK_MONOTONIC, HRTIMER_ABS);
	struct row { ktime_t expires, now, interval; u64 overruns; ktime_t after; };
	const row rows[] = {
		{ 5000000, 5000000, 2000000, 1, 7000000 },     // now = expiry: one interval
		{ 5000000, 4999999, 2000000, 0, 5000000 },     // now before: untouched
		{ 5000000, 5000000, 10, 1, 6000000 },          // raised to the resolution
		{ 5000000, 11000000, 2000000, 4, 13000000 },   // whole intervals past now
		{ 5000000, 10999999, 2000000, 3, 11000000 },
		{ KTIME_NEVER - 1000000, KTIME_NEVER, 3000000, 1, KTIME_NEVER },
	};
	for (const row &r : rows) {
		t.node.expires = t.softexpires = r.expires;
		EXPECT_EQ(hrtimer_forward(&t, r.now, r.interval), r.overruns) << r.now;
		EXPECT_EQ(t.node.expires, r.after) << r.now;
		EXPECT_EQ(t.softexpires, r.after) << r.now;
	}
	EXPECT_TRUE(shim_warnings().empty());

	hrtimer_start(&t, 1000000000, HRTIMER_ABS);
	EXPECT_EQ(hrtimer_forward(&t, 2000000000, 1000000), 0u);  // enqueued: refused, warned
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(hrtimer_cancel(&t), 1);
}

TEST_F(Hrtimer, ArmingSetsTheRange)
{
	hrtimer_entry t;
	time_fake.mono_ns = 1000;
	hrtimer_setup(&t, probe_fn, CLOCK_MONOTONIC, HRTIMER_REL);
	hrtimer_start_range_ns(&t, 500, 0, HRTIMER_REL);
	EXPECT_EQ(t.softexpires, 1500);
	EXPECT_EQ(t.node.expires, 1500);
	hrtimer_start_range_ns(&t, 500, 300, HRTIMER_REL);
	EXPECT_EQ(t.node.expires, 1800);
	hrtimer_start_range_ns(&t, -1500, 0, HRTIMER_REL);  // negative relative: never
	EXPECT_EQ(t.softexpires, KTIME_NEVER);
	EXPECT_EQ(t.node.expires, KTIME_NEVER);
	EXPECT_TRUE(hrtimer_active(&t));
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 1);
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 0);
	EXPECT_FALSE(hrtimer_active(&t));
	EXPECT_EQ(hrtimer_next_event_lowres(), KTIME_NEVER);
}

// Hard timers run from the tick, in expiry order, never before their soft expiry, each seeing
// its own clock; soft ones run in the softirq the tick raised.
TEST_F(Hrtimer, TickModeExpiryOnFourClocks)
{
	time_fake.offs_real = 1700000000LL * 1000000000;
	time_fake.offs_boot = 5000000;
	time_fake.offs_tai = time_fake.offs_real + 37000000000LL;
	time_fake.clock_set_seq = 1;

	const clockid_t clocks[] = { CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI };
	std::vector<probe> probes(8);
	for (int i = 0; i < 8; i++) {
		probe &p = probes[i];
		unsigned int mode = HRTIMER_ABS | (i >= 4 ? HRTIMER_SOFT : HRTIMER_HARD);
		clockid_t c = clocks[i % 4];
		hrtimer_setup(&p.timer, probe_fn, c, mode);
		// Each due at monotonic 10 ms + i ms, in its clock's terms.
		ktime_t at = hrtimer_clock_now(c) - time_fake.mono_ns + 10000000 + i * 1000000;
		hrtimer_start_range_ns(&p.timer, at, 500000, mode);
	}
	EXPECT_EQ(hrtimer_next_event_lowres(), 10500000);  // the first hard expiry
	run_log.clear();
	for (ktime_t now = 0; now <= 20000000; now += 250000)
		tick_at(now);
	ASSERT_EQ(run_log.size(), 8u);
	for (int i = 0; i < 8; i++) {
		probe &p = probes[i];
		ASSERT_EQ(p.seen.size(), 1u) << i;
		EXPECT_GE(p.seen[0], p.timer.softexpires) << i;
		EXPECT_EQ(run_log[i], &p) << i;
		EXPECT_FALSE(hrtimer_active(&p.timer));
	}
	EXPECT_EQ(hrtimer_next_event_lowres(), KTIME_NEVER);
}

TEST_F(Hrtimer, DueSoftExpiryRunsBeforeHardExpiry)
{
	probe p;
	hrtimer_setup(&p.timer, probe_fn, CLOCK_MONOTONIC, HRTIMER_ABS);
	hrtimer_start_range_ns(&p.timer, 1000000, 5000000, HRTIMER_ABS);
	tick_at(999999);
	EXPECT_TRUE(p.seen.empty());
	tick_at(1000000);
	EXPECT_EQ(p.seen.size(), 1u);
}

TEST_F(Hrtimer, RestartingTimerCountsPeriods)
{
	probe p;
	p.period = 1000000;
	hrtimer_setup(&p.timer, probe_fn, CLOCK_MONOTONIC, HRTIMER_ABS | HRTIMER_SOFT);
	hrtimer_start(&p.timer, 1000000, HRTIMER_ABS | HRTIMER_SOFT);
	for (ktime_t now = 0; now <= 10000000; now += 1000000)
		tick_at(now);
	EXPECT_EQ(p.seen.size(), 10u);
	EXPECT_EQ(p.timer.softexpires, 11000000);
	EXPECT_TRUE(hrtimer_is_queued(&p.timer));
	EXPECT_EQ(hrtimer_cancel(&p.timer), 1);
}

TEST_F(Hrtimer, CancelFromOwnCallback)
{
	probe p;
	hrtimer_setup(&p.timer, self_cancel_fn, CLOCK_MONOTONIC, HRTIMER_ABS);
	hrtimer_start(&p.timer, 100, HRTIMER_ABS);
	tick_at(100);
	EXPECT_EQ(p.cancel_result, -1);
	EXPECT_FALSE(hrtimer_active(&p.timer));
}

TEST_F(Hrtimer, RearmingTheFirstTimerMovesTheNextEvent)
{
	probe a, b;
	hrtimer_setup(&a.timer, probe_fn, CLOCK_MONOTONIC, HRTIMER_ABS);
	hrtimer_setup(&b.timer, probe_fn, CLOCK_MONOTONIC, HRTIMER_ABS);
	hrtimer_start(&a.timer, 3000, HRTIMER_ABS);
	hrtimer_start(&b.timer, 5000, HRTIMER_ABS);
	EXPECT_EQ(hrtimer_next_event_lowres(), 3000);
	hrtimer_start(&a.timer, 9000, HRTIMER_ABS);
	EXPECT_EQ(hrtimer_next_event_lowres(), 5000);
	EXPECT_EQ(hrtimer_cancel(&b.timer), 1);
	EXPECT_EQ(hrtimer_next_event_lowres(), 9000);
	EXPECT_EQ(hrtimer_cancel(&a.timer), 1);
	EXPECT_EQ(hrtimer_cancel(&a.timer), 0);
	EXPECT_EQ(hrtimer_resolution_ns, 1000000);
}

// A dying CPU's timers move to an online CPU with their expiries and run there.
TEST_F(Hrtimer, DyingCpuMovesItsTimers)
{
	(void)hrtimers_cpu_prepare(1);
	(void)hrtimers_cpu_start(1);
	shim_set_cpu(1);
	probe a, b;
	hrtimer_setup(&a.timer, probe_fn, CLOCK_MONOTONIC, HRTIMER_ABS | HRTIMER_SOFT);
	hrtimer_setup(&b.timer, probe_fn, CLOCK_BOOTTIME, HRTIMER_ABS);
	hrtimer_start(&a.timer, 4000000, HRTIMER_ABS | HRTIMER_SOFT);
	hrtimer_start(&b.timer, 2000000, HRTIMER_ABS);
	EXPECT_EQ(hrtimers_cpu_dying_move(1), 0);
	shim_set_cpu(0);

	EXPECT_EQ(a.timer.base->cpu_state->cpu, 0u);
	EXPECT_EQ(queue_of(&a.timer), 4u);
	EXPECT_EQ(queue_of(&b.timer), 2u);
	EXPECT_TRUE(hrtimer_active(&a.timer));
	EXPECT_EQ(hrtimer_next_event_lowres(), 2000000);
	for (ktime_t now = 0; now <= 5000000; now += 1000000)
		tick_at(now);
	EXPECT_EQ(a.seen.size(), 1u);
	EXPECT_EQ(b.seen.size(), 1u);
}

namespace {
std::atomic<int> slow_state;
hrtimer_restart slow_restarting_fn(hrtimer_entry *t)
{
	slow_state = 1;
	usleep(50000);  // the canceller starts waiting meanwhile
	(void)hrtimer_forward(t, hrtimer_cb_get_time(t), 1000000);
	slow_state = 2;
	return HRTIMER_RESTART;
}
} // namespace

// hrtimer_cancel waits out a running callback, then removes the timer it queued again.
TEST_F(Hrtimer, CancelWaitsForRunningCallback)
{
	hrtimer_entry t;
	hrtimer_setup(&t, slow_restarting_fn, CLOCK_MONOTONIC, HRTIMER_ABS);
	hrtimer_start(&t, 1000000, HRTIMER_ABS);
	slow_state = 0;
	std::thread tick([&] { tick_at(1000000); });
	while (slow_state == 0)
		usleep(100);
	EXPECT_TRUE(hrtimer_active(&t));  // running, not enqueued
	EXPECT_EQ(hrtimer_try_to_cancel(&t), -1);
	EXPECT_EQ(hrtimer_cancel(&t), 1);
	EXPECT_EQ(slow_state.load(), 2);
	EXPECT_FALSE(hrtimer_active(&t));
	tick.join();
}

// A real-time timer's monotonic expiry follows the offset once the CPU refreshes it.
TEST_F(Hrtimer, ClockJumpMovesRealTimeExpiry)
{
	probe p;
	hrtimer_setup(&p.timer, probe_fn, CLOCK_REALTIME, HRTIMER_ABS);
	const ktime_t wall_at = 1000000000000LL;
	time_fake.offs_real = wall_at - 9000000;  // the wall time is due at monotonic 9 ms
	time_fake.clock_set_seq++;
	hrtimer_start(&p.timer, wall_at, HRTIMER_ABS);
	hrtimer_retrigger_local();
	EXPECT_EQ(hrtimer_next_event_lowres(), 9000000);

	time_fake.offs_real += 4000000;  // the wall clock jumped 4 ms ahead
	time_fake.clock_set_seq++;
	hrtimer_clocks_changed(0xAA);
	hrtimer_retrigger_local();
	EXPECT_EQ(hrtimer_next_event_lowres(), 5000000);
	tick_at(4999999);
	EXPECT_TRUE(p.seen.empty());
	tick_at(5000000);
	ASSERT_EQ(p.seen.size(), 1u);
	EXPECT_EQ(p.seen[0], wall_at);
}
