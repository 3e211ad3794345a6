// Host tests of CPU-time accounting: which kernel_cpustat slot and task counter a tick lands
// in for each interrupted context, steal, tickless idle periods, and the monotonic scaling of
// reported user/system times.
#include <gtest/gtest.h>

#include <random>

#include <zantor/kernel_stat.h>
#include <zantor/preempt.h>

#include "../../../../kernel/sched/sched.h"

DEFINE_PER_CPU(struct run_queue, runqueues);

namespace {

constexpr u64 MS = 1000000;

u64 fake_steal_ns;
u64 fake_steal_read(unsigned int)
{
	return fake_steal_ns;
}
const struct steal_clock_ops fake_steal_ops = { fake_steal_read };

struct Cputime : ::testing::Test {
	struct task_struct idle{}, task{};
	struct run_queue *rq = cpu_rq(0);

	void SetUp() override
	{
		*rq = {};
		idle.task_flags = TF_IDLE | TF_KTHREAD;
		idle.nice_prio = DEFAULT_PRIO;
		task.nice_prio = DEFAULT_PRIO;
		cputime_task_init(&idle);
		cputime_task_init(&task);
		rq->idle_task = &idle;
		*kcpustat_cpu(0) = {};
		steal_clock = nullptr;
		fake_steal_ns = 0;
	}

	void TearDown() override
	{
		*preempt_count_ptr() = 0;
		steal_clock = nullptr;
	}

	u64 slot(enum cpu_usage_stat i) const { return kcpustat_cpu(0)->cpustat[i]; }

	u64 cpustat_sum() const
	{
		u64 sum = 0;
		for (unsigned int i = 0; i < NR_CPUTIME_STATS; i++)
			sum += kcpustat_cpu(0)->cpustat[i];
		return sum;
	}

