// The timer wheel over a jiffies counter the tests move: bucket selection, next-expiry search
// against a brute-force scan, expiry order and timing, arming and deleting rows, rounding.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>

#include "core_shim.h"
#include "shim.h"
#include "timer_internal.h"

namespace {

// Wheel clocks at the start, in the middle and just before the 32-bit wrap of jiffies.
const unsigned long clocks[] = { 0, 0x7FFFFF00ul, 0xFFFFFF00ul, 0xFFFFFFF9ul };

class Wheel : public ::testing::Test {
protected:
	void SetUp() override { start_at(0); }
	void start_at(unsigned long j)
	{
		jiffies = j;
		timers_init();
		shim_reset();
	}
	// Advances jiffies one by one to target, running the timer softirq at each step.
	void run_until(unsigned long target)
	{
		while (jiffies != target) {
			jiffies = jiffies + 1;
			timer_softirq_handler();
		}
	}
	timer_wheel_base *global() { return timer_wheel_of(0, TIMER_BASE_GLOBAL); }
};

struct probe {
	timer_entry timer;
	int runs;
	unsigned long ran_at;
	int order;
};

int run_sequence;

void probe_fn(timer_entry *t)
{
	probe *p = container_of(t, probe, timer);
	p->runs++;
	p->ran_at = jiffies;
	p->order = run_sequence++;
}

unsigned int level_of(unsigned int idx) { return idx / WHEEL_LEVEL_SIZE; }

} // namespace

TEST(WheelBucket, LevelsAndRounding)
{
	struct row { unsigned long delay; unsigned int level; };
	const row rows[] = {
		{ 0, 0 }, { 62, 0 }, { 63, 1 }, { 503, 1 }, { 504, 2 }, { 4031, 2 }, { 4032, 3 },
		{ 258047, 4 }, { 258048, 5 }, { 16515071, 6 }, { 16515072, 7 }, { 132120575, 7 },
		{ 132120576, 8 }, { 0x3EFFFFFF, 8 },
	};
	for (unsigned long clk : clocks) {
		for (const row &r : rows) {
			unsigned long expires = clk + r.delay, bexp;
			unsigned int idx = wheel_bucket_index(expires, clk, &bexp);
			unsigned long gran = 1ul << (3 * r.level);

			EXPECT_EQ(level_of(idx), r.level) << clk << "+" << r.delay;
			// Never early, late by at most one bucket of the level.
			long late = (long)(bexp - expires);
			EXPECT_GE(late, 1) << clk << "+" << r.delay;
			EXPECT_LE((unsigned long)late, gran) << clk << "+" << r.delay;
			EXPECT_EQ(bexp % gran, 0u);
			if (r.level == 0) {
				EXPECT_EQ(bexp, expires + 1);
			}
		}
		// Past expiry: the current level-0 slot, due now.
		unsigned long bexp;
		EXPECT_EQ(wheel_bucket_index(clk - 5, clk, &bexp), clk % 64);
		EXPECT_EQ(bexp, clk);
		// At or past the cutoff: clamped to the largest delay, then the next level-8 boundary.
		for (unsigned long delay : { 0x3F000000ul, 0x7FFFFFFFul }) {
			unsigned int idx = wheel_bucket_index(clk + delay, clk, &bexp);
			unsigned long clamped = clk + 0x3E000000ul;
			EXPECT_EQ(level_of(idx), 8u);
			EXPECT_EQ(bexp, ((clamped >> 24) + 1) << 24) << clk;
		}
	}
}

// The bucket expiry of each queued timer, against the wheel's clock, is the truth the search
// must find: the earliest of them by wrap-around comparison.
TEST_F(Wheel, NextExpiryMatchesBruteForce)
{
	std::mt19937 rng(1234);
	std::vector<timer_entry> timers(300);

	for (unsigned long clk : clocks) {
		for (int fill = 0; fill < 40; fill++) {
			start_at(clk);
			unsigned int count = 1 + rng() % timers.size();
			unsigned long max_delay = 1ul << (rng() % 31);
			for (unsigned int i = 0; i < count; i++) {
				timer_setup(&timers[i], [](timer_entry *) {}, 0);
				(void)mod_timer(&timers[i], clk + rng() % max_delay);
			}
			// Delete a random part so that buckets empty and the search must skip them.
			for (unsigned int i = 0; i < count; i++) {
				if (rng() % 3 == 0)
					(void)timer_delete(&timers[i]);
			}
			timer_wheel_base *base = global();
			bool any = false;
			unsigned long want = clk + TIMER_NEXT_MAX_DELTA;
			for (unsigned int i = 0; i < count; i++) {
				if (!timer_pending(&timers[i]))
					continue;
				unsigned long bexp;
				(void)wheel_bucket_index(timers[i].expires, base->clk, &bexp);
				if ((long)(bexp - want) < 0)
					want = bexp;
				any = true;
			}
			wheel_recalc_next_expiry(base);
			ASSERT_EQ(base->next_expiry, want) << "clk " << clk << " fill " << fill;
			EXPECT_EQ(base->has_pending, any);
		}
	}
}

// The same while the clock moves on: timers armed at different clocks and buckets emptied
// by expiry, so that a coarse level can hold the earliest bucket. The truth is each pending
// timer's bucket expiry as computed when it was armed.
TEST_F(Wheel, NextExpiryMatchesBruteForceAsTheClockMoves)
{
	std::mt19937 rng(4321);
	constexpr unsigned int N = 64;
	timer_entry timers[N];
	unsigned long armed_bucket[N];

	for (unsigned long clk : clocks) {
		start_at(clk);
		for (timer_entry &t : timers)
			timer_setup(&t, [](timer_entry *) {}, 0);
		for (int step = 0; step < 20000; step++) {
			unsigned int i = rng() % N;
			if (rng() % 4 == 0) {
				(void)timer_delete(&timers[i]);
			} else if (!timer_pending(&timers[i]) || rng() % 8 == 0) {
				unsigned long delay = rng() % (1ul << (rng() % 16));
				(void)mod_timer(&timers[i], jiffies + delay);
				(void)wheel_bucket_index(timers[i].expires, global()->clk, &armed_bucket[i]);
			}
			jiffies = jiffies + rng() % 4;
			timer_softirq_handler();

			timer_wheel_base *base = global();
			unsigned long want = base->clk + TIMER_NEXT_MAX_DELTA;
			for (unsigned int k = 0; k < N; k++) {
				if (timer_pending(&timers[k]) && (long)(armed_bucket[k] - want) < 0)
					want = armed_bucket[k];
			}
			wheel_recalc_next_expiry(base);
			ASSERT_EQ(base->next_expiry, want) << "clk " << clk << " step " << step;
		}
	}
}

TEST_F(Wheel, RandomTimersRunOnceNeverEarly)
{
	std::mt19937 rng(99);
	for (unsigned long start : { 0ul, 0xFFFFFC00ul }) {
		start_at(start);
		std::vector<probe> probes(1000);
		for (probe &p : probes) {
			timer_setup(&p.timer, probe_fn, 0);
			(void)mod_timer(&p.timer, start + rng() % 2001);
			p.runs = 0;
		}
		for (size_t i = 0; i < probes.size(); i += 2)
			EXPECT_EQ(timer_delete(&probes[i].timer), 1);
		run_until(start + 2400);
		for (size_t i = 0; i < probes.size(); i++) {
			const probe &p = probes[i];
			if (i % 2 == 0) {
				EXPECT_EQ(p.runs, 0) << i;
				continue;
			}
			ASSERT_EQ(p.runs, 1) << i;
			long delay = (long)(p.timer.expires - start);
			long late = (long)(p.ran_at - p.timer.expires);
			EXPECT_GE(late, 1) << i;
			EXPECT_LE(late, delay / 8 + 1) << i;  // at most one bucket of the level
		}
		EXPECT_FALSE(global()->has_pending);
	}
}

TEST_F(Wheel, HigherLevelFirstNewestFirst)
{
	probe p[4] = {};
	for (probe &x : p)
		timer_setup(&x.timer, probe_fn, 0);

	(void)mod_timer(&p[0].timer, 63);  // level 1, bucket expiry 64
	jiffies = 2;
	(void)mod_timer(&p[1].timer, 63);  // level 0, bucket expiry 64
	(void)mod_timer(&p[2].timer, 63);
	(void)mod_timer(&p[3].timer, 63);
	run_sequence = 0;
	run_until(63);
	EXPECT_EQ(p[0].runs + p[1].runs + p[2].runs + p[3].runs, 0);
	run_until(64);
	EXPECT_EQ(p[0].order, 0);
	EXPECT_EQ(p[3].order, 1);
	EXPECT_EQ(p[2].order, 2);
	EXPECT_EQ(p[1].order, 3);
}