	// One tick from the timer interrupt over a context of the given counter.
	void tick(struct task_struct *p, bool user, int count)
	{
		*preempt_count_ptr() = count;
		cputime_account_tick(p, user);
		*preempt_count_ptr() = 0;
	}
};

struct TickRow {
	const char *what;
	bool user;
	bool on_idle;
	int nice_prio;
	u32 task_flags;
	int count;
	int iowait;
	enum cpu_usage_stat slot;
	enum cpu_usage_stat second_slot;  // guest time lands in two; NR_CPUTIME_STATS: none
	u64 user_time, system_time, guest_time;
};

const TickRow tick_rows[] = {
	{ "user tick, nice 0", true, false, 120, 0, 0x10000, 0, CPUTIME_USER, NR_CPUTIME_STATS, MS, 0, 0 },
	{ "user tick, nice 1", true, false, 121, 0, 0x10000, 0, CPUTIME_NICE, NR_CPUTIME_STATS, MS, 0, 0 },
	{ "user tick, nice -1", true, false, 119, 0, 0x10000, 0, CPUTIME_USER, NR_CPUTIME_STATS, MS, 0, 0 },
	{ "kernel task in the tick only", false, false, 120, TF_KTHREAD, 0x10000, 0, CPUTIME_SYSTEM, NR_CPUTIME_STATS, 0, MS, 0 },
	{ "kernel task, nested interrupt", false, false, 120, TF_KTHREAD, 0x20000, 0, CPUTIME_IRQ, NR_CPUTIME_STATS, 0, MS, 0 },
	{ "kernel task serving a softirq", false, false, 120, TF_KTHREAD, 0x10100, 0, CPUTIME_SOFTIRQ, NR_CPUTIME_STATS, 0, MS, 0 },
	{ "kernel task, bottom halves off", false, false, 120, TF_KTHREAD, 0x10200, 0, CPUTIME_SYSTEM, NR_CPUTIME_STATS, 0, MS, 0 },
	{ "kernel task, preemption off", false, false, 120, TF_KTHREAD, 0x10003, 0, CPUTIME_SYSTEM, NR_CPUTIME_STATS, 0, MS, 0 },
	{ "idle task in the tick only", false, true, 120, 0, 0x10000, 0, CPUTIME_IDLE, NR_CPUTIME_STATS, 0, 0, 0 },
	{ "idle task, I/O waiters", false, true, 120, 0, 0x10000, 2, CPUTIME_IOWAIT, NR_CPUTIME_STATS, 0, 0, 0 },
	{ "idle task serving a softirq", false, true, 120, 0, 0x10100, 0, CPUTIME_SOFTIRQ, NR_CPUTIME_STATS, 0, MS, 0 },
	{ "idle task, nested interrupt", false, true, 120, 0, 0x20000, 0, CPUTIME_IRQ, NR_CPUTIME_STATS, 0, MS, 0 },
	{ "virtual CPU in the tick only", false, false, 120, TF_VCPU, 0x10000, 0, CPUTIME_USER, CPUTIME_GUEST, MS, 0, MS },
	{ "virtual CPU at nice 1", false, false, 121, TF_VCPU, 0x10000, 0, CPUTIME_NICE, CPUTIME_GUEST_NICE, MS, 0, MS },
	{ "virtual CPU serving a softirq", false, false, 120, TF_VCPU, 0x10100, 0, CPUTIME_SOFTIRQ, NR_CPUTIME_STATS, 0, MS, 0 },
};

TEST_F(Cputime, TickLandsInTheSlotOfItsContext)
{
	for (const TickRow &row : tick_rows) {
		SCOPED_TRACE(row.what);
		SetUp();
		struct task_struct *p = row.on_idle ? &idle : &task;
		p->nice_prio = row.nice_prio;
		p->task_flags |= row.task_flags;
		rq->iowait_count = row.iowait;

		tick(p, row.user, row.count);

		EXPECT_EQ(slot(row.slot), MS);
		u64 expected_sum = MS;
		if (row.second_slot != NR_CPUTIME_STATS) {
			EXPECT_EQ(slot(row.second_slot), MS);
			expected_sum += MS;
		}
		EXPECT_EQ(cpustat_sum(), expected_sum);
		EXPECT_EQ(p->user_time, row.user_time);
		EXPECT_EQ(p->system_time, row.system_time);
		EXPECT_EQ(p->guest_time, row.guest_time);
		p->task_flags &= ~row.task_flags;
	}
}

TEST_F(Cputime, StealCoveringTheTickChargesOnlySteal)
{
	steal_clock = &fake_steal_ops;
	fake_steal_ns = 2 * MS;
	tick(&task, false, 0x10000);
	EXPECT_EQ(slot(CPUTIME_STEAL), 2 * MS);
	EXPECT_EQ(cpustat_sum(), 2 * MS);
	EXPECT_EQ(task.system_time, 0u);
	EXPECT_EQ(rq->prev_steal_time, 2 * MS);

	// Nothing new stolen: the next tick is the task's whole.
	tick(&task, false, 0x10000);
	EXPECT_EQ(slot(CPUTIME_STEAL), 2 * MS);
	EXPECT_EQ(task.system_time, MS);
}

TEST_F(Cputime, PartialStealShortensTheTick)
{
	steal_clock = &fake_steal_ops;
	fake_steal_ns = 300000;
	tick(&task, true, 0x10000);
	EXPECT_EQ(slot(CPUTIME_STEAL), 300000u);
	EXPECT_EQ(slot(CPUTIME_USER), 700000u);
	EXPECT_EQ(task.user_time, 700000u);
}

TEST_F(Cputime, StealIsTakenAtMost0xffffffffAtATime)
{
	steal_clock = &fake_steal_ops;
	fake_steal_ns = 0x100000000ULL + 5;
	tick(&task, false, 0x10000);
	EXPECT_EQ(slot(CPUTIME_STEAL), 0xffffffffULL);
	EXPECT_EQ(rq->prev_steal_time, 0xffffffffULL);
	EXPECT_EQ(task.system_time, 0u);
	// The remaining 6 ns come with the next tick.
	tick(&task, false, 0x10000);
	EXPECT_EQ(slot(CPUTIME_STEAL), 0x100000005ULL);
	EXPECT_EQ(task.system_time, MS - 6);
}

TEST_F(Cputime, IdleTicksAreChargedInOneAmount)
{
	cputime_account_idle_ticks(10000);
	EXPECT_EQ(slot(CPUTIME_IDLE), 10000000000ULL);

	rq->iowait_count = 1;
	cputime_account_idle_ticks(3);
	EXPECT_EQ(slot(CPUTIME_IOWAIT), 3 * MS);

	rq->iowait_count = 0;
	steal_clock = &fake_steal_ops;
	fake_steal_ns = 4 * MS;
	cputime_account_idle_ticks(10);
	EXPECT_EQ(slot(CPUTIME_STEAL), 4 * MS);
	EXPECT_EQ(slot(CPUTIME_IDLE), 10000000000ULL + 6 * MS);

	fake_steal_ns += 20 * MS;
	cputime_account_idle_ticks(10);
	EXPECT_EQ(slot(CPUTIME_STEAL), 24 * MS);
	EXPECT_EQ(slot(CPUTIME_IDLE), 10000000000ULL + 6 * MS);
}

struct AdjustRow {
	const char *what;
	u64 reported_utime, reported_stime;
	u64 stime, utime, runtime;
	u64 want_utime, want_stime;
};

const AdjustRow adjust_rows[] = {
	{ "user never goes down", 5 * MS, 5 * MS, 3 * MS, 1 * MS, 12 * MS, 5 * MS, 7 * MS },
	{ "system never goes down", 5 * MS, 5 * MS, 1 * MS, 3 * MS, 12 * MS, 7 * MS, 5 * MS },
	{ "plain scaling", 0, 0, 1 * MS, 3 * MS, 8 * MS, 6 * MS, 2 * MS },
	{ "no system ticks: all user", 0, 0, 0, 7 * MS, 10 * MS, 10 * MS, 0 },
	{ "no ticks at all: all user", 0, 0, 0, 0, 10 * MS, 10 * MS, 0 },
	{ "only system ticks: all system", 0, 0, 4 * MS, 0, 10 * MS, 0, 10 * MS },
	{ "runtime equal to the reported sum", 5 * MS, 5 * MS, 9 * MS, 1 * MS, 10 * MS, 5 * MS, 5 * MS },
	{ "runtime below the reported sum", 5 * MS, 5 * MS, 9 * MS, 1 * MS, 9 * MS, 5 * MS, 5 * MS },
	{ "products beyond 64 bits", 0, 0, 3ULL << 40, 1ULL << 40, 1ULL << 42, 1ULL << 40, 3ULL << 40 },
};

TEST_F(Cputime, AdjustMonotonicRows)
{
	for (const AdjustRow &row : adjust_rows) {
		SCOPED_TRACE(row.what);
		struct reported_times r{};
		r.utime = row.reported_utime;
		r.stime = row.reported_stime;
		struct cputime_sample c = { row.stime, row.utime, row.runtime };
		u64 ut = 1, st = 1;

		times_adjust_monotonic(&c, &r, &ut, &st);
		EXPECT_EQ(ut, row.want_utime);
		EXPECT_EQ(st, row.want_stime);
		EXPECT_EQ(r.utime, row.want_utime);
		EXPECT_EQ(r.stime, row.want_stime);
	}
}

// Growing samples of any split: reported values never go down, and once the runtime passed
// their sum they add up to it exactly.
TEST_F(Cputime, AdjustedTimesNeverGoBackwards)
{
	std::mt19937 rng(12345);
	struct reported_times r{};
	struct cputime_sample c = {};
	u64 last_ut = 0, last_st = 0;

	for (int i = 0; i < 20000; i++) {
		switch (rng() % 3) {
		case 0: c.stime += MS; break;
		case 1: c.utime += MS; break;
		default: break;
		}
		c.sum_exec_runtime += rng() % (2 * MS);
		u64 ut, st;
		times_adjust_monotonic(&c, &r, &ut, &st);
		ASSERT_GE(ut, last_ut) << "step " << i;
		ASSERT_GE(st, last_st) << "step " << i;
		if (c.sum_exec_runtime > last_ut + last_st)
			ASSERT_EQ(ut + st, c.sum_exec_runtime) << "step " << i;
		else
			ASSERT_TRUE(ut == last_ut && st == last_st) << "step " << i;
		last_ut = ut;
		last_st = st;
	}
}

TEST_F(Cputime, TaskAdjustedUsesTheTaskCounters)
{
	task.system_time = 1 * MS;
	task.user_time = 3 * MS;
	task.se.sum_exec_runtime = 8 * MS;
	u64 ut, st;
	task_cputime_adjusted(&task, &ut, &st);
	EXPECT_EQ(ut, 6 * MS);
	EXPECT_EQ(st, 2 * MS);
	EXPECT_EQ(task.reported.utime, 6 * MS);
	EXPECT_EQ(task.reported.stime, 2 * MS);
}

}  // namespace