TEST_F(Wheel, ArmingRows)
{
	probe p = {};
	timer_setup(&p.timer, probe_fn, 0);

	EXPECT_EQ(mod_timer_pending(&p.timer, 10), 0);  // inactive: not armed
	EXPECT_FALSE(timer_pending(&p.timer));
	EXPECT_EQ(mod_timer(&p.timer, 100), 0);
	EXPECT_EQ(mod_timer(&p.timer, 100), 1);          // same expiry: unchanged
	EXPECT_EQ(timer_reduce(&p.timer, 200), 1);       // later: untouched
	EXPECT_EQ(p.timer.expires, 100u);
	EXPECT_EQ(timer_reduce(&p.timer, 50), 1);
	EXPECT_EQ(p.timer.expires, 50u);
	EXPECT_EQ(mod_timer_pending(&p.timer, 70), 1);
	EXPECT_EQ(p.timer.expires, 70u);
	EXPECT_EQ(timer_delete(&p.timer), 1);
	EXPECT_EQ(timer_delete(&p.timer), 0);
	EXPECT_EQ(p.timer.entry.next, (hlist_node *)0x122);

	p.timer.expires = 30;
	add_timer(&p.timer);
	EXPECT_TRUE(timer_pending(&p.timer));
	add_timer(&p.timer);  // pending: a warning and nothing else
	EXPECT_EQ(shim_warnings().size(), 1u);

	EXPECT_EQ(timer_shutdown(&p.timer), 1);
	EXPECT_EQ(mod_timer(&p.timer, 40), 0);
	add_timer(&p.timer);
	EXPECT_FALSE(timer_pending(&p.timer));
	run_until(100);
	EXPECT_EQ(p.runs, 0);
}

TEST_F(Wheel, KindsAndFlags)
{
	probe d = {};
	timer_setup(&d.timer, probe_fn, TIMER_DEFERRABLE | 0x1);  // CPU bits are not the caller's
	EXPECT_EQ(d.timer.flags, TIMER_DEFERRABLE);
	EXPECT_EQ(shim_warnings().size(), 1u);

	(void)mod_timer(&d.timer, 5);
	EXPECT_TRUE(timer_wheel_of(0, TIMER_BASE_DEFERRABLE)->has_pending);
	probe p = {};
	timer_setup(&p.timer, probe_fn, 0);
	p.timer.expires = 3;
	add_timer_on(&p.timer, 3);
	EXPECT_EQ(p.timer.flags & TIMER_CPU_MASK, 3u);
	EXPECT_TRUE(timer_wheel_of(3, TIMER_BASE_LOCAL)->has_pending);
	// Re-arming from CPU 0 brings it to CPU 0's wheel of its kind.
	(void)mod_timer(&p.timer, 20);
	EXPECT_EQ(p.timer.flags & TIMER_CPU_MASK, 0u);
	run_until(25);
	EXPECT_EQ(p.runs, 1);
	EXPECT_EQ(d.runs, 1);
}

TEST_F(Wheel, Rounding)
{
	jiffies = 5000;
	struct row { unsigned long in; bool up; unsigned long out; };
	const row rows[] = {
		{ 10100, false, 10000 },
		{ 10300, false, 11000 },
		{ 10000, true, 11000 },
		{ 10000, false, 10000 },
		{ 5100, false, 5100 },   // rounded result not in the future: the input
		{ 4000, true, 4000 },    // 5000 is now, not the future
	};
	for (const row &r : rows)
		EXPECT_EQ(r.up ? round_jiffies_up(r.in) : round_jiffies(r.in), r.out) << r.in;
	EXPECT_EQ(round_jiffies_relative(5100), 5000u);         // absolute 10100 -> 10000
	EXPECT_EQ(round_jiffies_up_relative(5000), 6000u);      // absolute 10000 -> 11000
	EXPECT_EQ(__round_jiffies_relative(5100, 2), 4994u);    // skew 6: 10106 -> 10000 - 6
}

TEST_F(Wheel, PreemptLeakIsReportedAndRepaired)
{
	timer_entry t;
	timer_setup(&t, [](timer_entry *) { preempt_count_add(1); }, 0);
	int before = preempt_count();
	(void)mod_timer(&t, 1);
	shim_printk_clear();
	run_until(3);
	EXPECT_EQ(preempt_count(), before);
	EXPECT_NE(shim_printk_text().find("preempt leak: 00000000 -> 00000001"), std::string::npos)
		<< shim_printk_text();
}

namespace {
std::atomic<int> rearm_state;
void rearming_fn(timer_entry *t)
{
	rearm_state = 1;
	usleep(50000);  // the deleter starts waiting meanwhile
	(void)mod_timer(t, jiffies + 1);
	rearm_state = 2;
}
} // namespace

// timer_delete_sync waits out a callback that re-arms its timer, then deletes the new arming.
TEST_F(Wheel, DeleteSyncWaitsForRearmingCallback)
{
	timer_entry t;
	timer_setup(&t, rearming_fn, 0);
	(void)mod_timer(&t, 1);
	rearm_state = 0;
	std::thread softirq([&] {
		jiffies = 2;
		timer_softirq_handler();
	});
	while (rearm_state == 0)
		usleep(100);
	EXPECT_EQ(timer_delete_sync_try(&t), -1);
	EXPECT_EQ(timer_delete_sync(&t), 1);
	EXPECT_EQ(rearm_state.load(), 2);
	EXPECT_FALSE(timer_pending(&t));
	softirq.join();
	run_until(10);
	EXPECT_FALSE(timer_pending(&t));
}

// The tick code's query: the first wheel event in nanoseconds, an earlier hrtimer rounded up
// to a whole jiffy, and the idle mark only when the next event is more than a jiffy away.
TEST_F(Wheel, NextEventForTheTick)
{
	const unsigned long basej = 0xFFFFFFF0ul;  // across the wrap
	const u64 basem = 7000000000ULL, never = 0x7FFFFFFFFFFFFFFFULL;
	start_at(basej);
	hrtimers_init();

	bool idle = false;
	EXPECT_EQ(timer_try_set_idle(basej, basem, &idle), never);
	EXPECT_TRUE(idle);
	EXPECT_EQ(timer_try_set_idle(basej, basem, &idle), never);  // already idle: at once
	timer_clear_base_idle();

	timer_entry g, l;
	timer_setup(&g, [](timer_entry *) {}, 0);
	timer_setup(&l, [](timer_entry *) {}, TIMER_PINNED);
	(void)mod_timer(&g, basej + 30);  // global wheel, due at +31
	(void)mod_timer(&l, basej + 40);  // local wheel, due at +41
	EXPECT_EQ(timer_get_next_event(basej, basem), basem + 31 * 1000000ULL);
	(void)timer_delete(&g);
	EXPECT_EQ(timer_get_next_event(basej, basem), basem + 41 * 1000000ULL);

	hrtimer_entry h;
	hrtimer_setup(&h, [](hrtimer_entry *) { return HRTIMER_NORESTART; }, CLOCK_MONOTONIC, HRTIMER_ABS);
	hrtimer_start(&h, (ktime_t)basem + 2500000, HRTIMER_ABS);
	EXPECT_EQ(timer_get_next_event(basej, basem), basem + 3000000);
	hrtimer_start(&h, (ktime_t)basem - 5, HRTIMER_ABS);
	EXPECT_EQ(timer_get_next_event(basej, basem), basem);
	EXPECT_EQ(hrtimer_cancel(&h), 1);

	// Due within a jiffy: not idle, the event is now.
	(void)mod_timer(&l, basej - 3);
	idle = false;
	EXPECT_EQ(timer_try_set_idle(basej, basem, &idle), basem);
	EXPECT_FALSE(idle);
}

// A dead CPU's timers move to this CPU's wheels of the same kind, keeping their expiries.
TEST_F(Wheel, DeadCpuTimersMoveKeepingExpiry)
{
	probe p[3] = {};
	shim_set_cpu(2);
	timer_setup(&p[0].timer, probe_fn, 0);
	timer_setup(&p[1].timer, probe_fn, TIMER_PINNED);
	timer_setup(&p[2].timer, probe_fn, TIMER_DEFERRABLE);
	(void)mod_timer(&p[0].timer, 700);
	(void)mod_timer(&p[1].timer, 70);
	(void)mod_timer(&p[2].timer, 7);
	shim_set_cpu(0);
	jiffies = 5;  // this CPU's wheel clock moves on first
	EXPECT_EQ(timers_cpu_dead(2), 0);
	for (probe &x : p)
		EXPECT_EQ(x.timer.flags & TIMER_CPU_MASK, 0u);
	EXPECT_EQ(p[2].timer.expires, 7u);
	EXPECT_FALSE(timer_wheel_of(2, TIMER_BASE_GLOBAL)->has_pending);
	run_until(800);
	for (probe &x : p) {
		EXPECT_EQ(x.runs, 1);
		EXPECT_GT((long)(x.ran_at - x.timer.expires), 0);
	}
}
